#include "cli/driver.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/conversion.h"
#include "cli/exit_status.h"
#include "convert/effects.h"

namespace ddm2it {

int run_driver(int argc, const char* const* argv) {
    const std::string_view program_name =
        argc > 0 && argv[0] != nullptr ? display_name_of(argv[0]) : "ddm2it";
    init_envelope_presets();

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const auto line = scan_command_line(arguments);
    if (!line) {
        std::fputs(line.reason().c_str(), stdout);
        print_usage(program_name, stdout);
        return status_usage;
    }
    return run_single(*line);
}

}  // namespace ddm2it
