# What `cmake --install` puts where, and the Debian package CPack builds from it.
include(GNUInstallDirs)

set(VOSTREL_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/vostrel)

install(TARGETS vostrel vostrel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vostrel-cli)
  install(TARGETS vostrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The window takes Merkan.ico from its working directory, and the firmware
# update hands avrdude "avrdude.conf" and "firmware.hex" without a directory.
# The menu entry starts the program in this folder; the configuration avrdude
# needs there is the one Debian's avrdude package ships.
file(CREATE_LINK /etc/avrdude.conf ${PROJECT_BINARY_DIR}/avrdude.conf SYMBOLIC)
install(FILES ${PROJECT_SOURCE_DIR}/resources/Merkan.ico ${PROJECT_BINARY_DIR}/avrdude.conf
        DESTINATION ${VOSTREL_DATA_SUBDIR})

# The menu entry names absolute paths, so it is written when the prefix is
# known: at install time, where `cmake --install --prefix` and CPack set it.
set(VOSTREL_DESKTOP_ENTRY ${PROJECT_BINARY_DIR}/vostrel.desktop)
install(CODE "
  set(VOSTREL_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(VOSTREL_INSTALL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${VOSTREL_DATA_SUBDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/vostrel.desktop.in\" \"${VOSTREL_DESKTOP_ENTRY}\" @ONLY)
")
install(FILES ${VOSTREL_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# PNG sizes taken once from Merkan.ico (icotool -x, package icoutils).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 2.3.0)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_CONTACT "Vostrel maintainers <vostrel@example.org>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configures OLVA and KIRN chips through a serial programmer")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vostrel configures OLVA and KIRN chips through an ATmega128-based programmer\n"
    "on a serial port, and rewrites the programmer's firmware with avrdude.\n"
    "vostrel-sim is a virtual programmer on a pseudo-terminal for trying it out.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian 12 names; scripts/package-test.sh checks that they cover what
# dpkg-shlibdeps finds in the installed programs. libqt5gui5 carries the xcb
# platform plugin and the ICO image reader.
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libqt5core5a (>= 5.15.1), "
    "libqt5gui5 (>= 5.15.1) | libqt5gui5-gles (>= 5.15.1), libqt5widgets5 (>= 5.15.1), "
    "avrdude")
include(CPack)
