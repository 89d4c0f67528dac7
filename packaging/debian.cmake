# The Debian package (cmake --workflow --preset package): the program, its
# manual page and changelog compressed with gzip -9n as Debian policy has them
# (no name or time stamp inside, so the package is the same from build to
# build), the completions, and the machine-readable copyright file. Included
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
install(FILES packaging/copyright ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ddm2it)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ddm2it)
set(CPACK_PACKAGE_VENDOR "the ddm2it authors")
set(CPACK_PACKAGE_CONTACT "the ddm2it authors <authors@ddm2it.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Dorvel's Digital Music songs into Impulse Tracker modules")
# The extended description, in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "ddm2it reads a song in Dorvel's Digital Music format with its waveset file"
    "and writes an Impulse Tracker module (.it) that plays in the players and"
    "trackers that read the format. It converts single songs or whole"
    "collections, lists a song's note events, and can also write the song as a"
    "Standard MIDI File and the waves as WAV files and a SoundFont bank.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program needs, if any (an optimised build that
# links statically needs none), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
