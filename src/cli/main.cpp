#include <string>
#include <vector>

#include "cli/driver.h"
#include "system/system.h"

int main(int argc, char** argv) {
    ddm2it::tune_allocator();
    ddm2it::set_up_standard_streams();
    // The arguments as the system gives them, in UTF-8 (on Windows, the wide
    // command line converted).
    const std::vector<std::string> arguments = ddm2it::program_arguments(argc, argv);
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return ddm2it::run_driver(static_cast<int>(pointers.size()), pointers.data());
}
