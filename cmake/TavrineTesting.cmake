# Test helpers: every suite runs from ctest with an off-screen Qt platform and
# never sees the user's own data folder.

# One variable only: gtest_discover_tests cannot carry a list through its
# generated script. Source and build folders are compiled into the test
# support library instead (test::sourceDir(), test::binaryDir()).
set(TAVRINE_TEST_ENV QT_QPA_PLATFORM=offscreen)

# main() for suites that need a Qt application (core or GUI): add one of
# these to their SOURCES.
set(TAVRINE_CORE_TEST_MAIN ${CMAKE_SOURCE_DIR}/tests/support/CoreMain.cpp)
set(TAVRINE_GUI_TEST_MAIN ${CMAKE_SOURCE_DIR}/tests/support/GuiMain.cpp)
set(TAVRINE_WIDGETS_TEST_MAIN ${CMAKE_SOURCE_DIR}/tests/support/WidgetsMain.cpp)
# In every GoogleTest suite: a test fails when a child it started left a
# sanitizer report (tests/support/ChildReports.h).
set(TAVRINE_GTEST_CHILD_REPORTS ${CMAKE_SOURCE_DIR}/tests/support/ChildReportsGtest.cpp)

# tavrine_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [WHOLE])
# A GoogleTest suite; each case is its own ctest entry. WHOLE adds one more
# entry, <name>_whole, that runs every case in one process, for suites whose
# cases share a process-wide object (the program's log, the session bus) and
# must not lean on one another.
function(tavrine_gtest name)
    cmake_parse_arguments(T "WHOLE" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${TAVRINE_GTEST_CHILD_REPORTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tavrine_test_support GTest::gtest GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "${TAVRINE_TEST_ENV}" LABELS "${T_LABELS}")
    if(T_WHOLE)
        add_test(NAME ${name}_whole COMMAND ${name})
        set_tests_properties(${name}_whole PROPERTIES ENVIRONMENT "${TAVRINE_TEST_ENV}" LABELS "${T_LABELS}")
    endif()
endfunction()

# tavrine_qtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# A Qt Test suite, one ctest entry per executable.
function(tavrine_qtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tavrine_test_support Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TAVRINE_TEST_ENV}" LABELS "${T_LABELS}")
endfunction()
