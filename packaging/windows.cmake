# The Windows program's resources and its release archive (cmake --workflow
# --preset windows): ddm2it-VERSION-windows-x64.zip, holding a folder of that
# name with ddm2it.exe, README.txt (for Windows users, with CR LF line ends),
# LICENSE.txt and the examples, so that README.txt's first command runs in the
# unpacked folder, and the library: ddm2it.dll, lib/libddm2it.dll.a and
# include/ddm2it/ddm2it.h (installed by cmake/Library.cmake). Included from the top CMakeLists.txt when the build
# targets Windows.

# The icon, the application manifest and the version information, linked
# into ddm2it.exe (packaging/windows/ddm2it.rc.in).
enable_language(RC)
set(DDM2IT_WINDOWS_RESOURCES ${PROJECT_SOURCE_DIR}/packaging/windows)
set(DDM2IT_MANIFEST ${PROJECT_BINARY_DIR}/ddm2it.manifest)
configure_file(${DDM2IT_WINDOWS_RESOURCES}/ddm2it.manifest.in ${DDM2IT_MANIFEST} @ONLY)
configure_file(${DDM2IT_WINDOWS_RESOURCES}/ddm2it.rc.in ${PROJECT_BINARY_DIR}/ddm2it.rc @ONLY)
target_sources(ddm2it PRIVATE ${PROJECT_BINARY_DIR}/ddm2it.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/ddm2it.rc PROPERTIES
    OBJECT_DEPENDS "${DDM2IT_MANIFEST};${DDM2IT_WINDOWS_RESOURCES}/ddm2it.ico")

# README.txt and LICENSE.txt with Windows' line ends.
set(DDM2IT_ARCHIVE_TEXTS ${PROJECT_BINARY_DIR}/archive-texts)
configure_file(${DDM2IT_WINDOWS_RESOURCES}/README.txt ${DDM2IT_ARCHIVE_TEXTS}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${DDM2IT_ARCHIVE_TEXTS}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

install(TARGETS ddm2it RUNTIME DESTINATION .)
install(FILES ${DDM2IT_ARCHIVE_TEXTS}/README.txt ${DDM2IT_ARCHIVE_TEXTS}/LICENSE.txt DESTINATION .)
install(FILES examples/demo.mus examples/waves.wst DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ddm2it)
set(CPACK_PACKAGE_VENDOR "the ddm2it authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Dorvel's Digital Music songs into Impulse Tracker modules")
set(CPACK_PACKAGE_FILE_NAME ddm2it-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
