#include "cli/conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/mapped_file.h"
#include "cli/midi_export.h"
#include "cli/output_file.h"
#include "cli/paths.h"
#include "cli/song_tree.h"
#include "cli/standard_output.h"
#include "cli/wave_output.h"

namespace ddm2it {

namespace {

// The reason of a message "Could not open PATH: reason" that the library
// gave for `path`; empty for a message of another form.
std::string_view reason_in(std::string_view message, std::string_view path) {
    const std::string prefix = could_not_open(path, "");
    return message.starts_with(prefix) ? message.substr(prefix.size()) : std::string_view();
}

// The library's message of a failed read of `path`, as the program words it:
// running out of memory in the system's words, as a failed system call says it.
std::string read_failure(const std::string& path, char* message) {
    const std::unique_ptr<char, decltype(&ddm2it_free_message)> held(message, ddm2it_free_message);
    if (message == nullptr) return could_not_open(path, error_text(ENOMEM));
    if (reason_in(message, path) == out_of_memory_reason) return could_not_open(path, error_text(ENOMEM));
    return message;
}

// The library's callbacks over an input file's source, whose failures'
// reasons they keep for the library to ask.
struct source_bridge {
    byte_source& from;
    std::string error;

    static long long count(source_bridge& bridge, const result<std::size_t>& got) {
        if (got) return static_cast<long long>(*got);
        bridge.error = got.reason();
        return -1;
    }
    static long long read(void* context, void* into, std::size_t size) {
        auto& bridge = *static_cast<source_bridge*>(context);
        return count(bridge, bridge.from.read({static_cast<std::uint8_t*>(into), size}));
    }
    static long long read_ahead(void* context, void* into, std::size_t size, unsigned long long ahead) {
        auto& bridge = *static_cast<source_bridge*>(context);
        return count(bridge, bridge.from.read_ahead({static_cast<std::uint8_t*>(into), size}, ahead));
    }
    static void skip(void* context, unsigned long long count) {
        static_cast<source_bridge*>(context)->from.skip(count);
    }
    static const char* why(void* context) { return static_cast<source_bridge*>(context)->error.c_str(); }

