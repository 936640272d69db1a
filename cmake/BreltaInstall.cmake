# What `cmake --install` puts on a machine, and the Debian package CPack makes of it: the program, its
# desktop entry (which also opens "brelta:" links), its icons in the hicolor theme and its AppStream
# metainfo. Every installed file is named after the bundle identifier, as the program names itself to the
# desktop. The autostart entry is not installed: the program writes it on its first launch.
include(GNUInstallDirs)

if(TARGET brelta)
    install(TARGETS brelta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES "${PROJECT_SOURCE_DIR}/resources/brelta.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ${BRELTA_BUNDLE_IDENTIFIER}.desktop)
install(FILES "${PROJECT_SOURCE_DIR}/resources/${BRELTA_BUNDLE_IDENTIFIER}.metainfo.xml"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${PROJECT_SOURCE_DIR}/resources/shell/brelta.svg"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BRELTA_BUNDLE_IDENTIFIER}.svg)
# Rendered from resources/shell/brelta.svg, for menus and panels that do not draw SVG.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/hicolor/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelta)
set(CPACK_PACKAGE_VENDOR Brelta)
set(CPACK_PACKAGE_CONTACT "Brelta <support@brelta.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records your meetings and practice sessions for coaching")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries' packages, as dpkg-shlibdeps finds them from what the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
