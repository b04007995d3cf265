# Qt's code generators run through small wrappers that make their output the
# same on every run, so that the compiler cache keeps the objects made from it
# (a fresh clone otherwise compiled some 240 QML files and 60 MB of resource
# data again).
#   - The QML compiler goes through tools/stable-qmlcachegen.py, which fixes
#     the order it writes a compiled function's locals in.
#   - The resource compiler writes a fixed date for every file instead of the
#     file's own, which is the time of the checkout or of the copy.
set(TAVRINE_QMLCACHEGEN ${CMAKE_BINARY_DIR}/tools/qmlcachegen)
set(TAVRINE_RCC ${CMAKE_BINARY_DIR}/tools/rcc)

# tavrine_wrap_tool(<imported target> <wrapper> <script line before the tool>)
# Written only when it changes: everything the tool made depends on it.
function(tavrine_wrap_tool target wrapper prefix)
    if(NOT TARGET ${target})
        return()
    endif()
    get_target_property(_tool ${target} LOCATION)
    file(GENERATE OUTPUT ${wrapper}
        CONTENT "#!/bin/sh\nexec ${prefix} '${_tool}' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    get_target_property(_configurations ${target} IMPORTED_CONFIGURATIONS)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${wrapper})
    foreach(_configuration IN LISTS _configurations)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${_configuration} ${wrapper})
    endforeach()
endfunction()

# The interpreter itself rather than a launcher in front of it (a version
# manager's shim costs a fifth of a second on each of some 240 runs).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
    OUTPUT_VARIABLE _python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _found)
if(NOT _found EQUAL 0 OR NOT EXISTS "${_python}")
    set(_python ${Python3_EXECUTABLE})
endif()
tavrine_wrap_tool(Qt6::qmlcachegen ${TAVRINE_QMLCACHEGEN}
    "'${_python}' '${PROJECT_SOURCE_DIR}/tools/stable-qmlcachegen.py'")
tavrine_wrap_tool(Qt6::rcc ${TAVRINE_RCC} "env QT_RCC_SOURCE_DATE_OVERRIDE=1")
