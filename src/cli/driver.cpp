#include "cli/driver.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/conversion.h"
#include "cli/exit_status.h"

#ifndef DDM2IT_VERSION
#error "the build gives the project's version as DDM2IT_VERSION"
#endif

namespace ddm2it {

int run_driver(int argc, const char* const* argv) {
    const std::string_view program_name =
        argc > 0 && argv[0] != nullptr ? display_name_of(argv[0]) : "ddm2it";

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const auto line = scan_command_line(arguments);
    if (!line) {
        std::fputs(line.reason().c_str(), stdout);
        print_usage(program_name, stdout);
        return status_usage;
    }
    switch (line->action) {
        case run_action::help:
            print_usage(program_name, stdout);
            return 0;
        case run_action::version:
            std::fputs("ddm2it " DDM2IT_VERSION "\n", stdout);
            return 0;
        case run_action::work:
            break;
    }
    if (line->batch) return run_batch(*line, program_name);
    // Every step reports running out of memory itself; this is the last guard
    // for one that does not expect it (a listing's buffer, the MIDI file).
    try {
        return run_single(*line);
    } catch (const std::bad_alloc&) {
        return report_out_of_memory(*line);
    }
}

}  // namespace ddm2it
