#include "cli/driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cli/input_file.h"
#include "cli/output_file.h"
#include "convert/convert.h"
#include "convert/effects.h"
#include "input/song.h"
#include "input/waveset.h"
#include "writer/module_writer.h"

namespace ddm2it {

namespace {

constexpr int status_usage = -1;
constexpr int status_song_failed = 1;
constexpr int status_not_converted = 2;
constexpr int status_output_failed = 3;
constexpr int status_waveset_failed = 11;

constexpr const char* default_waveset_path = "waves.wst";

// Both the backslash and the forward slash end a path component.
std::size_t last_separator(std::string_view path) {
    return path.find_last_of("\\/");
}

std::string_view after_last_separator(std::string_view path) {
    const auto separator = last_separator(path);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

struct command_line {
    std::string waveset_path = default_waveset_path;
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
    bool listing = false;
};

void print_usage(std::string_view program_name) {
    std::printf("Usage: %.*s [OPTION] INPUT [OUTPUT]\n", static_cast<int>(program_name.size()),
                program_name.data());
    std::fputs(
        "Convert a Dorvel's Digital Music file to an Impulse Tracker Module\n"
        "\n"
        "  -w FILE       use waveset FILE instead of \"waves.wst\"\n"
        "  -s            don't create output, just list notes from file (for debugging)\n"
        "\n",
        stdout);
}

void print_could_not_open(const std::string& path, const char* reason) {
    std::printf("Could not open %s: %s\n", path.c_str(), reason);
}

// Scans the arguments; on an argument error prints what it must and gives
// nothing, with the status in `status`.
std::optional<command_line> scan_arguments(int argc, const char* const* argv, std::string_view program_name,
                                           int& status) {
    status = status_usage;
    if (argc < 2) {
        std::fputs("Malfunction. Need input.\n\n", stdout);
        print_usage(program_name);
        return std::nullopt;
    }
    command_line result;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-s") {
            result.listing = true;
        } else if (argument == "-w") {
            if (i + 1 == argc) {
                std::fputs("Error: option -w requires an argument.\n\n", stdout);
                print_usage(program_name);
                return std::nullopt;
            }
            result.waveset_path = argv[++i];
        } else if (argument.starts_with('-')) {
            std::printf("Error: invalid option: %s\n\n", argv[i]);
            print_usage(program_name);
            return std::nullopt;
        } else if (!result.input_path) {
            result.input_path = argument;
        } else if (!result.output_path) {
            result.output_path = argument;
        } else {
            print_usage(program_name);
            return std::nullopt;
        }
    }
    if (!result.input_path) {
        std::fputs("Malfunction. Need input.\n\n", stdout);
        print_usage(program_name);
        return std::nullopt;
    }
    return result;
}

// Reads the file at `path` whole and hands it to `reader`; on failure prints
// the reason and gives nothing.
template <typename Record, typename Reader>
std::optional<Record> load(const std::string& path, Reader reader, file_identity& identity) {
    const auto file = load_file(path);
    if (!file) {
        print_could_not_open(path, file.reason().c_str());
        return std::nullopt;
    }
    identity = file->identity;
    auto record = reader(file->bytes);
    if (!record) {
        print_could_not_open(path, record.reason().c_str());
        return std::nullopt;
    }
    return std::move(*record);
}

// Appends `value` right-aligned in `width` columns, as printf's "%*d" does.
char* put_number(char* out, std::int32_t value, int width) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<int>(end - digits);
    for (int pad = width - length; pad > 0; --pad) *out++ = ' ';
    return std::copy(digits, end, out);
}

// A byte field of the listing, " %4d": a space and the value right-aligned in
// four columns, five characters for any byte value.
constexpr std::size_t byte_column_width = 5;
using byte_column = std::array<char, byte_column_width>;

// The column of every byte value, worked out once.
const std::array<byte_column, 256>& byte_columns() {
    static const std::array<byte_column, 256> columns = [] {
        std::array<byte_column, 256> table{};
        for (std::size_t value = 0; value < table.size(); ++value) {
            table[value].fill(' ');
            put_number(table[value].data() + 1, static_cast<std::int32_t>(value), 4);
        }
        return table;
    }();
    return columns;
}

}  // namespace

void list_events(const song& source, std::FILE* out) {
    // Formatted into one large block and written in few calls: long songs list fast.
    constexpr std::size_t block_size = 1 << 20;
    constexpr std::size_t longest_line = 11 + 7 * byte_column_width + 1;
    const std::array<byte_column, 256>& columns = byte_columns();
    // Not cleared first: only the bytes written are ever read.
    const auto block = std::make_unique_for_overwrite<char[]>(block_size);
    char* end = block.get();
    for (std::int32_t i = 0; i < source.event_count; ++i) {
        const note_event& e = source.events[static_cast<std::size_t>(i)];
        end = put_number(end, static_cast<std::int32_t>(e.time), 8);
        for (const std::uint8_t field : {e.note, e.track, e.on, e.aux_a, e.pitch_fx, e.volume_fx, e.aux_b}) {
            end = std::copy_n(columns[field].data(), byte_column_width, end);
        }
        *end++ = '\n';
        if (static_cast<std::size_t>(end - block.get()) > block_size - longest_line) {
            std::fwrite(block.get(), 1, static_cast<std::size_t>(end - block.get()), out);
            end = block.get();
        }
    }
    std::fwrite(block.get(), 1, static_cast<std::size_t>(end - block.get()), out);
}

std::string derive_output_path(std::string_view input_path) {
    const auto dot = input_path.rfind('.');
    const auto separator = last_separator(input_path);
    const bool has_extension =
        dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
    std::string output(has_extension ? input_path.substr(0, dot) : input_path);
    return output + ".it";
}

std::string_view display_name_of(std::string_view path) {
    return after_last_separator(path);
}

int run_driver(int argc, const char* const* argv) {
    const std::string_view program_name =
        argc > 0 && argv[0] != nullptr ? after_last_separator(argv[0]) : "ddm2it";
    init_envelope_presets();

    int status = 0;
    const auto options = scan_arguments(argc, argv, program_name, status);
    if (!options) return status;

    file_identity waveset_identity;
    file_identity song_identity;
    const auto waves = load<waveset>(options->waveset_path, read_waveset, waveset_identity);
    if (!waves) return status_waveset_failed;
    const auto source = load<song>(*options->input_path, read_song, song_identity);
    if (!source) return status_song_failed;

    if (options->listing) {
        list_events(*source, stdout);
        return 0;
    }

    const std::string output_path = options->output_path.value_or(derive_output_path(*options->input_path));
    const std::string_view display_name = display_name_of(*options->input_path);
    if (const auto output_identity = identity_of(output_path);
        output_identity && (*output_identity == song_identity || *output_identity == waveset_identity)) {
        print_could_not_open(output_path, "it is the input file");
        return status_output_failed;
    }

    std::string console;
    const convert_outcome outcome = convert_song(display_name, *source, *waves, console);
    if (!outcome.result) {
        std::printf("Could not convert %s: %s\n", options->input_path->c_str(), outcome.refusal.c_str());
        return status_not_converted;
    }
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);

    const byte_buffer file = write_module(*outcome.result);
    if (const int error_number = replace_file(output_path, file.bytes()); error_number != 0) {
        print_could_not_open(output_path, std::strerror(error_number));
        return status_output_failed;
    }
    return 0;
}

}  // namespace ddm2it
