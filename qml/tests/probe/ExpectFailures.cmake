# Runs a Qt Quick test runner on the probe file and checks that the runner
# failed it for the right reasons: every script error is a failure of its
# own test function, and the sound function still passes.
#   cmake -DRUNNER=<program> -DINPUT=<tst_*.qml> -P ExpectFailures.cmake
execute_process(COMMAND ${RUNNER} -input ${INPUT}
    RESULT_VARIABLE _code OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
message("${_out}")
if(_code EQUAL 0)
    message(FATAL_ERROR "the runner passed a file whose handlers throw")
endif()
foreach(_expected
        "FAIL!  : [^\n]*test_fails_missing_method\\(\\)[^\n]*TypeError[^\n]*is not a function"
        "FAIL!  : [^\n]*test_fails_unknown_name\\(\\)[^\n]*ReferenceError: noSuchName"
        "FAIL!  : [^\n]*test_fails_bad_binding\\(\\)[^\n]*Unable to assign"
        "PASS   : [^\n]*test_passes_sound_handler\\(\\)"
        "Totals: [0-9]+ passed, 3 failed")
    if(NOT _out MATCHES "${_expected}")
        message(FATAL_ERROR "missing from the runner's output: ${_expected}")
    endif()
endforeach()
