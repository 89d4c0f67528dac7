# The Debian packages (cmake --workflow --preset package), one for each
# install component:
#
#   ddm2it         the program, its manual page, the completions, and under
#                  /usr/share/doc/ddm2it the README and the examples
#   libddm2it1     the shared library, libddm2it.so.1
#   libddm2it-dev  the header, libddm2it.so, libddm2it.a, ddm2it.pc and the
#                  CMake package
#
# Each has the machine-readable copyright file and the changelog, compressed
# with gzip -9n as Debian policy has it (no name or time stamp inside, so the
# packages are the same from build to build), as is the manual page. Included
# from the top CMakeLists.txt when DDM2IT_DEBIAN_PACKAGE is on.
find_program(DDM2IT_GZIP gzip REQUIRED)

set(debian_dir ${PROJECT_BINARY_DIR}/debian)
add_custom_command(OUTPUT ${debian_dir}/ddm2it.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
    COMMAND ${DDM2IT_GZIP} -9n < ${PROJECT_SOURCE_DIR}/man/ddm2it.1 > ${debian_dir}/ddm2it.1.gz
    DEPENDS man/ddm2it.1 VERBATIM)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
    COMMAND ${DDM2IT_GZIP} -9n < ${PROJECT_SOURCE_DIR}/packaging/changelog > ${debian_dir}/changelog.gz
    DEPENDS packaging/changelog VERBATIM)
add_custom_target(ddm2it_debian_files ALL DEPENDS ${debian_dir}/ddm2it.1.gz ${debian_dir}/changelog.gz)

install(FILES ${debian_dir}/ddm2it.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ddm2it)
# The program's documentation: the README, and the examples it refers to.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/demo.mus examples/waves.wst DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/c/render.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/c)

set(DDM2IT_DEBIAN_PACKAGES program=ddm2it library=libddm2it1 development=libddm2it-dev)
foreach(entry IN LISTS DDM2IT_DEBIAN_PACKAGES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
    install(FILES packaging/copyright ${debian_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The shared library's symbols file, for dpkg-shlibdeps: every exported name
# of the ABI baseline, each with the version that brought it.
set(symbols ${debian_dir}/library/symbols)
file(STRINGS tests/library/abi/libddm2it.so.${DDM2IT_ABI_VERSION}.abi exported REGEX "^symbol ")
set(symbols_text "libddm2it.so.${DDM2IT_ABI_VERSION} libddm2it${DDM2IT_ABI_VERSION} #MINVER#\n")
foreach(line IN LISTS exported)
    string(REGEX REPLACE "^symbol [A-Za-z] " "" name "${line}")
    string(REPLACE "@@" "@" name "${name}")
    if(NOT name MATCHES "@")
        set(name "${name}@${name}")  # the version node itself
    endif()
    string(APPEND symbols_text " ${name} 1.0.0\n")
endforeach()
file(WRITE ${symbols} "${symbols_text}")
# The library's directory is one that ldconfig caches: the package
# activates its trigger, and its maintainer scripts (which CPack would
# otherwise make, to run ldconfig itself) do nothing.
file(WRITE ${debian_dir}/library/triggers "activate-noawait ldconfig\n")
foreach(script IN ITEMS postinst postrm)
    file(WRITE ${debian_dir}/library/${script} "#!/bin/sh\nset -e\n")
    file(CHMOD ${debian_dir}/library/${script} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${symbols} ${debian_dir}/library/triggers
                                               ${debian_dir}/library/postinst ${debian_dir}/library/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
install(FILES packaging/lintian-overrides-libddm2it1 DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME libddm2it1 COMPONENT library)
# shlibs as well as symbols: "libddm2it 1 libddm2it1 (>= VERSION)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ddm2it)
set(CPACK_PACKAGE_VENDOR "the ddm2it authors")
set(CPACK_PACKAGE_CONTACT "the ddm2it authors <authors@ddm2it.example>")
# Each package's description: its summary, then the extended description in
# lines of at most 80 characters.
set(what_it_does
    "It reads a song in Dorvel's Digital Music format with its waveset file"
    "and makes an Impulse Tracker module (.it) that plays in the players and"
    "trackers that read the format, and can also make the song a Standard MIDI"
    "File and the waves WAV files and a SoundFont bank.")
string(JOIN "\n" CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "convert Dorvel's Digital Music songs into Impulse Tracker modules"
    "ddm2it reads a song in Dorvel's Digital Music format with its waveset file"
    "and writes an Impulse Tracker module (.it) that plays in the players and"
    "trackers that read the format. It converts single songs or whole"
    "collections, lists a song's note events, and can also write the song as a"
    "Standard MIDI File and the waves as WAV files and a SoundFont bank.")
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "library converting Dorvel's Digital Music songs into Impulse Tracker modules"
    "libddm2it is the converter of ddm2it as a C library, for players, trackers"
    "and tools that embed it." ${what_it_does}
    "Everything happens in memory, and what it reads may be shared by threads."
    "This package holds the shared library.")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library converting Dorvel's Digital Music songs - development files"
    "libddm2it is the converter of ddm2it as a C library, for players, trackers"
    "and tools that embed it." ${what_it_does}
    "This package holds the header, the static library and the files that"
    "pkg-config and CMake find the library with.")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libddm2it${DDM2IT_ABI_VERSION} (= ${PROJECT_VERSION})")
# The shared libraries each package needs, if any (an optimised program that
# links statically needs none), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
