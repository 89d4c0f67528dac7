#include "cli/start.h"
#include "system/system.h"

int main(int argc, char** argv) {
    ddm2it::tune_allocator();
    ddm2it::set_up_standard_streams();
    // The arguments as the system gives them, in UTF-8 (on Windows, the wide
    // command line converted).
    return ddm2it::run_program(ddm2it::program_arguments(argc, argv));
}
