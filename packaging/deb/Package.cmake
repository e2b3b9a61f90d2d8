# The Debian packages, made by CPack from this build (scripts/build-deb.sh):
# - tallowmere_<version>_amd64.deb, the headless collector: the executable in /usr/libexec/tallowmere
#   with a link on PATH and the layout file beside it that names Debian's folders (NetFlow.ini, a
#   conffile, and NetFlow.key in /etc/tallowmere; the templates in /var/lib/tallowmere, flows by
#   default in /var/lib/tallowmere/flows; the logs in /var/log/tallowmere), the unit for them
#   (installed, not enabled), the manual page, the README with the pages it links to, and the
#   examples;
# - tallowmere-window_<version>_amd64.deb, the settings window: the plugin tallowmere-window.so
#   beside the executable, and the Qt libraries it needs.
# Dependencies come from dpkg-shlibdeps.
set(tm_pkg ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${tm_pkg})
string(TIMESTAMP TM_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/tallowmere.1 ${tm_pkg}/tallowmere.1 @ONLY)
# A native package: its changelog is changelog.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${tm_pkg}/changelog @ONLY)
file(CREATE_LINK ../libexec/tallowmere/tallowmere ${tm_pkg}/tallowmere SYMBOLIC)

add_custom_command(OUTPUT ${tm_pkg}/svcTallowmere.service
  COMMAND sh -c "\"$0\" /usr/libexec/tallowmere/tallowmere --config /etc/tallowmere --own /var/lib/tallowmere --own /var/log/tallowmere > \"$1\""
          $<TARGET_FILE:tallowmere-unitfile> ${tm_pkg}/svcTallowmere.service
  DEPENDS tallowmere-unitfile VERBATIM)
# The packaged NetFlow.ini, made by the executable itself so that its checks match: no source, CSV
# files into /var/lib/tallowmere/flows. The key that saving it makes is this build's and stays out.
add_custom_command(OUTPUT ${tm_pkg}/etc/NetFlow.ini
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${tm_pkg}/etc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tm_pkg}/etc
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tallowmere> ${tm_pkg}/etc/tallowmere
  COMMAND sh -c "\"$0\" --config output /var/lib/tallowmere/flows csv > /dev/null 2>&1"
          ${tm_pkg}/etc/tallowmere
  COMMAND ${CMAKE_COMMAND} -E rm -f ${tm_pkg}/etc/tallowmere ${tm_pkg}/etc/NetFlow.key
  DEPENDS tallowmere VERBATIM)
# -n: no name or time in the gzip header, so that the same sources give the same package.
add_custom_command(OUTPUT ${tm_pkg}/tallowmere.1.gz ${tm_pkg}/changelog.gz
  COMMAND gzip -9nkf ${tm_pkg}/tallowmere.1 ${tm_pkg}/changelog
  DEPENDS ${tm_pkg}/tallowmere.1 ${tm_pkg}/changelog VERBATIM)
add_custom_target(tm_package_files ALL DEPENDS ${tm_pkg}/svcTallowmere.service
  ${tm_pkg}/etc/NetFlow.ini ${tm_pkg}/tallowmere.1.gz ${tm_pkg}/changelog.gz)

set(tm_c COMPONENT collector)
install(TARGETS tallowmere RUNTIME DESTINATION usr/libexec/tallowmere ${tm_c})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tallowmere.layout DESTINATION usr/libexec/tallowmere ${tm_c})
install(FILES ${tm_pkg}/tallowmere DESTINATION usr/bin ${tm_c})
install(FILES ${tm_pkg}/etc/NetFlow.ini DESTINATION etc/tallowmere ${tm_c})
install(FILES ${tm_pkg}/svcTallowmere.service DESTINATION lib/systemd/system ${tm_c})
install(FILES ${tm_pkg}/tallowmere.1.gz DESTINATION usr/share/man/man1 ${tm_c})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
              ${tm_pkg}/changelog.gz
        DESTINATION usr/share/doc/tallowmere ${tm_c})
# The pages the README links to, where its links find them.
file(GLOB tm_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${tm_docs} DESTINATION usr/share/doc/tallowmere/docs ${tm_c})
file(GLOB tm_examples ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${tm_examples} DESTINATION usr/share/doc/tallowmere/examples ${tm_c})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME tallowmere ${tm_c})
if(TARGET tallowmere-window)
  set(tm_w COMPONENT window)
  install(TARGETS tallowmere-window LIBRARY DESTINATION usr/libexec/tallowmere ${tm_w})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${tm_pkg}/changelog.gz
          DESTINATION usr/share/doc/tallowmere-window ${tm_w})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-window
          DESTINATION usr/share/lintian/overrides RENAME tallowmere-window ${tm_w})
  set(CPACK_COMPONENTS_ALL collector window)
else()
  set(CPACK_COMPONENTS_ALL collector)
endif()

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_NAME tallowmere)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tallowmere-window)
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_SUGGESTS
    "tallowmere-window, libsqliteodbc, odbc-postgresql, odbc-mariadb, clickhouse-server, softflowd, zstd")
# The window's package takes the collector's of the same version (tallowmere (= VERSION)).
set(CPACK_COMPONENT_WINDOW_DEPENDS collector)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# CPack indents each line of the long description itself.
set(CPACK_DEBIAN_COLLECTOR_DESCRIPTION
    "NetFlow, IPFIX, sFlow and syslog collector
Tallowmere receives NetFlow versions 1, 5, 6, 7, 8 and 9, IPFIX, sFlow and
syslog from the configured sources over UDP or TCP, decodes every flow record
into a row and stores the rows in CSV or fixed-width files or in database
tables reached through ODBC or ClickHouse's HTTP interface. This package is the
headless collector, its configuration commands and the systemd service
svcTallowmere, which runs as its own system user with the least rights; it
needs no graphical library. The settings window is in tallowmere-window.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "settings window of the Tallowmere collector
The Qt 6 window in which a person at a desktop edits the collector's sources
and destination, runs the collector standalone and installs, starts and stops
its service. The executable of the package tallowmere opens it when started
without a command at a desktop.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
