# The Debian package tallowmere_<version>_amd64.deb, made by CPack from this build
# (scripts/build-deb.sh): the executable in /opt/tallowmere with a link on PATH, the unit as
# /INSTALL writes it for /opt/tallowmere and /var/lib/tallowmere (installed, not enabled), the
# manual page, the README with the pages it links to, and the examples. Dependencies come from
# dpkg-shlibdeps.
set(tm_pkg ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${tm_pkg})
string(TIMESTAMP TM_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/tallowmere.1 ${tm_pkg}/tallowmere.1 @ONLY)
# A native package: its changelog is changelog.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${tm_pkg}/changelog @ONLY)
file(CREATE_LINK /opt/tallowmere/tallowmere ${tm_pkg}/tallowmere SYMBOLIC)

add_custom_command(OUTPUT ${tm_pkg}/svcTallowmere.service
  COMMAND sh -c "\"$0\" /opt/tallowmere/tallowmere /var/lib/tallowmere > \"$1\""
          $<TARGET_FILE:tallowmere-unitfile> ${tm_pkg}/svcTallowmere.service
  DEPENDS tallowmere-unitfile VERBATIM)
# -n: no name or time in the gzip header, so that the same sources give the same package.
add_custom_command(OUTPUT ${tm_pkg}/tallowmere.1.gz ${tm_pkg}/changelog.gz
  COMMAND gzip -9nkf ${tm_pkg}/tallowmere.1 ${tm_pkg}/changelog
  DEPENDS ${tm_pkg}/tallowmere.1 ${tm_pkg}/changelog VERBATIM)
add_custom_target(tm_package_files ALL DEPENDS ${tm_pkg}/svcTallowmere.service
  ${tm_pkg}/tallowmere.1.gz ${tm_pkg}/changelog.gz)

install(TARGETS tallowmere RUNTIME DESTINATION opt/tallowmere)
install(FILES ${tm_pkg}/tallowmere DESTINATION usr/bin)
install(FILES ${tm_pkg}/svcTallowmere.service DESTINATION lib/systemd/system)
install(FILES ${tm_pkg}/tallowmere.1.gz DESTINATION usr/share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
              ${tm_pkg}/changelog.gz
        DESTINATION usr/share/doc/tallowmere)
# The pages the README links to, where its links find them.
file(GLOB tm_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${tm_docs} DESTINATION usr/share/doc/tallowmere/docs)
file(GLOB tm_examples ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${tm_examples} DESTINATION usr/share/doc/tallowmere/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME tallowmere)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallowmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Tallowmere developers <tallowmere@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "libsqliteodbc, odbc-postgresql, odbc-mariadb, clickhouse-server, softflowd, zstd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NetFlow, IPFIX, sFlow and syslog collector")
# CPack indents each line of the long description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tallowmere receives NetFlow versions 1, 5, 6, 7, 8 and 9, IPFIX, sFlow and
syslog from the configured sources over UDP or TCP, decodes every flow record
into a row and stores the rows in CSV or fixed-width files or in database
tables reached through ODBC or ClickHouse's HTTP interface. One executable is
the settings window, the foreground collector and the systemd service
svcTallowmere, which runs as its own system user with the least rights.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst
    ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
