# Where an installation puts the program and the built-in design (start-up looks for the design in
# these places), and the packages CPack makes of it:
#   Linux    /usr/bin/lumarest, /usr/share/lumarest/renderer, a desktop entry, an icon, a manual page and
#            /usr/share/doc/lumarest (copyright, changelog, notices): a .deb whose dependencies
#            dpkg-shlibdeps reads from the libraries the program links
#   Windows  the installed folder is the program's: lumarest.exe with renderer/, LICENSE, the notices and
#            Qt's runtime beside it (copied from the cross-built Qt for mingw, windeployqt for MSVC): an
#            NSIS installer
#   macOS    lumarest.app with Contents/Resources/renderer and Qt's frameworks (macdeployqt): a .dmg
include(GNUInstallDirs)
set(builtin_design ${CMAKE_SOURCE_DIR}/server/public/club/broadcast-renderer/)

if(WIN32)
    install(TARGETS lumarest RUNTIME DESTINATION .)
    install(DIRECTORY ${builtin_design} DESTINATION renderer)
else()
    install(TARGETS lumarest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
endif()
if(MINGW)
    lumarest_install_windows_runtime(.)
elseif(APPLE)
    install(DIRECTORY ${builtin_design} DESTINATION lumarest.app/Contents/Resources/renderer)
elseif(NOT WIN32)
    install(DIRECTORY ${builtin_design} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumarest/renderer)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lumarest.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lumarest.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# The program's licence and the notices of the libraries each package ships.
set(notices ${CMAKE_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
if(WIN32)
    install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${notices} DESTINATION .)
elseif(NOT APPLE)
    include(cmake/debian_documents.cmake)
endif()
if((WIN32 AND NOT MINGW) OR APPLE)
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
    # `cpack -G NSIS` (Debian's nsis builds it here): a 64-bit installer with a Start-menu entry and
    # an uninstaller; Wine here runs 64-bit programs only. Our own NSIS.template.in (in Russian)
    # upgrades in place and refuses to run beside the program.
    set(CPACK_GENERATOR NSIS)
    set(CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)
    set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
    set(CPACK_PACKAGE_NAME Lumarest)
    set(CPACK_PACKAGE_FILE_NAME Lumarest-${PROJECT_VERSION}-win64)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY Lumarest)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_DISPLAY_NAME Lumarest)
    set(CPACK_NSIS_PACKAGE_NAME Lumarest)
elseif(APPLE)
    set(CPACK_GENERATOR DragNDrop)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumarest authors <maintainers@lumarest.invalid>")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Lumarest runs on a club's streaming computer beside OBS Studio while the
club streams a live game of Mafia. Paired once with the club's account, it
follows the club's current game, serves the overlay page with the seat cards
on the loopback interface and shows it in OBS Studio through obs-websocket 5
as a browser source in the scene the operator picks.

On request it also switches one camera and one microphone by game phase:
the microphone muted, a night screen with the club's artwork, or a black and
white filter, each undone when the day comes. The operator window is in
Russian.]=])
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its X11 platform plugin at run time, so dpkg-shlibdeps cannot see it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    # The credential store needs a Secret Service on the session bus.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
endif()
include(CPack)
