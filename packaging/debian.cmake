# The Debian package: `cpack -G DEB` in a build directory (./dev package) makes
# brondex_<version>_<arch>.deb from the install rules, with the binary stripped and its
# dependencies worked out from the binary by dpkg-shlibdeps.
set(BRONDEX_MAINTAINER "The brondex makers <brondex-makers@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brondex)
set(CPACK_PACKAGE_VENDOR "The brondex makers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "brondex is an interactive program for a text terminal. It cuts one file into\n\
numbered piece files (file.zip gives file.001, file.002, ... and a two-line\n\
manifest file.ini), or joins such pieces back into the file, byte for byte.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Directories 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRONDEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
