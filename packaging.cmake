# Installation and Debian packages.
#
# `cmake --install build --prefix P` installs the app: its binary, desktop entry, icons and
# AppStream metainfo, and nothing else. The reference server is a component of its own, left out
# of a plain install: `cmake --install build --component refserver --prefix P`.
# `cpack -G DEB` (in the build folder) makes corvane_<version>_amd64.deb and
# corvane-refserver_<version>_amd64.deb, with library dependencies computed by dpkg-shlibdeps.

include(GNUInstallDirs)

# Both programs link only system libraries: no run path of their own.
set_target_properties(corvane corvane-refserver PROPERTIES INSTALL_RPATH "")

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT corvane)
# The history screen's web view, a plugin the app finds from its binary's folder.
set_target_properties(corvane_webview PROPERTIES INSTALL_RPATH "")
install(TARGETS corvane_webview LIBRARY DESTINATION ${CORVANE_PLUGIN_INSTALL_DIR}
    COMPONENT corvane)
install(FILES data/corvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT corvane)
install(FILES data/icons/corvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT corvane)
install(FILES data/icons/corvane.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT corvane)
install(FILES data/io.github.corvane.Corvane.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT corvane)

install(TARGETS corvane-refserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT refserver EXCLUDE_FROM_ALL)

# Only in the packages (Debian wants a copyright file, a compressed changelog and a manual page
# in each): not part of a plain install.
set(CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${CHANGELOG_GZ}
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/data/changelog > ${CHANGELOG_GZ}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CHANGELOG_GZ})
foreach(package IN ITEMS corvane refserver)
    set(command corvane)
    if(package STREQUAL "refserver")
        set(command corvane-refserver)
    endif()
    install(FILES data/copyright ${CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${command} COMPONENT ${package} EXCLUDE_FROM_ALL)
    # Each package's command has its manual page.
    set(manual_gz ${CMAKE_BINARY_DIR}/${command}.1.gz)
    add_custom_command(OUTPUT ${manual_gz}
        COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/data/man/${command}.1 > ${manual_gz}
        DEPENDS ${CMAKE_SOURCE_DIR}/data/man/${command}.1 VERBATIM)
    add_custom_target(package_manual_${package} ALL DEPENDS ${manual_gz})
    install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_CONTACT "The Corvane developers <developers@corvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL corvane refserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_CORVANE_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_CORVANE_PACKAGE_SECTION net)
# Loaded at run time rather than linked: the window system plugin, the symbol font, the WebP
# and SVG image readers.
set(CPACK_DEBIAN_CORVANE_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_CORVANE_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_COMPONENT_CORVANE_DESCRIPTION "desktop client for a self-hosted document server
Corvane signs in to a self-hosted document server and lets you browse its
folders, read Markdown, HTML, text and pictures, edit text documents, restore
older versions, keep todo lists and kanban boards, and keep one local folder
synchronised with the server in the background.")

set(CPACK_DEBIAN_REFSERVER_PACKAGE_NAME corvane-refserver)
set(CPACK_DEBIAN_REFSERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_REFSERVER_DESCRIPTION "reference document server for the Corvane client
A small document server that speaks the interface the Corvane desktop client
uses: accounts, folders and files with version history, groups, todo lists and
kanban boards. Meant for trying the client out and for its tests.")

include(CPack)
