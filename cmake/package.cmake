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
set(CPACK_PACKAGE_CONTACT "Zindelo developers <zindelo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FLIC animation player: the Zindelo library and zplay")
# Lines of the description under 80 columns, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Plays FLIC cel animations (.fli and .flc, 320x200 and 320x400, 8-bit
palette) exact to the pixel, in a window, in the terminal or as PNG files.
Holds libzindelo.so with its header, pkg-config file and CMake package, the
zplay player with its manual page, and three bundled animations.")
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
# What lintian (2.116, -I -E --pedantic) still says, and why it stays:
# - bogus-mail-host: the project has no public address; a made-up one would
#   be worse than one that plainly goes nowhere.
# - no-copyright-file, no-changelog: the project states no licence, and a
#   copyright file must name one; its history is kept in git, not in a
#   Debian changelog.  Both are for the project's owners to write.
# - link-to-shared-library-in-wrong-package, package-name-doesnt-match-sonames:
#   Debian would split libzindelo1, libzindelo-dev and zplay; this is one
#   package of library, header and player on purpose.
# - pkg-config-unavailable-for-cross-compilation: the build's LIBDIR is lib
#   (not the multiarch directory) unless it is configured with prefix /usr;
#   the package is for the machine it is built on.
# - maintainer-script-empty (postinst, postrm): CPack writes scripts that call
#   ldconfig unless the package brings its own; the trigger does that work.
# - no-symbols-control-file: the shlibs file holds; the exports are fixed
#   by the library's version script.
# - hardening-no-bindnow, hardening-no-fortify-functions,
#   binary-has-unneeded-section: the project's own compiler flags, not
#   dpkg-buildflags' (the sanitizer build does the checking).
# - exit-in-shared-library: the library ends the process only on a signal
#   that ends it anyway, and in the run time's report of a fatal error.
include(CPack)
