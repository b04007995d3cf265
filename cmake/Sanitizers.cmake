# AddressSanitizer + UndefinedBehaviorSanitizer for everything built here
# (the "asan" preset). Any report ends the program, so a test that trips one
# fails instead of printing a warning nobody reads. GCC's "undefined" leaves
# out a floating-point value too large for the integer it is converted to;
# values that QML and the network hand us reach such conversions, so it is
# named too.
option(TAVRINE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAVRINE_SANITIZE)
    set(_flags -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
    # -O1 keeps the suites quick without hiding use-after-scope.
    add_compile_options(${_flags} -O1)
    add_link_options(${_flags})
    # Undefined-behaviour reports go where log_path says (UbsanLogPath.cpp).
    add_library(tavrine_ubsan_log_path OBJECT ${CMAKE_CURRENT_LIST_DIR}/UbsanLogPath.cpp)
    link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:tavrine_ubsan_log_path>")
endif()

# tavrine_quick_process(<target>)
# A program that runs Qt Quick: in the sanitizer build it turns off the leak
# check at exit (see QuickLeakDefaults.cpp), keeping every other check.
function(tavrine_quick_process target)
    if(TAVRINE_SANITIZE)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/QuickLeakDefaults.cpp)
    endif()
endfunction()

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
    # Qt's inline code checks its preconditions (an index inside a string or
    # a list) only with assertions on; an optimized build drops them, and a
    # read just past a string's end stays inside its allocation, unseen.
    add_compile_definitions(QT_FORCE_ASSERTS)
endif()

# tavrine_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# One libFuzzer program, fuzz_<name>, when TAVRINE_FUZZ is on. In the test
# builds the same entry becomes fuzz_replay_<name>, a test that feeds it the
# seeds and the saved crashing inputs beside its first source
# (seeds/<name>/, regressions/<name>/), so a mended fault stays mended.
function(tavrine_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    if(TAVRINE_FUZZ)
        add_executable(fuzz_${name} ${F_SOURCES})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
        return()
    endif()
    if(NOT TAVRINE_BUILD_TESTS)
        return()
    endif()
    list(GET F_SOURCES 0 _first)
    get_filename_component(_first ${_first} ABSOLUTE)
    get_filename_component(_dir ${_first} DIRECTORY)
    set(_inputs)
    foreach(_kind seeds regressions)
        set(_folder ${_dir}/${_kind}/${name})
        if(IS_DIRECTORY ${_folder})
            list(APPEND _inputs ${_folder})
        endif()
    endforeach()
    add_executable(fuzz_replay_${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplay.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${F_LIBS})
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${_inputs})
    set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "${TAVRINE_TEST_ENV}" LABELS fuzz)
endfunction()
