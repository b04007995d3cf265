# `make package`: the Debian package of the desktop program and its core.
# It lays the programs out as a system install expects them: the program in
# bin/; the core, its engine program and the TUN providers in lib/tavrine/
# (architecture-dependent programs, root-owned, which the service install
# runs as they lie); the marker naming the kind of package in
# share/tavrine/ (the program knows from it that it was packaged); the
# desktop entry and the package's own files (PackageFiles.cmake). Its
# dependencies are the libraries the programs link (worked out by
# dpkg-shlibdeps) and the lines of tools/debian-packages.txt marked
# "run-time". The geo files the build makes lie beside the core too: the
# service install copies them and the engine reads them until a routing
# profile's geo update brings its own.

# Installing never builds: `make package` builds first, and the package
# test reads what the build made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_prefix /usr)
set(CMAKE_INSTALL_PREFIX_FOR_ENTRY ${_prefix})
configure_file(${CMAKE_SOURCE_DIR}/packaging/tavrine.desktop.in ${CMAKE_BINARY_DIR}/packaging/tavrine.desktop @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/package "deb\n")

install(TARGETS tavrine RUNTIME DESTINATION bin)
if(TARGET tavrine-core)
    install(TARGETS tavrine-core RUNTIME DESTINATION lib/tavrine)
    # The engine program and the TUN providers lie beside the core, where it looks for them.
    install(PROGRAMS ${TAVRINE_ENGINE_PROGRAM} ${TAVRINE_SING_BOX_PROGRAM} ${TAVRINE_TUN2PROXY_PROGRAM}
            DESTINATION lib/tavrine)
    install(FILES ${TAVRINE_GEO_FILES} DESTINATION lib/tavrine)
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/package DESTINATION share/tavrine)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tavrine.desktop DESTINATION share/applications)
include(${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake)

file(STRINGS ${CMAKE_SOURCE_DIR}/tools/debian-packages.txt _package_lines REGEX "#[ ]*run-time")
set(_runtime)
foreach(_line IN LISTS _package_lines)
    string(REGEX MATCH "^[a-z0-9][a-z0-9.+-]*" _name "${_line}")
    if(_name)
        list(APPEND _runtime ${_name})
    endif()
endforeach()
list(REMOVE_DUPLICATES _runtime)
string(REPLACE ";" ", " _depends "${_runtime}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${_prefix})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN and proxy client")
# The extended description only: cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Connects the desktop to proxy and VPN servers, for the whole machine\nthrough a TUN device or for the programs that use its local proxy ports.\nThe desktop program, its core service and the proxy engine they run.")
set(CPACK_PACKAGE_CONTACT "Tavrine <support@tavrine.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
# The service install and the update through dpkg ask for the password
# through it; without it both say what to run by hand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
# Only the two programs and their files, not the libraries and tests.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
