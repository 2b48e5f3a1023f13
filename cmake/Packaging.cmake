# Debian packages built by CPack (scripts/package): counsel for a terminal (the client, no
# database server), counsel-office for the IT office (the schema, the round loader and the
# office tools) and counsel-hall (the hall service).
# Every file goes in through an install() rule of its component; nothing else is installed.

include(GNUInstallDirs)

# cpack would otherwise build every target first (the tests and the benchmark too) through the
# install step; scripts/package builds what the packages hold before it runs cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(COUNSEL_PACKAGE_MAINTAINER "Counselling IT office <counsel-it@orlev.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(COUNSEL_PACKAGE_HOMEPAGE "https://counselling.orlev.example/"
    CACHE STRING "Homepage field of the Debian packages")

set(counsel_share ${CMAKE_INSTALL_DATADIR}/counsel)
set(counsel_dist ${PROJECT_SOURCE_DIR}/dist)
set(counsel_debian ${counsel_dist}/debian)
set(counsel_package_build ${PROJECT_BINARY_DIR}/package)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time stamp).
# Each page is the program's own --help, under the name the package installs it as.
set(counsel_manpages)
function(counsel_manpage name summary)
  set(page ${counsel_package_build}/man/${name}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/manpage ${page} ${name} 1 ${PROJECT_VERSION} "${summary}" ${ARGN}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/manpage ${ARGN}
    COMMENT "Manual page ${name}(1)" VERBATIM)
  set(counsel_manpages ${counsel_manpages} ${page} PARENT_SCOPE)
endfunction()

configure_file(${counsel_debian}/changelog ${counsel_package_build}/changelog @ONLY)
set(counsel_changelog ${counsel_package_build}/changelog.gz)
add_custom_command(OUTPUT ${counsel_changelog}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" gzip ${counsel_package_build}/changelog ${counsel_changelog}
  DEPENDS ${counsel_package_build}/changelog VERBATIM)

# The office tools are installed with the package's prefix on their names: /usr/bin is shared
# with every other program of the PC, and "upgrade" or "backup" alone would say nothing there.
# The scripts among them; the others are programs on the database layer (src/office), installed
# under the same names.
set(counsel_office_scripts create-admin cluster)
set(counsel_office_programs load-round upgrade backup restore)
set(counsel_office_tools ${counsel_office_scripts} ${counsel_office_programs})
set(counsel_tool_summary_load-round "load a counselling round from the office's CSV files")
set(counsel_tool_summary_create-admin "create the first administrator of a new installation")
set(counsel_tool_summary_upgrade "bring a counselling database up to the current table layout")
set(counsel_tool_summary_backup "take a consistent copy of the counselling database")
set(counsel_tool_summary_restore "load a backup copy, or this release's tables, into an empty counselling database")
set(counsel_tool_summary_cluster "run a private three-node database cluster on loopback for trials")
foreach(tool IN LISTS counsel_office_scripts)
  # The page is made through a link with the installed name, which the tool's help shows.
  set(link ${counsel_package_build}/bin/counsel-${tool})
  file(MAKE_DIRECTORY ${counsel_package_build}/bin)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/scripts/${tool} ${link} SYMBOLIC)
  counsel_manpage(counsel-${tool} "${counsel_tool_summary_${tool}}" ${link})
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/${tool} DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME counsel-${tool} COMPONENT office)
endforeach()
foreach(tool IN LISTS counsel_office_programs)
  counsel_manpage(counsel-${tool} "${counsel_tool_summary_${tool}}" $<TARGET_FILE:counsel-${tool}>)
  install(TARGETS counsel-${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT office)
endforeach()
counsel_manpage(counsel "admission counselling client" $<TARGET_FILE:counsel>)
counsel_manpage(counsel-hall "read-only web pages of the hall boards and the candidates' queue"
                $<TARGET_FILE:counsel-hall>)
add_custom_target(counsel-package-files ALL DEPENDS ${counsel_manpages} ${counsel_changelog})
add_dependencies(counsel-package-files counsel)
add_dependencies(counsel-package-files counsel-hall)
foreach(tool IN LISTS counsel_office_programs)
  add_dependencies(counsel-package-files counsel-${tool})
endforeach()

# counsel: one terminal, or a hall PC.
install(TARGETS counsel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${counsel_package_build}/man/counsel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${counsel_dist}/counsel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${counsel_dist}/counsel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT client)
# Not under /etc/xdg/autostart: a terminal must not start a board; the office copies it on a hall PC.
install(FILES ${counsel_dist}/counsel-board.desktop DESTINATION ${counsel_share} COMPONENT client)
# The template holds no password; postinst gives it root:counsel 0640 through dpkg-statoverride,
# which every later unpack keeps.
install(FILES ${counsel_dist}/counsel.ini DESTINATION /etc/counsel COMPONENT client)

# counsel-office: the IT office's PC.
install(FILES ${PROJECT_SOURCE_DIR}/db/schema.sql ${PROJECT_SOURCE_DIR}/db/upgrade.sql
        DESTINATION ${counsel_share}/db COMPONENT office)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/lib/mariadb.sh DESTINATION ${counsel_share}/lib COMPONENT office)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/db/example-round/ DESTINATION ${counsel_share}/example-round
        COMPONENT office FILES_MATCHING PATTERN "*.csv")
