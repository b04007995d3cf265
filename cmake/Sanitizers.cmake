# AddressSanitizer + UndefinedBehaviorSanitizer for everything built here
# (the "asan" preset). Any report ends the program, so a test that trips one
# fails instead of printing a warning nobody reads.
option(TAVRINE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAVRINE_SANITIZE)
    set(_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    # -O1 keeps the suites quick without hiding use-after-scope.
    add_compile_options(${_flags} -O1)
    add_link_options(${_flags})
endif()

# libFuzzer targets of the readers of outside input (developer tool, clang
# only; tools/run-fuzzers.sh builds them in build-fuzz/). Everything is
# instrumented, so a fault anywhere under a reader is caught.
option(TAVRINE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(TAVRINE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVRINE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# tavrine_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# One libFuzzer program, fuzz_<name>, when TAVRINE_FUZZ is on.
function(tavrine_fuzzer name)
    if(NOT TAVRINE_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
endfunction()
