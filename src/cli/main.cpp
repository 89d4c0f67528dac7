#include "cli/console.h"
#include "cli/driver.h"

int main(int argc, char** argv) {
    ddm2it::hold_standard_descriptors();
    ddm2it::ignore_output_signals();
    return ddm2it::run_driver(argc, argv);
}
