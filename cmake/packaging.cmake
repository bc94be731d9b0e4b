# Installing and packaging: `cmake --install` puts the program into bin and
# its manual page, gzipped as Debian wants it, into share/man/man1; `cpack -G
# DEB` in a Release build makes the Debian package torvane_<version>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS torvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/torvane.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(TORVANE_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/torvane.1)
find_program(TORVANE_GZIP gzip)
if(TORVANE_GZIP)
  # -n leaves out the name and time, so the same page gives the same bytes.
  set(TORVANE_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/torvane.1.gz)
  add_custom_command(OUTPUT ${TORVANE_MAN_PAGE_GZ}
    COMMAND sh -c "exec \"$0\" -9n -c \"$1\" >\"$2\"" ${TORVANE_GZIP} ${TORVANE_MAN_PAGE} ${TORVANE_MAN_PAGE_GZ}
    DEPENDS ${TORVANE_MAN_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(torvane_man_page ALL DEPENDS ${TORVANE_MAN_PAGE_GZ})
  install(FILES ${TORVANE_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${TORVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Torvane")
set(CPACK_PACKAGE_CONTACT "Torvane maintainers <torvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "complete inventory of one FTP server")
set(CPACK_PACKAGE_DESCRIPTION
  "torvane logs in to one FTP server, walks its whole directory tree breadth\n"
  "first over active-mode data connections, and writes one fixed-column line\n"
  "per file and directory into a report, ended by a marker only when the\n"
  "inventory is complete. It runs unattended from an INI file, and its exit\n"
  "status says whether the listing is whole.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(TORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TORVANE_FILE file)  # cpack finds the binaries to look at with it
if(TORVANE_DPKG_SHLIBDEPS AND TORVANE_FILE)
  # The libraries the binary really links, with the versions its symbols need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libssl3 (>= 3.0.0), libstdc++6 (>= 11), libuv1 (>= 1.44)")
endif()
# What Output=ncdu writes is for ncdu to browse.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ncdu")

# A Debug or sanitized binary is no package for users: cpack refuses it.
set(TORVANE_PACKAGE_REFUSAL "")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR TORVANE_SANITIZE)
  set(TORVANE_PACKAGE_REFUSAL "packages are made from a Release build without sanitizers \
(this one: CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}, TORVANE_SANITIZE=${TORVANE_SANITIZE})")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/torvane-cpack-check.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT "@TORVANE_PACKAGE_REFUSAL@" STREQUAL "")
  message(FATAL_ERROR "torvane: @TORVANE_PACKAGE_REFUSAL@")
endif()
]] @ONLY)

include(CPack)

if(TORVANE_TESTS)
  add_test(NAME man_page
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/man_page_test.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:torvane>)
  add_test(NAME install_tree
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/install_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
