# Where an installation puts the program and the built-in design (start-up looks for the design in
# these places), and the packages CPack makes of it:
#   Linux    /usr/bin/lumarest, /usr/share/lumarest/renderer, a desktop entry and an icon: a .deb whose
#            dependencies dpkg-shlibdeps reads from the libraries the program links
#   Windows  bin/lumarest.exe with renderer/ and Qt's runtime (windeployqt) beside it: a .zip
#   macOS    lumarest.app with Contents/Resources/renderer and Qt's frameworks (macdeployqt): a .dmg
include(GNUInstallDirs)
set(builtin_design ${CMAKE_SOURCE_DIR}/server/public/club/broadcast-renderer/)

install(TARGETS lumarest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
if(WIN32)
    install(DIRECTORY ${builtin_design} DESTINATION ${CMAKE_INSTALL_BINDIR}/renderer)
elseif(APPLE)
    install(DIRECTORY ${builtin_design} DESTINATION lumarest.app/Contents/Resources/renderer)
else()
    install(DIRECTORY ${builtin_design} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumarest/renderer)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lumarest.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lumarest.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(WIN32 OR APPLE)
    # Runs windeployqt or macdeployqt on the installed program.
    qt_generate_deploy_app_script(TARGET lumarest OUTPUT_SCRIPT deploy_qt NO_TRANSLATIONS)
    install(SCRIPT ${deploy_qt})
endif()

set(CPACK_PACKAGE_NAME lumarest)
set(CPACK_PACKAGE_VENDOR Ravelto)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator program for clubs streaming Mafia games through OBS Studio")
set(CPACK_PACKAGE_CONTACT Ravelto)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
elseif(APPLE)
    set(CPACK_GENERATOR DragNDrop)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its X11 platform plugin at run time, so dpkg-shlibdeps cannot see it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    # The credential store needs a Secret Service on the session bus.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
endif()
include(CPack)
