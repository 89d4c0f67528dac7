# Installs the build into a scratch prefix and checks that the program, its
# manual page, its shell completions and the library (shared and static, its
# header, ddm2it.pc and the CMake package) land where users, shells,
# pkg-config and CMake look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(installed bin/ddm2it share/man/man1/ddm2it.1 share/bash-completion/completions/ddm2it
                  share/zsh/vendor-completions/_ddm2it include/ddm2it/ddm2it.h)
    if(NOT EXISTS "${PREFIX}/${installed}")
        message(FATAL_ERROR "missing after install: ${installed}")
    endif()
endforeach()
file(GLOB_RECURSE pc_files "${PREFIX}/*/ddm2it.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
    message(FATAL_ERROR "ddm2it.pc installed ${pc_count} times")
endif()
get_filename_component(libdir "${pc_files}" DIRECTORY)
get_filename_component(libdir "${libdir}" DIRECTORY)
foreach(installed libddm2it.so.1 libddm2it.so libddm2it.a cmake/ddm2it/ddm2itConfig.cmake
                  cmake/ddm2it/ddm2itConfigVersion.cmake cmake/ddm2it/ddm2itTargets.cmake)
    if(NOT EXISTS "${libdir}/${installed}")
        message(FATAL_ERROR "missing after install: ${libdir}/${installed}")
    endif()
endforeach()
# bash-completion loads share/bash-completion/completions/NAME for the command
# NAME, which must then be completed by the file.
file(STRINGS "${PREFIX}/share/bash-completion/completions/ddm2it" registers REGEX "complete -F [_a-z0-9]+ ddm2it$")
if(NOT registers)
    message(FATAL_ERROR "the bash completion does not register itself for ddm2it")
endif()
# zsh's compinit takes a file of its function path whose first line is
# "#compdef NAME" as the completion of NAME.
file(STRINGS "${PREFIX}/share/zsh/vendor-completions/_ddm2it" first_line LIMIT_COUNT 1)
if(NOT first_line STREQUAL "#compdef ddm2it")
    message(FATAL_ERROR "the zsh completion begins with \"${first_line}\", not \"#compdef ddm2it\"")
endif()
