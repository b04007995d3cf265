# The two outside TUN provider programs, pinned and built next to
# tavrine-core, where the core looks for them:
# - sing-box, from a Go module of its own (native/providers/sing-box), so its
#   dependencies never meet the engine's; Go's caches live outside the build.
# - tun2proxy-bin, from crates.io with its own lock file. Its target folder
#   and install root live in the user's cache, keyed by version, so a fresh
#   clone or a second build folder compiles nothing again.
set(TAVRINE_SING_BOX_VERSION 1.13.11)
set(TAVRINE_TUN2PROXY_VERSION 0.8.3)
set(_providers_out ${CMAKE_BINARY_DIR}/native/libcore/cmd/tavrine-core)
# Cached: the package rules, outside this folder, install them.
set(TAVRINE_SING_BOX_PROGRAM ${_providers_out}/sing-box CACHE INTERNAL "")
set(TAVRINE_TUN2PROXY_PROGRAM ${_providers_out}/tun2proxy-bin CACHE INTERNAL "")

# gVisor and the system stack for its TUN, and the outbounds a user's own
# configuration may name; process matching needs no tag on Linux.
set(_sing_box_tags with_gvisor,with_quic,with_utls,with_wireguard)
set(_sing_box_dir ${PROJECT_SOURCE_DIR}/native/providers/sing-box)
add_custom_command(
    OUTPUT ${TAVRINE_SING_BOX_PROGRAM}
    COMMAND ${CMAKE_COMMAND} -E env GOFLAGS=-mod=readonly GOTOOLCHAIN=auto
            ${TAVRINE_GO} build -trimpath -buildvcs=false -buildmode=pie -tags ${_sing_box_tags}
            "-ldflags=-X=github.com/sagernet/sing-box/constant.Version=${TAVRINE_SING_BOX_VERSION} -linkmode=external -extldflags=-Wl,-z,relro,-z,now"
            -o ${TAVRINE_SING_BOX_PROGRAM} github.com/sagernet/sing-box/cmd/sing-box
    WORKING_DIRECTORY ${_sing_box_dir}
    DEPENDS ${_sing_box_dir}/go.mod ${_sing_box_dir}/go.sum
    COMMENT "Building sing-box ${TAVRINE_SING_BOX_VERSION} with Go"
    USES_TERMINAL
    VERBATIM)
add_custom_target(sing-box ALL DEPENDS ${TAVRINE_SING_BOX_PROGRAM})

# Debian's own toolchain (rustc-web/cargo-web, in the package list), whatever
# else PATH or HOME bring: every user and root then build with the same one.
find_program(TAVRINE_CARGO cargo PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TAVRINE_CARGO cargo)
get_filename_component(_cargo_dir ${TAVRINE_CARGO} DIRECTORY)
find_program(TAVRINE_RUSTC rustc PATHS ${_cargo_dir} NO_DEFAULT_PATH)
set(_cargo_version 0)
if(TAVRINE_CARGO)
    execute_process(COMMAND ${TAVRINE_CARGO} --version OUTPUT_VARIABLE _cargo_out ERROR_QUIET)
    string(REGEX MATCH "[0-9]+\\.[0-9]+" _cargo_version "${_cargo_out}")
endif()
if(_cargo_version VERSION_LESS 1.85)
    message(FATAL_ERROR "cargo of Rust 1.85 or newer is needed to build tun2proxy-bin"
                        " (found: ${TAVRINE_CARGO} ${_cargo_version}): run tools/install-deps.sh")
endif()
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_cache_home $ENV{XDG_CACHE_HOME})
else()
    set(_cache_home $ENV{HOME}/.cache)
endif()
set(TAVRINE_TUN2PROXY_CACHE ${_cache_home}/tavrine/cargo/tun2proxy-${TAVRINE_TUN2PROXY_VERSION}
    CACHE PATH "Where tun2proxy-bin is compiled and installed before it is copied next to the core")
add_custom_command(
    OUTPUT ${TAVRINE_TUN2PROXY_PROGRAM}
    COMMAND ${CMAKE_COMMAND} -DCARGO=${TAVRINE_CARGO} -DRUSTC=${TAVRINE_RUSTC} -DVERSION=${TAVRINE_TUN2PROXY_VERSION}
            -DCACHE=${TAVRINE_TUN2PROXY_CACHE} -DOUTPUT=${TAVRINE_TUN2PROXY_PROGRAM}
            -P ${PROJECT_SOURCE_DIR}/cmake/BuildTun2proxy.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/BuildTun2proxy.cmake
    COMMENT "Building tun2proxy-bin ${TAVRINE_TUN2PROXY_VERSION} with cargo"
    USES_TERMINAL
    VERBATIM)
add_custom_target(tun2proxy-bin ALL DEPENDS ${TAVRINE_TUN2PROXY_PROGRAM})
