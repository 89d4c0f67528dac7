/*
 * Turns the argument list into a command_line by looking each argument up in one table of option
 * rules, whose functions store the value or refuse it. Scanning takes two passes: the first only
 * finds out whether batch mode is on, because that decides how the second treats file names and
 * which options it accepts. The second applies rules from left to right and stops at the first
 * error, or at a request for help or the version. A separate walk over the same table labels
 * arguments without applying or checking anything. All the walks must agree on which arguments are
 * values, or an option's value would be taken for an option or a file name.
 */
#include "cli/command_line.h"

#include <array>
#include <charconv>

namespace ddm2it {

namespace {

// One option: matched as a whole argument, case-sensitively, by its short or
// its long form, never combined with other options in one argument. A long
// form that takes a value may also carry it after "=" ("--rows=128").
struct option_rule {
    std::string_view short_form;
    // Both forms are stored with their dashes, since find_rule compares them with the argument as
    // typed.
    std::string_view long_form;
    bool takes_value;  // the next argument, whatever it begins with
    bool batch_only;   // an error without -b
    // Applies the option and its value (empty when it takes none). A failure's
    // reason is the error line without its "Error: ".
    checked (*apply)(command_line& line, std::string_view value);
};

// A whole number from `low` to `high`, digits only.
std::optional<std::int32_t> whole_number(std::string_view text, std::int32_t low, std::int32_t high) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Leading zeros would make from_chars see a long number; they change nothing.
    const auto first_digit = text.find_first_not_of('0');
    // Text made only of zeros has no first digit to strip to, so it is settled before
    // remove_prefix. Both callers pass a low of 1, so "0" and "000" are refused.
    if (first_digit == std::string_view::npos)
        return low <= 0 ? std::optional<std::int32_t>(0) : std::nullopt;
    // "007" becomes "7" here.
    text.remove_prefix(first_digit);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 32 bits, such as "99999999999", comes back as an error from
    // from_chars and is refused like one outside the range.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// The help text spells this limit out as "1 to 200", so the two have to change together.
constexpr std::int32_t most_rows_per_pattern = 200;
constexpr std::int32_t most_jobs = 1024;

// Stands apart from the table so that names_batch_mode can refer to it; the table holds a copy,
// and must be defined after it.
const option_rule batch_rule = {"-b", "--batch", false, false, [](command_line& line, std::string_view) {
                                    line.batch = true;
                                    return checked{};
                                }};

const std::array option_rules{
    batch_rule,
    option_rule{"-w", "--waveset", true, false,
                [](command_line& line, std::string_view value) {
                    line.waveset_path = value;
                    // The path alone cannot tell whether -w was given, because "-w waves.wst"
                    // stores the same text as the default. As with the other options that take a
                    // value, a repeated -w replaces the earlier one.
                    line.waveset_given = true;
                    return checked{};
                }},
    option_rule{"-s", "--list", false, false,
                [](command_line& line, std::string_view) {
                    line.listing = true;
                    return checked{};
                }},
    option_rule{"-q", "--quiet", false, false,
                [](command_line& line, std::string_view) {
                    line.quiet = true;
                    return checked{};
                }},
    option_rule{"-r", "--rows", true, false,
                [](command_line& line, std::string_view value) -> checked {
                    const auto rows = whole_number(value, 1, most_rows_per_pattern);
                    if (!rows) return fail("invalid rows per pattern: " + std::string(value));
                    line.rows_per_pattern = *rows;
                    return {};
                }},
    option_rule{"-m", "--midi", true, false,
                [](command_line& line, std::string_view value) -> checked {
                    if (value == standard_output_path)
                        return fail("option -m cannot write to standard output");
                    line.midi_path = value;
                    return {};
                }},
    option_rule{"-e", "--export-waves", true, false,
                [](command_line& line, std::string_view value) -> checked {
                    // The waves come from one waveset; a batch may read several.
                    if (line.batch) return fail("option -e does not work with -b.");
                    // Reached only without -b, wherever that stands: the scan sets line.batch
                    // before it applies any option, so "-e out -b" is refused just as "-b -e out"
                    // is.
                    line.wave_export_directory = value;
                    return {};
                }},
    option_rule{"-d", "--directory", true, true,
                [](command_line& line, std::string_view value) {
                    line.directory = value;
                    return checked{};
                }},
    option_rule{"-n", "--no-clobber", false, true,
                [](command_line& line, std::string_view) {
                    line.no_clobber = true;
                    return checked{};
                }},
    option_rule{"-j", "--jobs", true, true,
                [](command_line& line, std::string_view value) -> checked {
                    const auto jobs = whole_number(value, 1, most_jobs);
                    if (!jobs) return fail("invalid number of jobs: " + std::string(value));
                    line.jobs = *jobs;
                    return {};
                }},
    option_rule{"-h", "--help", false, false,
                [](command_line& line, std::string_view) {
                    // Anything but run_action::work makes the scan return at once, so help needs
                    // no input file.
                    line.action = run_action::help;
                    return checked{};
                }},
    option_rule{"-V", "--version", false, false,
                [](command_line& line, std::string_view) {
                    line.action = run_action::version;
                    return checked{};
                }},
};

// An argument split into the option it names and the value given after "="
// with a long form, if any.
struct option_argument {
    std::string_view name;
    std::optional<std::string_view> attached_value;
};

// Splits "--rows=128" into "--rows" and "128", at the first "=", so a value may contain more of
// them. "--rows=" gives an empty value, which is not the same as none: the next argument is then
// not taken. A short form is never split, so "-r=128" matches no rule. The views point into
// `argument`.
option_argument split_option(std::string_view argument) {
    if (argument.starts_with("--")) {
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            return {argument.substr(0, equals), argument.substr(equals + 1)};
        }
    }
    return {argument, std::nullopt};
}

// Only an exact match counts: "--row" does not find "--rows". The pointer leads into the table and
// stays valid for the whole run.
const option_rule* find_rule(std::string_view name) {
    for (const option_rule& rule : option_rules) {
        if (name == rule.short_form || name == rule.long_form) return &rule;
    }
    return nullptr;
}

// Whether -b stands among the options anywhere on the command line: it
// decides what the file names are, wherever it stands.
bool names_batch_mode(std::span<const std::string_view> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // After "--", a "-b" is a file name.
        if (arguments[i] == "--") return false;
        const option_argument option = split_option(arguments[i]);
        const option_rule* rule = find_rule(option.name);
        // Unknown options and file names are passed over here; the scan itself reports what is
        // wrong with them.
        if (rule == nullptr) continue;
        // The forms are compared, not the addresses, because the table's entry is a copy of
        // batch_rule.
        if (rule->short_form == batch_rule.short_form) return true;
        // Steps over the value, so in "-w -b song.mus" the "-b" is the waveset's name and batch
        // mode stays off.
        if (rule->takes_value && !option.attached_value) ++i;
    }
    return false;
}