# The office's manuals travel with its tools: installing, operating, the round's files and the hall.
install(FILES ${PROJECT_SOURCE_DIR}/docs/install.md ${PROJECT_SOURCE_DIR}/docs/operating.md
        ${PROJECT_SOURCE_DIR}/docs/round-files.md ${PROJECT_SOURCE_DIR}/docs/hall.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/counsel-office COMPONENT office)
foreach(tool IN LISTS counsel_office_tools)
  install(FILES ${counsel_package_build}/man/counsel-${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT office)
endforeach()

set(counsel_components client office)
set(counsel_package_client counsel)
set(counsel_package_office counsel-office)

# counsel-hall: the read-only web service of the hall, run by systemd as its own account.
install(TARGETS counsel-hall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hall)
install(FILES ${counsel_package_build}/man/counsel-hall.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT hall)
# Debian 12's systemd reads packaged units from /lib/systemd/system.
install(FILES ${counsel_dist}/counsel-hall.service DESTINATION /lib/systemd/system COMPONENT hall)
install(FILES ${counsel_dist}/hall.ini DESTINATION /etc/counsel COMPONENT hall)
install(FILES ${PROJECT_SOURCE_DIR}/docs/hall.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/counsel-hall
        COMPONENT hall)
list(APPEND counsel_components hall)
set(counsel_package_hall counsel-hall)

foreach(component IN LISTS counsel_components)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${counsel_package_${component}})
  install(FILES ${counsel_debian}/copyright DESTINATION ${docdir} COMPONENT ${component})
  install(FILES ${counsel_changelog} DESTINATION ${docdir} COMPONENT ${component})
  if(EXISTS ${counsel_debian}/${component}/lintian-overrides)
    install(FILES ${counsel_debian}/${component}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${counsel_package_${component}} COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME counsel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Counselling IT office")
set(CPACK_PACKAGE_CONTACT "${COUNSEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${counsel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COUNSEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${COUNSEL_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME counsel)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION education)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
# Beside the libraries it links (found by dpkg-shlibdeps): the metric twins of the documents'
# fonts and the fonts of the Indian scripts candidates' names are written in, the TLS library
# the toolkit loads at run time, the opener of saved reports, and addgroup for the operators'
# group.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
  "fonts-crosextra-carlito, fonts-liberation, fonts-lohit-deva, fonts-lohit-beng-bengali, fonts-lohit-guru, fonts-lohit-gujr, fonts-lohit-orya, fonts-lohit-taml, fonts-lohit-telu, fonts-lohit-knda, fonts-lohit-mlym, libssl3, xdg-utils, adduser")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "cups-client")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "admission counselling client for the counters
The desktop client of the in-person admission counselling of the KESTO entrance
test: registration, document verification, seat allotment in rank order, fees
with receipts, admission letters, cancellation, hall boards, candidate details
and reports. Every terminal works on one shared MariaDB database (or a Galera
cluster) named in /etc/counsel/counsel.ini; this package holds no database
server.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA
  ${counsel_debian}/client/conffiles ${counsel_debian}/client/postinst ${counsel_debian}/client/postrm)

set(CPACK_DEBIAN_OFFICE_PACKAGE_NAME counsel-office)
set(CPACK_DEBIAN_OFFICE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_OFFICE_PACKAGE_SHLIBDEPS ON)
# create-admin has the client store the password hash; the round's load, the upgrade, the backup
# and the restore are programs of their own on the client's database layer (the libraries they
# link are found by dpkg-shlibdeps), and drive no MariaDB client program.
set(CPACK_DEBIAN_OFFICE_PACKAGE_DEPENDS "counsel (= ${PROJECT_VERSION})")
# Only the trial cluster (counsel-cluster) runs servers, on this PC's loopback, and makes their
# certificates.
set(CPACK_DEBIAN_OFFICE_PACKAGE_SUGGESTS "mariadb-server, mariadb-client, galera-4, rsync, socat, iproute2, openssl")
set(CPACK_DEBIAN_OFFICE_DESCRIPTION "admission counselling tools for the IT office
The IT office's side of the KESTO admission counselling: the database's
tables (schema.sql) and their upgrade, the loader of a round's CSV files
(counsel-load-round), the first administrator (counsel-create-admin), the
upgrade (counsel-upgrade), a consistent backup (counsel-backup) and its
restore (counsel-restore), and a trial three-node cluster (counsel-cluster).
It needs no MariaDB client program and no server.")

set(CPACK_DEBIAN_HALL_PACKAGE_NAME counsel-hall)
set(CPACK_DEBIAN_HALL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_HALL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_HALL_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_HALL_DESCRIPTION "read-only web service of the counselling hall
The hall's web pages of the KESTO admission counselling boards, read with a
SELECT-only account from the shared database. It runs under systemd as its
own account counsel-hall, with its settings in /etc/counsel/hall.ini, and
listens on loopback unless told otherwise.")
set(CPACK_DEBIAN_HALL_PACKAGE_CONTROL_EXTRA
  ${counsel_debian}/hall/conffiles ${counsel_debian}/hall/postinst ${counsel_debian}/hall/prerm
  ${counsel_debian}/hall/postrm)

include(CPack)
