# Debian's hardening flags, taken from dpkg-buildflags (all its hardening
# features) so the programs carry what a Debian build of them would; only
# the hardening words are kept, the build type chooses optimisation and
# debug information. Programs are position-independent by the compiler's
# own default here.
#
# The linker's part (read-only relocations bound at start) costs nothing
# and applies to every build. The compiler's part (stack protector, checked
# string and memory calls, format checks) changes every object, so it is
# asked for by the package build (the "package" preset): the development
# builds keep sharing their compiler cache. It is left out under the
# sanitizers, whose interceptors and checked calls get in each other's way.
option(TAVRINE_HARDENING "Compile with Debian's hardening flags (the package build)" OFF)
find_program(TAVRINE_DPKG_BUILDFLAGS dpkg-buildflags)
set(_compile -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2)
set(_link -Wl,-z,relro -Wl,-z,now)
if(TAVRINE_DPKG_BUILDFLAGS)
    set(_compile)
    set(_link)
    foreach(_kind CXXFLAGS CPPFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${TAVRINE_DPKG_BUILDFLAGS} --get ${_kind}
                        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        separate_arguments(_flags UNIX_COMMAND "${_flags}")
        foreach(_flag IN LISTS _flags)
            if(_flag MATCHES "^-(g|O[0-9s]?|ffile-prefix-map=.*|Wdate-time)$")
                continue()
            endif()
            if(_kind STREQUAL LDFLAGS)
                list(APPEND _link ${_flag})
            else()
                list(APPEND _compile ${_flag})
            endif()
        endforeach()
    endforeach()
endif()
add_link_options(${_link})
# -O0 has no checked calls to make.
if(TAVRINE_HARDENING AND NOT TAVRINE_SANITIZE AND NOT TAVRINE_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL Debug)
    add_compile_options(${_compile})
    message(STATUS "Hardening: ${_compile} ${_link}")
endif()
