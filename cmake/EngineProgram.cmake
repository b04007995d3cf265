# The proxy engine program, tavrine-engine: our small Go main over the pinned
# engine module, built with Go next to tavrine-core. The module and build
# caches live outside the build folder (Go's own defaults), so a second
# build folder or a fresh clone rebuilds little; go.sum is checked, never
# rewritten (-mod=readonly).
find_program(TAVRINE_GO go PATHS /usr/lib/go-1.23/bin REQUIRED)
set(TAVRINE_ENGINE_DIR ${PROJECT_SOURCE_DIR}/native/libcore/go)
# Cached: the package rules, outside this folder, install it.
set(TAVRINE_ENGINE_PROGRAM ${CMAKE_BINARY_DIR}/native/libcore/cmd/tavrine-core/tavrine-engine CACHE INTERNAL "")
file(GLOB_RECURSE _engine_sources CONFIGURE_DEPENDS ${TAVRINE_ENGINE_DIR}/cmd/tavrine-engine/*.go
    ${TAVRINE_ENGINE_DIR}/ipv6names/*.go ${TAVRINE_ENGINE_DIR}/wgguard/*.go
    ${TAVRINE_ENGINE_DIR}/programrules/*.go)
add_custom_command(
    OUTPUT ${TAVRINE_ENGINE_PROGRAM}
    # auto: an older Go (Debian's backport) fetches the release go.mod names.
    # A position-independent program with read-only relocations bound at
    # start, as Debian's hardening asks of the C++ programs.
    COMMAND ${CMAKE_COMMAND} -E env GOFLAGS=-mod=readonly GOTOOLCHAIN=auto
            ${TAVRINE_GO} build -trimpath -buildvcs=false -buildmode=pie
            "-ldflags=-linkmode=external -extldflags=-Wl,-z,relro,-z,now"
            -o ${TAVRINE_ENGINE_PROGRAM} ./cmd/tavrine-engine
    WORKING_DIRECTORY ${TAVRINE_ENGINE_DIR}
    DEPENDS ${_engine_sources} ${TAVRINE_ENGINE_DIR}/go.mod ${TAVRINE_ENGINE_DIR}/go.sum
    COMMENT "Building the engine program with Go"
    USES_TERMINAL
    VERBATIM)
add_custom_target(tavrine-engine ALL DEPENDS ${TAVRINE_ENGINE_PROGRAM})
