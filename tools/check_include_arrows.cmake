# Run as `cmake -DSOURCE_DIR=src -P check_include_arrows.cmake`.
# Fails when a folder of the sources includes a header of a folder it must not
# know: the core (what turns bytes into bytes, and also compiles to
# WebAssembly) knows neither the system side nor any front end, the library's
# interface sits on the core alone, the system side serves the command line
# without knowing it, and the command line reaches the core only through the
# library's interface. Each rule is a folder and the folders below it that
# it may not include from.
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(core common input listing convert writer midi wave_export)
set(rules "")
foreach(folder IN LISTS core)
    list(APPEND rules "${folder}:system,cli,web,library")
endforeach()
list(APPEND rules "library:system,cli,web" "system:cli,web,library"
                  "cli:input,convert,writer,midi,wave_export,listing")

set(found "")
foreach(rule IN LISTS rules)
    string(REPLACE ":" ";" rule "${rule}")
    list(GET rule 0 folder)
    list(GET rule 1 forbidden)
    string(REPLACE "," "|" forbidden "${forbidden}")
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})/")
        foreach(line IN LISTS lines)
            file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
            string(APPEND found "\n  ${name}: ${line}")
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "These includes point against the sources' layering:${found}")
endif()
