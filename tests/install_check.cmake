# Installs the build into a scratch prefix and checks that the program and its
# manual page land where users look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(installed bin/ddm2it share/man/man1/ddm2it.1)
    if(NOT EXISTS "${PREFIX}/${installed}")
        message(FATAL_ERROR "missing after install: ${installed}")
    endif()
endforeach()