failure error_line(std::string_view text) {
    return fail("Error: " + std::string(text) + "\n\n");
}

const std::string_view need_input = "Malfunction. Need input.\n\n";

// A file name: the input, then the output; a third is an error with no
// message of its own. In batch mode every file name is a song.
checked add_file_name(command_line& line, std::string_view name) {
    if (line.batch) {
        line.songs.emplace_back(name);
    } else if (!line.input_path) {
        // A slot counts as taken once it holds a value, even an empty one, so an empty argument
        // still uses up the input's place.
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
    // Must come before the loop: the rule for -e, the batch_only check and add_file_name all read
    // it, possibly before -b itself is reached.
    line.batch = names_batch_mode(arguments);
    bool options_ended = false;
    // An error ends the scan where it stands: the arguments after it are not
    // looked at. So do --help and --version.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only the first "--" ends the options; a second one is a file name.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        const option_argument option = split_option(argument);
        if (const option_rule* rule = options_ended ? nullptr : find_rule(option.name)) {
            // Refuses "--quiet=1", a value for an option that takes none.
            if (option.attached_value && !rule->takes_value) {
                return error_line("invalid option: " + std::string(argument));
            }
            // Checked before the value is looked for, so a lone "-j" without -b is told about -b
            // and not about its missing argument.
            if (rule->batch_only && !line.batch) {
                return error_line("option " + std::string(option.name) + " works only with -b.");
            }
            std::string_view value;
            if (option.attached_value) {
                value = *option.attached_value;
            } else if (rule->takes_value) {
                if (i + 1 == arguments.size()) {
                    return error_line("option " + std::string(argument) + " requires an argument.");
                }
                // Advancing `i` keeps the loop from reading the value again as an option or a file
                // name.
                value = arguments[++i];
            }
            if (checked applied = rule->apply(line, value); !applied) return error_line(applied.reason());
            if (line.action != run_action::work) return line;
            continue;
        }
        // A lone "-" is standard output in the place of the output path, and an
        // invalid option anywhere else.
        if (argument == standard_output_path && !line.batch && line.input_path && !line.output_path) {
            // "song.mus -" gets here, and so does "-- song.mus -", since the condition does not
            // ask whether the options have ended.
            line.output_path = argument;
            continue;
        }
        // After "--" a name such as "-x.mus" passes, but a lone "-" that is not the output is
        // still refused.
        if (argument.starts_with('-') && (!options_ended || argument == standard_output_path)) {
            return error_line("invalid option: " + std::string(argument));
        }
        if (checked added = add_file_name(line, argument); !added) return std::move(added.error());
    }
    if (line.batch ? line.songs.empty() : !line.input_path) return fail(std::string(need_input));
    return line;
}

