# cmake -DOBJECT=FILE -DREADELF=... -DOBJCOPY=... -P localize_hidden.cmake
#
# Makes local every name that OBJECT defines as a global, hidden symbol: what
# the library's own code defines for itself. Weak hidden symbols (the copies
# of inline functions and templates, in COMDAT groups shared with other
# objects, such as the standard library's) stay as they are: the linker keeps
# one copy of such a group for all, so that copy must stay visible to them.
execute_process(COMMAND ${READELF} -sW ${OBJECT} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf failed on ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name, with a section number as Ndx.
    if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +GLOBAL +HIDDEN +[0-9]+ ([^ ]+)$")
        string(APPEND names "${CMAKE_MATCH_1}\n")
    endif()
endforeach()
file(WRITE ${OBJECT}.local "${names}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OBJECT}.local ${OBJECT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objcopy failed on ${OBJECT}")
endif()
