# The Debian package: `cpack -G DEB` in a build directory (or
# scripts/package.sh) makes zindelo_<version>_amd64.deb, everything under
# /usr, its Depends taken from the binaries by dpkg-shlibdeps.  The test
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
# A shlibs file for packages built against the library, and the loader
# cache updated by dpkg's ldconfig trigger rather than by scripts.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_STRIP_FILES ON)
include(CPack)
