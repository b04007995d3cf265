# Paths of this build (programs, folders) that code is compiled with stay out
# of the larger sources: the compiler cache takes paths relative to the source
# root only where they name files to read, not in a definition's value, so an
# object with a path written into it misses the cache in every other checkout.

# Qt Test hands every source that uses it the target's source and build
# folders, for lookups of test data that no suite here makes: the build folder
# becomes the working one (where ctest runs a test) and the source folder is
# left out, so that these sources' objects are the same in every checkout.
define_property(TARGET PROPERTY QT_TESTCASE_BUILDDIR INITIALIZE_FROM_VARIABLE TAVRINE_QT_TESTCASE_BUILDDIR)
set(TAVRINE_QT_TESTCASE_BUILDDIR ".")
get_target_property(_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _test_definitions EXCLUDE REGEX "^QT_TESTCASE_SOURCEDIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_test_definitions}")

# tavrine_built_paths(<target> <NAME> <value> [<NAME> <value>...])
# Each NAME becomes `extern const char NAME[]`, declared in a header
# "BuiltPaths.h" of the target's own (the same in every checkout) and defined
# in a small generated source (the only one that differs). Values may hold
# generator expressions such as $<TARGET_FILE:...>.
function(tavrine_built_paths target)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_built)
    set(_header "#pragma once\n")
    set(_source "")
    set(_args ${ARGN})
    while(_args)
        list(POP_FRONT _args _name _value)
        string(APPEND _header "extern const char ${_name}[];\n")
        string(APPEND _source "extern const char ${_name}[];\nconst char ${_name}[] = \"${_value}\";\n")
    endwhile()
    file(GENERATE OUTPUT ${_dir}/BuiltPaths.h CONTENT "${_header}")
    file(GENERATE OUTPUT ${_dir}/BuiltPaths.cpp CONTENT "${_source}")
    target_sources(${target} PRIVATE ${_dir}/BuiltPaths.cpp)
    target_include_directories(${target} PRIVATE ${_dir})
endfunction()
