# Debian packages of the station (component "station", package tavelo) and of the reference
# back office (component "backoffice", package tavelo-backoffice), made by ./package.sh.
# The programs' own install rules are in Tavelo/ and backoffice/; this file adds what every
# Debian package carries (copyright, changelog, manual page) and sets up CPack.

set(TAVELO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TAVELO_PACKAGING_BUILD_DIR ${PROJECT_BINARY_DIR}/packaging)

# Debian wants manual pages and changelogs gzipped at the highest level and without a
# timestamp (-n), so that rebuilding gives the same bytes.
function(tavelo_install_gzipped SOURCE NAME DESTINATION COMPONENT)
  set(expanded ${TAVELO_PACKAGING_BUILD_DIR}/${COMPONENT}/${NAME})
  configure_file(${SOURCE} ${expanded} @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${expanded} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${expanded} failed")
  endif()
  install(FILES ${expanded}.gz DESTINATION ${DESTINATION} COMPONENT ${COMPONENT})
endfunction()

foreach(component station backoffice)
  if(component STREQUAL "station")
    set(package tavelo)
    set(manual ${TAVELO_PACKAGING_DIR}/station/tavelo.1)
  else()
    set(package tavelo-backoffice)
    set(manual ${TAVELO_PACKAGING_DIR}/backoffice/tavelo_backoffice.1)
  endif()
  get_filename_component(manual_name ${manual} NAME)
  tavelo_install_gzipped(${manual} ${manual_name} share/man/man1 ${component})
  tavelo_install_gzipped(${TAVELO_PACKAGING_DIR}/changelog.in changelog
                         share/doc/${package} ${component})
  install(FILES ${TAVELO_PACKAGING_DIR}/copyright DESTINATION share/doc/${package}
          COMPONENT ${component})
endforeach()

# The key tool goes with the station (keygen/), its manual page too.
tavelo_install_gzipped(${TAVELO_PACKAGING_DIR}/station/tavelo-keygen.1 tavelo-keygen.1
                       share/man/man1 station)

# The operator's and the administrator's guides go with the station.
install(FILES ${PROJECT_SOURCE_DIR}/docs/operator.md ${PROJECT_SOURCE_DIR}/docs/administrator.md
        DESTINATION share/doc/tavelo COMPONENT station)
# The station's receive-buffer limit (sysctl.d: applied at boot, or by "sysctl --system").
install(FILES ${TAVELO_PACKAGING_DIR}/station/60-tavelo.conf DESTINATION lib/sysctl.d
        COMPONENT station)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tavelo developers")
set(CPACK_PACKAGE_CONTACT "Tavelo developers <tavelo@example.org>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# ./package.sh builds the two programs; installing must not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_COMPONENTS_ALL station backoffice)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_STATION_PACKAGE_NAME tavelo)
set(CPACK_DEBIAN_STATION_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_STATION_DESCRIPTION
    "station of the desk where pharmacy orders are checked
Tavelo is the desktop station of the desk where pharmacy orders are prepared
and checked. The operator scans invoices and drug packages; the station shows
which followed invoice wants each product, warns about products that expire
within 180 days, learns new barcodes and reports every scan, lot and expiry to
three back-office servers over UDP.

The tavelo command starts the station in the operator's working directory,
~/.local/share/tavelo, whose Data/ refers to the settings in /etc/tavelo and
the reference tables in /usr/share/tavelo unless the operator has a file of
their own there.")
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA ${TAVELO_PACKAGING_DIR}/station/conffiles
                                             ${TAVELO_PACKAGING_DIR}/station/postinst)

set(CPACK_DEBIAN_BACKOFFICE_PACKAGE_NAME tavelo-backoffice)
set(CPACK_DEBIAN_BACKOFFICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BACKOFFICE_DESCRIPTION
    "reference back office of the Tavelo stations
Serves the articles, management and accounting servers the Tavelo stations
talk to over UDP, with its data in one SQLite database seeded from sample
files on the first start, or in a PostgreSQL database that the back offices
of several depots share (--database).

The package runs it as the systemd service tavelo-backoffice, under a dynamic
user, with its database in /var/lib/tavelo-backoffice and its flags in
/etc/default/tavelo-backoffice.")
# PostgreSQL is optional: the back offices of several depots may share one database.
set(CPACK_DEBIAN_BACKOFFICE_PACKAGE_SUGGESTS "postgresql")
set(CPACK_DEBIAN_BACKOFFICE_PACKAGE_CONTROL_EXTRA
    ${TAVELO_PACKAGING_DIR}/backoffice/conffiles ${TAVELO_PACKAGING_DIR}/backoffice/postinst
    ${TAVELO_PACKAGING_DIR}/backoffice/prerm ${TAVELO_PACKAGING_DIR}/backoffice/postrm)

include(CPack)
