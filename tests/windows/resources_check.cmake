# Reads the Windows program's resources back: the version information
# (windres decompiles it), the application manifest and the icon.
#   cmake -DWINDRES=... -DPROGRAM=... -DVERSION=1.2.3 -P resources_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${WINDRES}" -i "${PROGRAM}" -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${WINDRES} -i ${PROGRAM} failed: ${result}")
endif()
string(REPLACE "." ", " numbers "${VERSION}")
set(wanted
    "FILEVERSION ${numbers}, 0"
    "PRODUCTVERSION ${numbers}, 0"
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"CompanyName\", \"the ddm2it authors\""
    "VALUE \"FileDescription\", \"Dorvel's Digital Music to Impulse Tracker converter\""
    "VALUE \"OriginalFilename\", \"ddm2it.exe\""
    "1 14 /* RT_GROUP_ICON */"
    "1 24 /* RT_MANIFEST */")
foreach(line IN LISTS wanted)
    string(FIND "${resources}" "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${PROGRAM}'s resources lack: ${line}")
    endif()
endforeach()
# The icon's four sizes: 256 (written 0), 48, 32 and 16 pixels.
foreach(size IN ITEMS 000 060 040 020)
    string(FIND "${resources}" "\"\\${size}\\${size}\\000\\000\", 1, 32" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${PROGRAM}'s icon lacks the size written \\${size}")
    endif()
endforeach()
# The manifest is UTF-8 text within the file.
file(STRINGS "${PROGRAM}" manifest REGEX "requestedExecutionLevel|longPathAware|activeCodePage|supportedOS")
set(wanted
    "level=\"asInvoker\""
    ">true</longPathAware>"
    ">UTF-8</activeCodePage>"
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}")
foreach(text IN LISTS wanted)
    string(FIND "${manifest}" "${text}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${PROGRAM}'s manifest lacks: ${text}")
    endif()
endforeach()
message(STATUS "version ${VERSION}, icon and manifest in ${PROGRAM}")
