// The habits of a POSIX system's command line: the shell expands patterns
// before the program starts, an exit status keeps its low 8 bits (-1 is 255),
// and a program started from a desktop has no console to keep open.
#include "system/system.h"

namespace ddm2it {

command_line_habits system_command_line_habits() {
    return {};
}

std::vector<std::string> pattern_matches(const std::string&) {
    return {};
}

int process_exit_status(int status) {
    return status;
}

bool has_console_of_its_own() {
    return false;
}

void wait_for_key() {}

}  // namespace ddm2it
