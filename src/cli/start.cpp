/*
 * Chooses between two ways of starting and ends both in the same driver call. Absolute paths in a
 * console of the program's own become a batch command line, and the console waits for a key before
 * the status is returned. Any other start has its patterns and "/?" rewritten first.
 */
#include "cli/start.h"

#include <cstdio>
#include <string_view>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "cli/paths.h"

namespace ddm2it {

namespace {

// The pointers borrow the strings of `arguments`, which must stay unchanged until run_driver
// returns. No null pointer follows the last one, so the count is the only bound.
int run_with(const std::vector<std::string>& arguments) {
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return run_driver(static_cast<int>(pointers.size()), pointers.data());
}

// A run in the console Explorer opened for it: the songs dropped on the
// program converted, or how to drop them, and a key awaited before the
// console closes with what it shows.
int run_from_explorer(const std::vector<std::string>& arguments) {
    int status = 0;
    if (arguments.size() <= 1) {
        std::fputs(explorer_help, stdout);
    } else {
        status = run_with(explorer_command_line(arguments));
    }
    std::fputs(explorer_close_prompt, stdout);
    // Pushes out buffered text before the wait, so that the prompt is not held back until after
    // the key.
    std::fflush(stdout);
    wait_for_key();
    return status;
}

}  // namespace

std::vector<std::string> with_shell_habits(std::vector<std::string> arguments,
                                           const command_line_habits& habits,
                                           const pattern_matcher& matches) {
    if (arguments.empty() || (!habits.program_expands_patterns && !habits.slash_question_is_help))
        return arguments;
    const std::vector<std::string_view> after_program(arguments.begin() + 1, arguments.end());
    // Roles are settled before the loop moves strings out of `arguments`; from then on only the
    // size of after_program is used, not its text.
    const std::vector<argument_role> roles = argument_roles(after_program);
    std::vector<std::string> made{arguments.front()};
    for (std::size_t i = 0; i < after_program.size(); ++i) {
        std::string& argument = arguments[i + 1];
        if (roles[i] == argument_role::file_name && habits.slash_question_is_help && argument == "/?") {
            made.emplace_back("--help");
            continue;
        }
        std::vector<std::string> matched;
        if (roles[i] != argument_role::option && habits.program_expands_patterns) matched = matches(argument);
        if (matched.empty()) {
            made.push_back(std::move(argument));
        } else {
            made.insert(made.end(), matched.begin(), matched.end());
        }
    }
    return made;
}

bool are_explorer_arguments(const std::vector<std::string>& arguments) {
    // With the program's path alone the loop never runs and the answer is true.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!file_path(arguments[i]).is_absolute()) return false;
    }
    return true;
}

std::vector<std::string> explorer_command_line(const std::vector<std::string>& arguments) {
    // {"p", "C:\a.mus"} becomes {"p", "-b", "--", "C:\a.mus"}.
    std::vector<std::string> line{arguments.empty() ? std::string("ddm2it") : arguments.front(), "-b", "--"};
    if (!arguments.empty()) line.insert(line.end(), arguments.begin() + 1, arguments.end());
    return line;
}

int run_program(std::vector<std::string> arguments) {
    // This branch bypasses with_shell_habits, so dropped names are not expanded as patterns here.
    if (has_console_of_its_own() && are_explorer_arguments(arguments))
        return process_exit_status(run_from_explorer(arguments));
    arguments = with_shell_habits(std::move(arguments), system_command_line_habits(), pattern_matches);
    return process_exit_status(run_with(arguments));
}

}  // namespace ddm2it
