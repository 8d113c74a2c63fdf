# What `cmake --install` puts under the prefix, in the folders of
# GNUInstallDirs: the programs, the runtime library with its headers and
# pkg-config file, the manual pages, the shell completions, the documentation
# and the licence. A build of a type without "Debug" in its name installs
# stripped binaries; their symbols are kept apart, in <build>/debug, and go
# to <libdir>/debug only with `cmake --install BUILD --component debug`.

# Manual pages: "NAME.SECTION" made by scdoc from docs/man/NAME.SECTION.scd
# (in the build folder, for `man -l`), installed compressed as man expects
# them of a system's pages.
set(QUILLMAR_MAN_PAGES
  quillmar.1
  notesctl.1
  quillmar-report.1
)
# Shell completions: "COMMAND=SOURCE", installed as COMMAND for bash. One
# file serves all three, so that they read database names alike.
set(QUILLMAR_BASH_COMPLETIONS
  quillmar=tools/completion/quillmar.bash
  notesctl=tools/completion/quillmar.bash
  quillmar-report=tools/completion/quillmar.bash
)

find_program(SCDOC scdoc REQUIRED)
set(man_outputs)
# They are made in <build>/man/manSECTION, where man finds them for a build
# folder on the PATH (man-db looks in DIR/man for every DIR of the PATH).
foreach(page IN LISTS QUILLMAR_MAN_PAGES)
  string(REGEX REPLACE "^.*[.]" "" section "${page}")
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}.scd")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/man/man${section}/${page}")
  # Installed compressed, as Debian wants; kept apart so that man, reading
  # <build>/man, finds each page once.
  set(packed "${CMAKE_CURRENT_BINARY_DIR}/man-packed/${page}.gz")
  add_custom_command(
    OUTPUT "${output}" "${packed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man/man${section}"
            "${CMAKE_CURRENT_BINARY_DIR}/man-packed"
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" "${SCDOC}" "${source}" "${output}"
    COMMAND sh -c "gzip -9 -n < \"$0\" > \"$1\"" "${output}" "${packed}"
    DEPENDS "${source}"
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND man_outputs "${output}" "${packed}")
  install(FILES "${packed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT programs)
endforeach()
add_custom_target(man ALL DEPENDS ${man_outputs})

foreach(entry IN LISTS QUILLMAR_BASH_COMPLETIONS)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 command)
  list(GET parts 1 source)
  install(FILES "${source}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME "${command}" COMPONENT programs)
endforeach()

# Stripped unless the build is a debugging one; `cmake --install --strip`
# strips any build. quillmar_keep_debug_symbols(TARGET) keeps the symbols of
# a program or library apart, for the programs of other folders too, where
# the build makes any: RelWithDebInfo does (-g), Release and MinSizeRel do
# not, unless flags of one's own ask for them.
set(QUILLMAR_KEEP_DEBUG_SYMBOLS OFF)
if(NOT CMAKE_BUILD_TYPE MATCHES "Debug" AND NOT QUILLMAR_SANITIZE AND NOT QUILLMAR_TSAN)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)" ALL_COMPONENTS)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  # The last -g option of the compile line decides, as for the compiler.
  string(REGEX MATCHALL "(^| )-g[^ ]*" debug_options
         " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  list(POP_BACK debug_options last_debug_option)
  find_program(OBJCOPY objcopy)
  if(OBJCOPY AND last_debug_option AND NOT last_debug_option MATCHES "-g0$")
    set(QUILLMAR_KEEP_DEBUG_SYMBOLS ON)
  endif()
endif()
function(quillmar_keep_debug_symbols target)
  if(QUILLMAR_KEEP_DEBUG_SYMBOLS)
    set(symbols "${PROJECT_BINARY_DIR}/debug/$<TARGET_FILE_NAME:${target}>.debug")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/debug"
      COMMAND "${OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "${symbols}"
      VERBATIM)
    install(FILES "${symbols}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/debug"
            COMPONENT debug EXCLUDE_FROM_ALL)
  endif()
endfunction()
foreach(target quillmar notesctl notesrt)
  quillmar_keep_debug_symbols(${target})
endforeach()

# Three components, each a Debian package of its own (cmake/package.cmake):
# "programs" the three programs with their pages, completions and
# documentation; "runtime" the shared library under its soname; "development"
# what building against it takes: the headers, the unversioned link and the
# pkg-config file.
set(QUILLMAR_COMPONENTS programs runtime development)
set(QUILLMAR_PACKAGE_programs quillmar)
set(QUILLMAR_PACKAGE_runtime "libnotesrt${PROJECT_VERSION_MAJOR}")
set(QUILLMAR_PACKAGE_development libnotesrt-dev)
install(TARGETS quillmar notesctl RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT programs)
install(TARGETS notesrt LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES notesapi/notesapi.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/notesapi" COMPONENT development)
install(FILES notesrt/admin.h notesrt/status.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/notesrt"
        COMPONENT development)

# The pkg-config file names its folders relative to where it lies, so that it
# holds for any prefix and any DESTDIR.
set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH QUILLMAR_PC_TO_PREFIX "/${pkgconfig_dir}" "/")
string(REGEX REPLACE "/$" "" QUILLMAR_PC_TO_PREFIX "${QUILLMAR_PC_TO_PREFIX}")
configure_file(cmake/notesrt.pc.in "${CMAKE_CURRENT_BINARY_DIR}/notesrt.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/notesrt.pc" DESTINATION "${pkgconfig_dir}" COMPONENT development)

set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/quillmar")
install(FILES README.md LICENSE DESTINATION "${doc_dir}" COMPONENT programs)

# The licence once more in Debian's machine-readable form (copyright), and
# the releases as Debian's changelog (cmake/debian/changelog), compressed: the
# documentation folder of each package (share/doc/PACKAGE) holds both. The changelog's
# entries are signed by the package's contact.
set(QUILLMAR_CONTACT "The Quillmar developers <quillmar@quillmar.example>")
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
set(QUILLMAR_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence_body "${licence}")
string(REGEX REPLACE "\n$" "" licence_body "${licence_body}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REGEX REPLACE "\n" "\n " licence_body "${licence_body}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n\n"
     "Files: *\nCopyright: ${QUILLMAR_COPYRIGHT_HOLDER}\nLicense: Expat\n ${licence_body}\n")
file(STRINGS cmake/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${changelog_head}\", not with version ${PROJECT_VERSION}")
endif()
configure_file(cmake/debian/changelog "${CMAKE_CURRENT_BINARY_DIR}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  COMMAND gzip -9 -n -f -k "${CMAKE_CURRENT_BINARY_DIR}/changelog"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog"
  COMMENT "Compressed changelog"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
foreach(component IN LISTS QUILLMAR_COMPONENTS)
  set(package "${QUILLMAR_PACKAGE_${component}}")
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endforeach()
install(DIRECTORY docs/ DESTINATION "${doc_dir}/docs" COMPONENT programs PATTERN "man" EXCLUDE)
