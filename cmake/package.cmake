# The Debian package: `cmake --build BUILD --target package` makes
# quillmar_VERSION_ARCH.deb in the build folder from the default install
# components, stripped, under /usr. dpkg-shlibdeps works out what the binaries
# need (libc, libstdc++, SQLite); the runtime library travels in the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "The Quillmar developers")
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "quillmar walks a server's log database and tallies which client release\n"
    "levels opened sessions and which clients used each; notesctl administers the\n"
    "runtime it runs on (installations, databases, tasks, the event log);\n"
    "quillmar-report shows the adoption of release levels over the stored\n"
    "tallies, also as a web page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The library's place in the linker cache comes from dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
include(CPack)
