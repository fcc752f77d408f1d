# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, and the Debian package CPack builds from it.
include(GNUInstallDirs)

set(VOSTREL_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/vostrel)

install(TARGETS vostrel vostrel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vostrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vostrel-station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The window takes Merkan.ico from its working directory, and the firmware
# update hands avrdude "avrdude.conf" and "firmware.hex" without a directory.
# The configuration avrdude needs is the one Debian's avrdude package ships.
# This folder belongs to whoever installed the program; the menu entry's
# launcher links its files into a folder of the operator's own.
file(CREATE_LINK /etc/avrdude.conf ${PROJECT_BINARY_DIR}/avrdude.conf SYMBOLIC)
install(FILES ${PROJECT_SOURCE_DIR}/resources/Merkan.ico ${PROJECT_BINARY_DIR}/avrdude.conf
        DESTINATION ${VOSTREL_DATA_SUBDIR})

# The launcher and the menu entry name absolute paths, so they are written
# when the prefix is known: at install time, where `cmake --install --prefix`
# and CPack set it.
set(VOSTREL_MENU_START_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/vostrel)
set(VOSTREL_MENU_START_SCRIPT ${PROJECT_BINARY_DIR}/vostrel-menu-start)
set(VOSTREL_DESKTOP_ENTRY ${PROJECT_BINARY_DIR}/vostrel.desktop)
# The station reads nothing from its working folder: its entry starts it as it is.
set(VOSTREL_STATION_DESKTOP_ENTRY ${PROJECT_BINARY_DIR}/vostrel-station.desktop)
install(CODE "
  set(VOSTREL_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(VOSTREL_INSTALL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${VOSTREL_DATA_SUBDIR}\")
  set(VOSTREL_MENU_START \"\${CMAKE_INSTALL_PREFIX}/${VOSTREL_MENU_START_SUBDIR}/vostrel-menu-start\")
  set(VOSTREL_STATION_START \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vostrel-station\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/vostrel-menu-start.sh.in\" \"${VOSTREL_MENU_START_SCRIPT}\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/vostrel.desktop.in\" \"${VOSTREL_DESKTOP_ENTRY}\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/vostrel-station.desktop.in\" \"${VOSTREL_STATION_DESKTOP_ENTRY}\" @ONLY)
")
install(PROGRAMS ${VOSTREL_MENU_START_SCRIPT} DESTINATION ${VOSTREL_MENU_START_SUBDIR})
install(FILES ${VOSTREL_DESKTOP_ENTRY} ${VOSTREL_STATION_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Where bash-completion looks for a command's completion when it is first
# used, under /usr as under ~/.local.
install(FILES ${PROJECT_SOURCE_DIR}/resources/vostrel-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vostrel-cli)

set(CPACK_PACKAGE_CONTACT "Vostrel maintainers <vostrel@example.org>" CACHE STRING "Maintainer field of the Debian package")
set(VOSTREL_HOMEPAGE "https://vostrel.example.org/" CACHE STRING "The project's home page, for the package and the AppStream metadata")
set(VOSTREL_SCREENSHOT_URL "${VOSTREL_HOMEPAGE}docs/screenshots" CACHE STRING
    "Where docs/screenshots is published, for the AppStream metadata")
string(REGEX REPLACE "^.*<([^>]+)>.*$" "\\1" VOSTREL_CONTACT_EMAIL "${CPACK_PACKAGE_CONTACT}")

# The Debian changelog is written by hand; its newest entry must be this
# version, and the AppStream release takes its date from there.
set(VOSTREL_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VOSTREL_CHANGELOG})
file(STRINGS ${VOSTREL_CHANGELOG} vostrel_changelog_top LIMIT_COUNT 1)
file(STRINGS ${VOSTREL_CHANGELOG} vostrel_changelog_trailers REGEX "^ -- ")
list(GET vostrel_changelog_trailers 0 vostrel_changelog_trailer)
string(REGEX MATCH "^vostrel \\(([^)]+)\\) " vostrel_changelog_top_match "${vostrel_changelog_top}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}: ${vostrel_changelog_top}")
endif()
if(NOT vostrel_changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in the newest entry's trailer: ${vostrel_changelog_trailer}")
endif()
set(vostrel_day ${CMAKE_MATCH_1})
set(vostrel_year ${CMAKE_MATCH_3})
set(vostrel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND vostrel_months ${CMAKE_MATCH_2} vostrel_month)
if(vostrel_month LESS 0)
  message(FATAL_ERROR "packaging/changelog: no month ${CMAKE_MATCH_2}")
endif()
math(EXPR vostrel_month "${vostrel_month} + 1" OUTPUT_FORMAT DECIMAL)
foreach(part vostrel_month vostrel_day)
  string(LENGTH "${${part}}" length)
  if(length EQUAL 1)
    string(PREPEND ${part} 0)
  endif()
endforeach()
set(VOSTREL_RELEASE_VERSION ${PROJECT_VERSION})
set(VOSTREL_RELEASE_DATE ${vostrel_year}-${vostrel_month}-${vostrel_day})

# What Debian wants in every package's documentation folder: the copyright
# in its machine-readable form and, for a native version, changelog.gz; and
# the README, the program's manual beyond the manual pages. Files that large
# are gzipped there, as Debian's own packaging does.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${VOSTREL_CHANGELOG} ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/packaging/README.md COPYONLY)
find_program(VOSTREL_GZIP gzip REQUIRED)
set(vostrel_docs)
foreach(doc changelog README.md)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${doc}.gz
    COMMAND ${VOSTREL_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/packaging/${doc}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/${doc}
    VERBATIM)
  list(APPEND vostrel_docs ${PROJECT_BINARY_DIR}/packaging/${doc}.gz)
endforeach()
add_custom_target(vostrel_docs ALL DEPENDS ${vostrel_docs})
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${vostrel_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Software centres list the program from this.
set(VOSTREL_APPSTREAM_ID org.example.vostrel)
configure_file(${PROJECT_SOURCE_DIR}/resources/vostrel.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${VOSTREL_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VOSTREL_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# PNG sizes taken once from Merkan.ico (icotool -x, package icoutils).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 2.3.0)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configures OLVA and KIRN chips through a serial programmer")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vostrel configures OLVA and KIRN chips through an ATmega128-based programmer\n"
    "on a serial port, and rewrites the programmer's firmware with avrdude.\n"
    "vostrel-station burns them on a production line, a tile per programmer.\n"
    "vostrel-sim is a virtual programmer on a pseudo-terminal for trying it out.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VOSTREL_HOMEPAGE})
# The control files as dpkg-deb makes them: 0644, owned by root.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian 12 names; scripts/package-test.sh checks that they cover what
# dpkg-shlibdeps finds in the installed programs. libqt5gui5 carries the xcb
# platform plugin and the ICO image reader.
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libqt5core5a (>= 5.15.1), "
    "libqt5gui5 (>= 5.15.1) | libqt5gui5-gles (>= 5.15.1), libqt5widgets5 (>= 5.15.1), "
    "libqt5sql5 (>= 5.15.1), libqt5sql5-sqlite (>= 5.15.1), libqt5sql5-psql (>= 5.15.1), libpq5 (>= 8.4~), "
    "libcpp-httplib0.11 (>= 0.11.4+ds), avrdude")
include(CPack)
