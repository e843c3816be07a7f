# Read by cpack when it makes a package: a Debian package names a real maintainer.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR
    "The package needs a maintainer: configure with -DQUILLET_MAINTAINER=\"Name <address>\"")
endif()
