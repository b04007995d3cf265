# The Debian package's own files, made by the build and installed beside the
# programs: the icon at the freedesktop sizes (rendered from the vector one,
# which is shipped too), the manual pages and the changelog (compressed as
# Debian keeps them), the copyright file, the AppStream description, the
# polkit action of the service install and the maintainer scripts.
find_program(TAVRINE_GZIP gzip REQUIRED)
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_src ${CMAKE_SOURCE_DIR}/packaging)

set(TAVRINE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(_made)
foreach(_side IN LISTS TAVRINE_ICON_SIZES)
    set(_png ${_out}/icons/${_side}x${_side}/tavrine.png)
    add_custom_command(
        OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_side}x${_side}
        COMMAND tavrine_render_icon ${CMAKE_SOURCE_DIR}/resources/tavrine.svg ${_png} ${_side}
        DEPENDS tavrine_render_icon ${CMAKE_SOURCE_DIR}/resources/tavrine.svg
        VERBATIM)
    list(APPEND _made ${_png})
    install(FILES ${_png} DESTINATION share/icons/hicolor/${_side}x${_side}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/tavrine.svg DESTINATION share/icons/hicolor/scalable/apps)

# -n: no name or time in the header, so the same input makes the same file.
foreach(_page tavrine.1 tavrine-core.8 changelog)
    add_custom_command(
        OUTPUT ${_out}/${_page}.gz
        COMMAND ${TAVRINE_GZIP} -9nc ${_src}/${_page} > ${_out}/${_page}.gz
        DEPENDS ${_src}/${_page}
        VERBATIM)
    list(APPEND _made ${_out}/${_page}.gz)
endforeach()
add_custom_target(tavrine_package_files ALL DEPENDS ${_made})

install(FILES ${_out}/tavrine.1.gz DESTINATION share/man/man1)
install(FILES ${_out}/tavrine-core.8.gz DESTINATION share/man/man8)
install(FILES ${_out}/changelog.gz ${_src}/copyright DESTINATION share/doc/tavrine)
install(FILES ${_src}/tavrine.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_src}/invalid.tavrine.service.policy DESTINATION share/polkit-1/actions)

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_src}/debian/postinst ${_src}/debian/prerm ${_src}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tavrine.invalid/)
# The programs' debug information goes into a package of its own
# (tavrine-dbgsym, found by build id), and the programs are stripped as it
# is taken out. Stripping at install time would leave it nothing to take.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
