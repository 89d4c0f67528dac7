# Installs the build into a scratch prefix and checks that the program, its
# manual page and its shell completions land where users and shells look for
# them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(installed bin/ddm2it share/man/man1/ddm2it.1 share/bash-completion/completions/ddm2it
                  share/zsh/vendor-completions/_ddm2it)
    if(NOT EXISTS "${PREFIX}/${installed}")
        message(FATAL_ERROR "missing after install: ${installed}")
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