std::vector<argument_role> argument_roles(std::span<const std::string_view> arguments) {
    // Every argument starts as an option, so the loop marks only file names; values, unknown
    // options and the first "--" keep this role.
    std::vector<argument_role> roles(arguments.size(), argument_role::option);
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const option_argument option = split_option(argument);
        // Tested first, so that everything after "--", even "-q" or another "--", becomes
        // file_name_only.
        if (options_ended) {
            roles[i] = argument_role::file_name_only;
        } else if (argument == "--") {
            options_ended = true;
        } else if (const option_rule* rule = find_rule(option.name)) {
            // The skipped value keeps its role of option. If the value is missing, `i` merely
            // passes the end and the loop stops.
            if (rule->takes_value && !option.attached_value) ++i;
        } else if (!argument.starts_with('-')) {
            roles[i] = argument_role::file_name;
        }
    }
    return roles;
}

void print_usage(std::string_view program_name, std::FILE* out) {
    // A string_view need not end in a null character, so the name is printed by length, which
    // "%.*s" takes as an int.
    const int length = static_cast<int>(program_name.size());
    std::fprintf(out,
                 "Usage: %.*s [OPTION]... INPUT [OUTPUT]\n"
                 "  or:  %.*s -b [OPTION]... SONG...\n",
                 length, program_name.data(), length, program_name.data());
    std::fputs(
        "Convert a Dorvel's Digital Music file to an Impulse Tracker Module\n"
        "\n"
        "  -w, --waveset FILE   use waveset FILE instead of \"waves.wst\" (in any case) in\n"
        "                       the current directory, else beside INPUT (with -b: beside\n"
        "                       each song)\n"
        "  -s, --list           don't create output, just list notes from file (for debugging)\n"
        "  -r, --rows ROWS      put ROWS rows (1 to 200) in every pattern\n"
        "  -q, --quiet          print no per-track lines (errors are still printed)\n"
        "  -m, --midi FILE      also write the song as a Standard MIDI File (with -b: FILE\n"
        "                       is a directory that gets one NAME.mid per song, laid out\n"
        "                       as -d lays out the modules)\n"
        "  -e, --export-waves DIR\n"
        "                       also write every wave into DIR as a WAV file, and all of\n"
        "                       them as the SoundFont bank DIR/waves.sf2\n"
        "  -b, --batch          convert every SONG to its own module, one line per song;\n"
        "                       a SONG that is a directory: every *.mus below it\n"
        "  -d, --directory DIR  with -b: write the modules into DIR (created if missing),\n"
        "                       a directory's songs in their folders below it\n"
        "  -n, --no-clobber     with -b: skip a song whose module exists\n"
        "  -j, --jobs N         with -b: convert N songs at a time (default: one per\n"
        "                       processor)\n"
        "  -h, --help           print this help and exit\n"
        "  -V, --version        print the version and exit\n"
        "  --                   the arguments after it are file names\n"
        "\n"
        "OUTPUT is INPUT with the extension \".it\" unless given; \"-\" writes the module to\n"
        "standard output.\n",
        out);
}

}  // namespace ddm2it
