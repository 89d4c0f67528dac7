# Cross-building the Windows program (x86-64) with Debian's MinGW-w64
# toolchain, the flavour with POSIX threads (std::thread, std::jthread). Every
# program is linked statically, as is the library's DLL (cmake/Library.cmake):
# it needs no DLL beyond Windows' own. The tests
# run under Wine (cmake/wine-run.sh), in a Wine prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DDM2IT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DDM2IT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DDM2IT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DDM2IT_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DDM2IT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
