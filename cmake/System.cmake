# The system side of the program (src/system/): the POSIX one, or the
# Windows one when the build targets Windows. What the POSIX side uses beyond
# POSIX is looked for here, so that it builds where some of it is missing.
#
# Sets DDM2IT_SYSTEM (posix or windows), DDM2IT_SYSTEM_SOURCES (for the
# command line's library), DDM2IT_SYSTEM_MEMORY_SOURCE (for the core),
# DDM2IT_SYSTEM_DEFINITIONS and DDM2IT_SYSTEM_LIBRARIES.

if(WIN32)
    set(DDM2IT_SYSTEM windows)
else()
    set(DDM2IT_SYSTEM posix)
endif()

file(GLOB DDM2IT_SYSTEM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/system/${DDM2IT_SYSTEM}/*.cpp)
set(DDM2IT_SYSTEM_MEMORY_SOURCE ${PROJECT_SOURCE_DIR}/src/system/${DDM2IT_SYSTEM}/memory.cpp)
list(REMOVE_ITEM DDM2IT_SYSTEM_SOURCES ${DDM2IT_SYSTEM_MEMORY_SOURCE})
set(DDM2IT_SYSTEM_DEFINITIONS "")
set(DDM2IT_SYSTEM_LIBRARIES "")

if(DDM2IT_SYSTEM STREQUAL "posix")
    include(CheckCXXSymbolExists)
    set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
    check_cxx_symbol_exists(O_TMPFILE fcntl.h DDM2IT_HAVE_O_TMPFILE)
    check_cxx_symbol_exists(O_PATH fcntl.h DDM2IT_HAVE_O_PATH)
    check_cxx_symbol_exists(AT_EMPTY_PATH fcntl.h DDM2IT_HAVE_AT_EMPTY_PATH)
    check_cxx_symbol_exists(sync_file_range fcntl.h DDM2IT_HAVE_SYNC_FILE_RANGE)
    check_cxx_symbol_exists(mallopt malloc.h DDM2IT_HAVE_MALLOPT)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    foreach(found IN ITEMS O_TMPFILE O_PATH AT_EMPTY_PATH SYNC_FILE_RANGE MALLOPT)
        if(DDM2IT_HAVE_${found})
            list(APPEND DDM2IT_SYSTEM_DEFINITIONS DDM2IT_HAVE_${found}=1)
        else()
            list(APPEND DDM2IT_SYSTEM_DEFINITIONS DDM2IT_HAVE_${found}=0)
        endif()
    endforeach()
else()
    # Wide-character file names; the console and the shell's command line.
    list(APPEND DDM2IT_SYSTEM_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
    list(APPEND DDM2IT_SYSTEM_LIBRARIES shell32)
endif()
