# Installation of the manual page, the bash completion and the package's documents, and the
# Debian package built by CPack.
include(GNUInstallDirs)

# The newest schema version built into the program: the largest version among the
# PostgreSQL up files (both dialects carry the same versions; the build refuses others).
file(GLOB KOVRIN_UP_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/migrate/migrate/sql/postgres/*.up.sql)
set(KOVRIN_SCHEMA_VERSION 0)
foreach(up_file ${KOVRIN_UP_FILES})
  get_filename_component(up_name ${up_file} NAME)
  if(up_name MATCHES "^0*([0-9]+)_")
    if(CMAKE_MATCH_1 GREATER KOVRIN_SCHEMA_VERSION)
      set(KOVRIN_SCHEMA_VERSION ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()

# The manual page as installed: its header names the program's version and the newest
# schema version as this build has them, whatever the source file's header says. man shows
# that text at the left of the page's last line, with the date in the middle: kept short, it
# stays whole on an 80-column terminal.
set(KOVRIN_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/kovrin-migrate.1)
set(KOVRIN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/kovrin-migrate.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVRIN_MAN_SOURCE})
file(READ ${KOVRIN_MAN_SOURCE} KOVRIN_MAN_TEXT)
string(REGEX REPLACE "\n\\.TH [^\n]*" "" KOVRIN_MAN_BODY "\n${KOVRIN_MAN_TEXT}")
string(REGEX REPLACE "^\n" "" KOVRIN_MAN_BODY "${KOVRIN_MAN_BODY}")
file(WRITE ${KOVRIN_MAN_PAGE}
     ".TH KOVRIN-MIGRATE 1 \"2026\" \"kovrin-migrate ${PROJECT_VERSION}, schema ${KOVRIN_SCHEMA_VERSION}\" \"User Commands\"\n${KOVRIN_MAN_BODY}")

# Debian keeps manual pages compressed; -n keeps the archive free of time stamps.
set(KOVRIN_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/man/kovrin-migrate.1.gz)
add_custom_command(
  OUTPUT ${KOVRIN_MAN_PAGE_GZ}
  COMMAND gzip -9nc ${KOVRIN_MAN_PAGE} > ${KOVRIN_MAN_PAGE_GZ}
  DEPENDS ${KOVRIN_MAN_PAGE}
  COMMENT "Compressing the manual page")
add_custom_target(kovrin_man_page ALL DEPENDS ${KOVRIN_MAN_PAGE_GZ})
install(FILES ${KOVRIN_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completion of commands, flags and flag values in bash, where bash-completion looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/kovrin-migrate
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The package's documents as Debian wants them in /usr/share/doc/kovrin-migrate: the copyright
# file, and the changelog compressed. The changelog's newest entry is this version's.
set(KOVRIN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVRIN_CHANGELOG})
file(STRINGS ${KOVRIN_CHANGELOG} KOVRIN_CHANGELOG_NEWEST LIMIT_COUNT 1)
string(REPLACE "." "\\." KOVRIN_VERSION_PATTERN "${PROJECT_VERSION}")
if(NOT KOVRIN_CHANGELOG_NEWEST MATCHES "^kovrin-migrate \\(${KOVRIN_VERSION_PATTERN}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: its newest entry \"${KOVRIN_CHANGELOG_NEWEST}\" is not "
                      "version ${PROJECT_VERSION}: add an entry for the version")
endif()
set(KOVRIN_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${KOVRIN_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${KOVRIN_CHANGELOG} > ${KOVRIN_CHANGELOG_GZ}
  DEPENDS ${KOVRIN_CHANGELOG}
  COMMENT "Compressing the changelog")
add_custom_target(kovrin_changelog ALL DEPENDS ${KOVRIN_CHANGELOG_GZ})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${KOVRIN_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Packaging takes what the build made; it does not build everything first. So a package can
# be made while an unrelated target (a test) does not build, and the packaging test never
# relinks the test programs that run beside it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovrin-migrate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kovrin maintainers <maintainers@kovrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "schema migration tool of the Kovrin backend")
# Lines shorter than 80 characters, as Debian asks.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "kovrin-migrate creates, upgrades, rolls back, inspects and wipes the\n"
       "relational schema of the Kovrin backend on PostgreSQL or MySQL (MariaDB).\n"
       "The whole schema history is built into the program,\n"
       "up to schema version ${KOVRIN_SCHEMA_VERSION}.")
# Also as a field of its own, for tools that read the package's metadata.
set(CPACK_DEBIAN_PACKAGE_PROVIDES "kovrin-schema (= ${KOVRIN_SCHEMA_VERSION})")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The runtime libraries, with versions, from the binary itself; the list below is
# what that yields on Debian 12 and stands in when dpkg-shlibdeps is missing.
find_program(KOVRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KOVRIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libpq5, libmariadb3, zlib1g, libssl3")
endif()
include(CPack)

if(KOVRIN_BUILD_TESTS)
  add_test(NAME packaging.bash_completion_offers_the_usage_words
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/bash_completion_test.sh $<TARGET_FILE:kovrin-migrate>
                   ${PROJECT_SOURCE_DIR}/packaging/bash-completion/kovrin-migrate)
  set_tests_properties(packaging.bash_completion_offers_the_usage_words PROPERTIES LABELS packaging TIMEOUT 60)
  kovrin_with_servers(with servers)
  add_test(NAME packaging.deb_package_installs_and_runs
           COMMAND ${with} ${PROJECT_SOURCE_DIR}/tests/packaging/deb_package_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging.deb_package_installs_and_runs PROPERTIES LABELS packaging SKIP_RETURN_CODE 77
                       TIMEOUT 300 FIXTURES_REQUIRED servers)
endif()
