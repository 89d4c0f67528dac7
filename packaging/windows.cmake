# The Windows release archive (cmake --workflow --preset windows):
# ddm2it-VERSION-windows-x64.zip, holding a folder of that name with
# ddm2it.exe, the README and the licence. Included from the top
# CMakeLists.txt when the build targets Windows.
install(TARGETS ddm2it RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ddm2it)
set(CPACK_PACKAGE_VENDOR "the ddm2it authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Dorvel's Digital Music songs into Impulse Tracker modules")
set(CPACK_PACKAGE_FILE_NAME ddm2it-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
