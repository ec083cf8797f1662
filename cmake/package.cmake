# The Debian package: `cpack -G DEB` in a build directory (or
# scripts/package.sh) makes zindelo_<version>_amd64.deb, everything under
# /usr (the machine's modules in LIBDIR/zindelo/, a directory of the
# library's own), its Depends taken from the binaries by dpkg-shlibdeps
# (which follows libzindelo's RUNPATH to the modules).  The test
# program stays out: it plays crusher.flc from whatever directory it is
# started in, which is no command for /usr/bin.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zindelo)
set(CPACK_PACKAGE_VENDOR Zindelo)
# The maintainer, set at configure time (-DZ_MAINTAINER="Name <address>");
# by default whoever the source tree's git names as its author.
set(Z_MAINTAINER "" CACHE STRING "The Debian package's maintainer: Name <address> (default: git's user)")
set(z_maintainer "${Z_MAINTAINER}")
if(z_maintainer STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.name
                    OUTPUT_VARIABLE z_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.email
                    OUTPUT_VARIABLE z_mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT z_name STREQUAL "" AND NOT z_mail STREQUAL "")
      set(z_maintainer "${z_name} <${z_mail}>")
    endif()
  endif()
endif()
if(z_maintainer STREQUAL "")
  set(z_maintainer "Zindelo developers <zindelo@localhost>")
  message(STATUS "No maintainer for the Debian package (-DZ_MAINTAINER=\"Name <address>\"): ${z_maintainer}")
endif()
set(CPACK_PACKAGE_CONTACT "${z_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${z_maintainer}")
# The copyright file and the changelog (dated by the last commit, so a
# commit gives the same package; gzipped with -n, as Debian keeps them).
set(z_epoch "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE z_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(z_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT z_epoch STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${z_epoch}")
endif()
string(TIMESTAMP Z_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${z_saved_epoch}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FLIC animation player: the Zindelo library and zplay")
# Lines of the description under 80 columns, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Plays FLIC cel animations (.fli and .flc, 320x200 and 320x400, 8-bit
palette) exact to the pixel, in a window, in the terminal or as PNG files.
Holds libzindelo.so with its header, pkg-config file and CMake package, the
zplay player with its manual page, desktop entry, FLIC file type, thumbnailer
and icon, and three bundled animations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for packages built against the libraries: libzindelo and the
# exporter alone, not the machine's modules in their private directory,
# which nobody else links (CPack's own would list every soname in the
# package).  The loader cache is updated by dpkg's ldconfig trigger; the
# maintainer scripts given here are empty, as CPack would otherwise write
# ones that call ldconfig themselves.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${CMAKE_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python module's interpreter, for those who script it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_STRIP_FILES ON)
# What lintian (2.116, -I -E --pedantic) still says, and why it stays (the
# package test, tests/package/deb.sh, fails on an error and on a warning not
# named here):
# - link-to-shared-library-in-wrong-package, package-name-doesnt-match-sonames:
#   Debian would split libzindelo1, libzindelo-dev and zplay; this is one
#   package of library, header and player on purpose.
# - pkg-config-unavailable-for-cross-compilation: the build's LIBDIR is lib
#   (not the multiarch directory) unless it is configured with prefix /usr;
#   the package is for the machine it is built on.
# - maintainer-script-empty (postinst, postrm): CPack writes scripts that call
#   ldconfig unless the package brings its own; the trigger does that work.
# - no-symbols-control-file (info): the shlibs file holds; the exports are
#   fixed by the library's version script.
# - hardening-no-bindnow, hardening-no-fortify-functions,
#   binary-has-unneeded-section (info): the project's own compiler flags, not
#   dpkg-buildflags' (the sanitizer build does the checking).
# - exit-in-shared-library (experimental): the library ends the process only
#   on a signal that ends it anyway, and in the run time's report of a fatal
#   error.
include(CPack)
