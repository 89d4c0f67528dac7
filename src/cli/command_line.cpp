#include "cli/command_line.h"

#include <array>

namespace ddm2it {

namespace {

// One option: matched as a whole argument, case-sensitively, by its short or
// its long form, never combined with other options in one argument.
struct option_rule {
    std::string_view short_form;
    std::string_view long_form;  // empty when there is none
    bool takes_value;            // the next argument, whatever it begins with
    // Applies the option and its value (empty when it takes none). A failure's
    // reason is the error line without its "Error: ".
    checked (*apply)(command_line& line, std::string_view value);
};

checked set_listing(command_line& line, std::string_view) {
    line.listing = true;
    return {};
}

checked set_waveset(command_line& line, std::string_view value) {
    line.waveset_path = value;
    return {};
}

constexpr std::array option_rules{
    option_rule{"-s", "", false, set_listing},
    option_rule{"-w", "", true, set_waveset},
};

const option_rule* find_rule(std::string_view argument) {
    for (const option_rule& rule : option_rules) {
        if (argument == rule.short_form || (!rule.long_form.empty() && argument == rule.long_form))
            return &rule;
    }
    return nullptr;
}

failure error_line(std::string_view text) {
    return fail("Error: " + std::string(text) + "\n\n");
}

const std::string_view need_input = "Malfunction. Need input.\n\n";

// A file name: the input, then the output; a third is an error with no
// message of its own.
checked add_file_name(command_line& line, std::string_view name) {
    if (!line.input_path) {
        line.input_path = name;
    } else if (!line.output_path) {
        line.output_path = name;
    } else {
        return fail("");
    }
    return {};
}

}  // namespace

result<command_line> scan_command_line(std::span<const std::string_view> arguments) {
    if (arguments.empty()) return fail(std::string(need_input));
    command_line line;
    // An error ends the scan where it stands: the arguments after it are not looked at.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (const option_rule* rule = find_rule(argument)) {
            std::string_view value;
            if (rule->takes_value) {
                if (i + 1 == arguments.size()) {
                    return error_line("option " + std::string(argument) + " requires an argument.");
                }
                value = arguments[++i];
            }
            if (checked applied = rule->apply(line, value); !applied) return error_line(applied.reason());
        } else if (argument.starts_with('-')) {
            return error_line("invalid option: " + std::string(argument));
        } else if (checked added = add_file_name(line, argument); !added) {
            return std::move(added.error());
        }
    }
    if (!line.input_path) return fail(std::string(need_input));
    return line;
}

void print_usage(std::string_view program_name, std::FILE* out) {
    std::fprintf(out, "Usage: %.*s [OPTION] INPUT [OUTPUT]\n", static_cast<int>(program_name.size()),
                 program_name.data());
    std::fputs(
        "Convert a Dorvel's Digital Music file to an Impulse Tracker Module\n"
        "\n"
        "  -w FILE       use waveset FILE instead of \"waves.wst\"\n"
        "  -s            don't create output, just list notes from file (for debugging)\n"
        "\n",
        out);
}

}  // namespace ddm2it
