# The Debian packages: `cmake --build BUILD --target package` makes, in the
# build folder, one package of each install component (cmake/install.cmake),
# stripped, under /usr:
#   quillmar_VERSION_ARCH.deb       the three programs, their pages,
#                                   completions and documentation;
#   libnotesrt1_VERSION_ARCH.deb    the runtime library in the multiarch folder;
#   libnotesrt-dev_VERSION_ARCH.deb its headers, link and pkg-config file.
# dpkg-shlibdeps works out what the binaries need of the system (libc,
# libstdc++, SQLite); the programs and the development files need the
# runtime library of their own build.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QUILLMAR_COMPONENTS})
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "The Quillmar developers")
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_CONTACT}")
# Each package's description begins with its own summary line; CPack puts
# a summary of its own before it unless it is left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(CONCAT CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "${PROJECT_DESCRIPTION}\n"
    "quillmar walks a server's log database and tallies which client release\n"
    "levels opened sessions and which clients used each; notesctl administers the\n"
    "runtime it runs on (installations, databases, tasks, the event log);\n"
    "quillmar-report shows the adoption of release levels over the stored\n"
    "tallies, also as a web page.")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Notes runtime that Quillmar runs on\n"
    "The shared library that quillmar, notesctl and quillmar-report run on:\n"
    "databases, views, queues, status lines and the event log of a Notes\n"
    "installation.")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Notes runtime that Quillmar runs on (development files)\n"
    "The headers, the link and the pkg-config file (notesrt) for building\n"
    "programs against the runtime library that quillmar, notesctl and\n"
    "quillmar-report run on.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
foreach(component IN LISTS QUILLMAR_COMPONENTS)
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${QUILLMAR_PACKAGE_${component}}")
endforeach()
# The programs and the development files need the library of the same
# build: Depends "libnotesrt1 (= VERSION)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the runtime library, which the programs' package does
# not hold, in the build folder; the Depends above name its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_CURRENT_BINARY_DIR}")
# Programs built against this version run on any later one of the same
# soname: shlibs says "libnotesrt 1 libnotesrt1 (>= VERSION)".
# Only the runtime package holds a shared library, so only it has a shlibs.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library's place in the linker cache comes from dpkg's ldconfig trigger.
# CPack would also write a postinst and a postrm that call ldconfig
# themselves, which Debian no longer wants; it leaves out any that the
# control files name, and names that are no file add nothing (CPack warns
# of each "missing file" as it makes the package).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers"
    "${CMAKE_CURRENT_BINARY_DIR}/no-maintainer-scripts/postinst"
    "${CMAKE_CURRENT_BINARY_DIR}/no-maintainer-scripts/postrm")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
include(CPack)