    ddm2it_source source() {
        const bool ahead = from.read_ahead && from.skip;
        return {this,
                read,
                ahead ? read_ahead : nullptr,
                ahead ? skip : nullptr,
                why,
                from.size ? static_cast<long long>(*from.size) : -1};
    }
};

// Opens the file at `path` and hands it to `reader`, which reads as far as
// the file's counts reach and gives the loaded record, or fails with the
// whole message. Running out of memory is a reason like any other.
template <typename Loaded, typename Reader>
result<Loaded> load(const std::string& path, Reader reader) try {
    auto file = open_input(path);
    if (!file) return fail(could_not_open(path, file.reason()));
    result<Loaded> loaded = reader(*file);
    if (loaded) loaded->identity = file->identity();
    return loaded;
} catch (const std::bad_alloc&) {
    return fail(could_not_open(path, error_text(ENOMEM)));
}

// Reads the waveset in the file mapped into memory where the file can be
// mapped (the reader looks at the same bytes it would read), else through its
// source.
result<loaded_waveset> read_waveset_file(const std::string& path, input_file& file) {
    loaded_waveset loaded;
    loaded.mapping = map_input(file);
    char* message = nullptr;
    if (loaded.mapping) {
        const std::span<std::uint8_t> bytes = loaded.mapping->bytes();
        loaded.handle.reset(
            ddm2it_waveset_read_in_place(bytes.data(), bytes.size(), path.c_str(), nullptr, &message));
        if (mapped_bytes_lost(bytes)) {
            ddm2it_free_message(message);
            return fail(could_not_open(path, lost_bytes_reason));
        }
    } else {
        source_bridge bridge{file.source(), {}};
        const ddm2it_source source = bridge.source();
        loaded.handle.reset(ddm2it_waveset_read_source(&source, path.c_str(), nullptr, &message));
    }
    if (!loaded.handle) return fail(read_failure(path, message));
    return loaded;
}

result<loaded_song> read_song_file(const std::string& path, input_file& file) {
    source_bridge bridge{file.source(), {}};
    const ddm2it_source source = bridge.source();
    char* message = nullptr;
    loaded_song loaded;
    loaded.handle.reset(ddm2it_song_read_source(&source, path.c_str(), nullptr, &message));
    if (!loaded.handle) return fail(read_failure(path, message));
    return loaded;
}

void print_line(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
}

}  // namespace

result<loaded_waveset> load_waveset_file(const std::string& path) {
    return load<loaded_waveset>(path, [&](input_file& file) { return read_waveset_file(path, file); });
}

result<loaded_song> load_song_file(const std::string& path) {
    return load<loaded_song>(path, [&](input_file& file) { return read_song_file(path, file); });
}

bool waveset_intact(const loaded_waveset& waves) {
    return !waves.mapping || !mapped_bytes_lost(waves.mapping->bytes());
}

int write_failure_status(const loaded_waveset& waves) {
    return waveset_intact(waves) ? status_output_failed : status_waveset_failed;
}

ddm2it_output* unless_out_of_memory(ddm2it_output* output) {
    if (output == nullptr || ddm2it_output_reason(output) == std::string_view(out_of_memory_reason)) {
        ddm2it_output_free(output);
        throw std::bad_alloc();
    }
    return output;
}

void list_to(std::FILE* out, const loaded_song& source) {
    const output_handle listed(unless_out_of_memory(ddm2it_list_lines(
        source.handle.get(),
        [](void* context, const char* text, std::size_t length) {
            std::fwrite(text, 1, length, static_cast<std::FILE*>(context));
        },
        out)));
    // Only memory running out stops a listing.
    if (ddm2it_output_status(listed.get()) != DDM2IT_OK) throw std::bad_alloc();
}

bool same_file(const std::string& a, const std::string& b) {
    const auto identity_a = identity_of(a);
    const auto identity_b = identity_of(b);
    if (identity_a && identity_b) return *identity_a == *identity_b;
    return normal_path(a) == normal_path(b);
}

bool names_an_input(const std::string& path, std::span<const file_identity> inputs) {
    const auto identity = identity_of(path);
    return identity && std::find(inputs.begin(), inputs.end(), *identity) != inputs.end();
}

checked check_side_file(const std::string& path, std::span<const file_identity> inputs,
                        const std::optional<std::string>& module_path) {
    if (names_an_input(path, inputs)) return fail(could_not_open(path, "it is the input file"));
    if (module_path && same_file(path, *module_path)) {
        return fail(could_not_open(path, "it is the module's output file"));
    }
    return {};
}

result<output_handle> convert_loaded(const loaded_song& source, const loaded_waveset& waves,
                                     std::int32_t pattern_rows, ddm2it_text_callback track_lines) {
    output_handle converted(ddm2it_convert_lines(source.handle.get(), waves.handle.get(), pattern_rows,
                                                 DDM2IT_FILE_IN_PIECES, track_lines, nullptr));
    if (!converted) throw std::bad_alloc();
    const int status = ddm2it_output_status(converted.get());
    if (status != DDM2IT_OK && status != DDM2IT_OUTPUT_FAILED) {
        if (ddm2it_output_reason(converted.get()) == std::string_view(out_of_memory_reason))
            throw std::bad_alloc();
        return fail(ddm2it_output_message(converted.get()));
    }
    return converted;
}

checked write_module_file(const std::string& output_path, ddm2it_output& converted,
                          const loaded_waveset& waves, std::string_view waveset_path) {
    const auto write_failure = [&](const std::string& reason) {
        return fail(could_not_write(output_path, reason));
    };
    const auto lost = [&] { return fail(could_not_open(waveset_path, lost_bytes_reason)); };
    if (ddm2it_output_status(&converted) != DDM2IT_OK) return write_failure(ddm2it_output_reason(&converted));
    const bool to_standard_output = output_path == standard_output_path;
    const std::size_t size = ddm2it_output_file_size(&converted, 0);
    const auto whole = [&]() -> std::span<const std::uint8_t> {
        ddm2it_output_make_whole(&converted);
        std::size_t length = 0;
        const unsigned char* data = ddm2it_output_file_data(&converted, 0, &length);
        return {data, length};
    };
    if (to_standard_output || size <= new_file_piece_size) {
        // The whole file in memory, the points copied once into it: for a
        // small file this takes less memory than making them as the file is
        // written (which takes a piece's room besides), and the file is
        // written straight from it.
        const std::span<const std::uint8_t> file = whole();
        if (!waveset_intact(waves)) return lost();
        if (to_standard_output) {
            const checked written = write_standard_output(file);
            if (!written) return fail("Could not write to standard output: " + written.reason());
        } else if (const checked written = replace_file(output_path, file); !written) {
            return fail(could_not_open(output_path, written.reason()));
        }
        return {};
    }
    // The samples' points, most of a large module, are made as the file is
    // written, from where their waves hold them: they are copied once, and
    // never into memory of their own.
    bool waves_lost = false;
    const made_bytes bytes{
        size,
        [&](std::size_t offset, std::span<std::uint8_t> into) {
            ddm2it_output_file_read(&converted, 0, offset, into.data(), into.size());
        },
        whole,
        [&]() -> checked {
            waves_lost = !waveset_intact(waves);
            if (waves_lost) return fail(lost_bytes_reason);
            return {};
        }};
    if (const checked written = replace_file(output_path, bytes); !written) {
        if (waves_lost) return lost();
        return fail(could_not_open(output_path, written.reason()));
    }
    return {};
}

namespace {

// A single conversion's loaded files, and the identities of those files, which
// no output may replace.
struct single_inputs {
    const loaded_song& source;
    const loaded_waveset& waves;
    std::array<file_identity, 2> identities;
};

// Prints `message` and gives `status`: how each step of a single run fails.
int refuse(std::FILE* messages, const std::string& message, int status) {
    print_line(messages, message);
    return status;
}

// Whether `step` succeeded; when not, prints its reason.
bool succeeded(const checked& step, std::FILE* messages) {
    if (!step) print_line(messages, step.reason());
    return step.ok();
}

// Writes the files asked for beside the module, the MIDI file (-m) and then the
// waves (-e), none of which may replace `module_path`. On failure prints why
// and gives the status, else 0.
int write_side_files(const command_line& line, const single_inputs& inputs,
                     const std::optional<std::string>& module_path, std::FILE* messages) {
    if (line.midi_path) {
        const checked written =
            write_midi_file(*line.midi_path, *inputs.source.handle, *inputs.waves.handle, inputs.identities,
                            module_path);
        if (!succeeded(written, messages)) return status_output_failed;
    }
    if (line.wave_export_directory) {
        const checked written = write_wave_export(*line.wave_export_directory, inputs.waves,
                                                  line.waveset_path, inputs.identities, module_path);
        if (!succeeded(written, messages)) return write_failure_status(inputs.waves);
    }
    return 0;
}

int list_single(const command_line& line, const single_inputs& inputs) {
    if (const int status = write_side_files(line, inputs, std::nullopt, stdout); status != 0) return status;
    listing_check check(stdout);
    list_to(stdout, inputs.source);
    return check.finish(0);
}

// Converts the song and writes its module at `output_path`. After loading,
// running out of memory ends the conversion, never the process.
int convert_and_write(const command_line& line, const single_inputs& inputs, const std::string& output_path,
                      std::FILE* messages) try {
    // The per-track lines go out as they are made, through stdio's buffer.
    const bool silent = line.quiet || output_path == standard_output_path;
    const ddm2it_text_callback put_line = [](void*, const char* text, std::size_t length) {
        put_track_line({text, length - 1});  // without its newline
    };
    const ddm2it_text_callback track_lines = silent ? nullptr : put_line;
    const auto converted = convert_loaded(inputs.source, inputs.waves, line.rows_per_pattern, track_lines);
    if (!converted) return refuse(messages, converted.reason(), status_not_converted);
    std::fflush(stdout);  // every line out before the module is written

    if (const checked written = write_module_file(output_path, **converted, inputs.waves, line.waveset_path);
        !written) {
        return refuse(messages, written.reason(), write_failure_status(inputs.waves));
    }
    return 0;
} catch (const std::bad_alloc&) {
    return refuse(messages, not_enough_memory(*line.input_path), status_not_converted);
}

int convert_single(const command_line& line, const single_inputs& inputs, std::FILE* messages) {
    const std::string output_path = line.output_path.value_or(derive_output_path(*line.input_path));
    const bool to_standard_output = output_path == standard_output_path;
    if (!to_standard_output && names_an_input(output_path, inputs.identities)) {
        return refuse(messages, could_not_open(output_path, "it is the input file"), status_output_failed);
    }
    // The MIDI file and the waves do not depend on the module: a song that
    // does not fit one still gets them.
    const auto module_path = to_standard_output ? std::nullopt : std::optional(output_path);
    if (const int status = write_side_files(line, inputs, module_path, messages); status != 0) return status;
    return convert_and_write(line, inputs, output_path, messages);
}

// The waveset of a single conversion: the one -w names; else the current
// directory's waves.wst (in any case), else the one beside the song; nothing
// when there is none of these.
std::optional<std::string> single_waveset_path(const command_line& line) {
    if (line.waveset_given) return line.waveset_path;
    if (auto here = default_waveset_in({})) return here;
    const std::string_view song_directory = directory_of(*line.input_path);
    if (!song_directory.empty()) return default_waveset_in(song_directory);
    return std::nullopt;
}

// Whether `path` names something that exists and is neither a regular file
// nor a directory (a pipe, a device, /dev/stdin on a pipe): a song that can
// be read, but is no file to put a module beside.
bool is_special_file(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file_path(path), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

// The message for such a song, converted without an OUTPUT.
std::string needs_an_output(std::string_view path) {
    return "Could not write the module of " + std::string(path) +
           ": it is not a regular file, so an OUTPUT must be named";
}

// Why the run of `line` cannot begin, before any file is read: a module for
// a terminal, or a song with no place beside it for its module. Empty when
// it can.
std::string refused_before_reading(const command_line& line) {
    if (line.listing) return {};
    if (line.output_path == standard_output_path) {
        if (standard_output_is_terminal())
            return "Could not write to standard output: it is a terminal (redirect it, or name an OUTPUT)";
        return {};
    }
    if (!line.output_path && is_special_file(*line.input_path))
        return needs_an_output(*line.input_path);
    return {};
}

}  // namespace

int run_single(const command_line& given) {
    command_line line = given;
    std::FILE* const messages = messages_stream(line);
    if (const std::string refusal = refused_before_reading(line); !refusal.empty())
        return refuse(messages, refusal, status_output_failed);
    const std::optional<std::string> found_waveset = single_waveset_path(given);
    line.waveset_path = found_waveset.value_or(given.waveset_path);
    // Where no waveset is found, a song that cannot be read is the fault to
    // report: it is read first. Otherwise the waveset is.
    std::optional<result<loaded_song>> source;
    if (!found_waveset) source.emplace(load_song_file(*line.input_path));
    if (source && !*source) return refuse(messages, source->reason(), status_song_failed);
    const auto waves = load_waveset_file(line.waveset_path);
    if (!waves) return refuse(messages, waves.reason(), status_waveset_failed);
    if (!source) source.emplace(load_song_file(*line.input_path));
    if (!*source) return refuse(messages, source->reason(), status_song_failed);

    const single_inputs inputs{**source, *waves, {(*source)->identity, waves->identity}};
    return line.listing ? list_single(line, inputs) : convert_single(line, inputs, messages);
}

}  // namespace ddm2it
