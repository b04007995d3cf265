# The QML compiler runs through tools/stable-qmlcachegen.py, which fixes the
# order it writes a compiled function's locals in: the same QML then gives the
# same C++ source and the compiler cache keeps its object.
if(TARGET Qt6::qmlcachegen)
    get_target_property(_qmlcachegen Qt6::qmlcachegen LOCATION)
    set(TAVRINE_QMLCACHEGEN ${CMAKE_BINARY_DIR}/tools/qmlcachegen)
    # Written only when it changes: every compiled QML file depends on it.
    file(GENERATE OUTPUT ${TAVRINE_QMLCACHEGEN}
        CONTENT "#!/bin/sh\nexec '${Python3_EXECUTABLE}' '${PROJECT_SOURCE_DIR}/tools/stable-qmlcachegen.py' '${_qmlcachegen}' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    get_target_property(_configurations Qt6::qmlcachegen IMPORTED_CONFIGURATIONS)
    set_target_properties(Qt6::qmlcachegen PROPERTIES IMPORTED_LOCATION ${TAVRINE_QMLCACHEGEN})
    foreach(_configuration IN LISTS _configurations)
        set_target_properties(Qt6::qmlcachegen PROPERTIES IMPORTED_LOCATION_${_configuration} ${TAVRINE_QMLCACHEGEN})
    endforeach()
endif()
