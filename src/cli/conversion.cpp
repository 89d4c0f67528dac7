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
#include "listing/listing.h"
#include "cli/mapped_file.h"
#include "cli/midi_export.h"
#include "cli/output_file.h"
#include "cli/paths.h"
#include "cli/song_tree.h"
#include "cli/standard_output.h"
#include "cli/wave_output.h"
#include "convert/convert.h"
#include "writer/module_writer.h"

namespace ddm2it {

namespace {

// Opens the file at `path` and hands it to `reader`, which reads as far as
// the file's counts reach. Running out of memory is a reason like any other.
template <typename Record, typename Reader>
result<loaded_record<Record>> load(const std::string& path, Reader reader) try {
    auto file = open_input(path);
    if (!file) return file.error();
    auto record = reader(*file);
    if (!record) return record.error();
    return loaded_record<Record>{std::move(*record), file->identity()};
} catch (const std::bad_alloc&) {
    return system_failure(ENOMEM);
}

// Reads the waveset in the file mapped into memory where the file can be
// mapped (the reader looks at the same bytes it would read), else through its
// source.
result<waveset> read_waveset_file(input_file& file) {
    const std::shared_ptr<mapped_file> mapped = map_input(file);
    if (!mapped) return read_waveset(file.source());
    result<waveset> loaded = read_waveset_in_place(mapped->bytes(), mapped);
    if (mapped_bytes_lost(mapped->bytes())) return fail(lost_bytes_reason);
    return loaded;
}

void print_line(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
}

}  // namespace

result<loaded_record<waveset>> load_waveset_file(const std::string& path) {
    return load<waveset>(path, read_waveset_file);
}

result<loaded_record<song>> load_song_file(const std::string& path) {
    return load<song>(path, [](input_file& file) { return read_song(file.source()); });
}

bool waveset_intact(const waveset& waves) {
    const void* last = nullptr;
    for (const wave& w : waves.waves) {
        // Waves read together share their storage: one look for all of them.
        if (!w.storage || w.storage.get() == last) continue;
        last = w.storage.get();
        if (mapped_bytes_lost(*w.storage)) return false;
    }
    return true;
}

int write_failure_status(const waveset& waves) {
    return waveset_intact(waves) ? status_output_failed : status_waveset_failed;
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

result<module> convert_loaded(std::string_view input_path, const song& source, const waveset& waves,
                              std::int32_t pattern_rows, const line_sink& track_lines) {
    result<module> converted = convert_song(display_name_of(input_path), source, waves,
                                            conversion_options{pattern_rows}, track_lines);
    if (!converted) return fail(could_not_convert(input_path, converted.reason()));
    return converted;
}

namespace {

// The bytes of all the samples' points of `target`.
std::size_t points_size(const module& target) {
    std::size_t size = 0;
    for (const module_sample& sample : target.samples) size += data_size(sample);
    return size;
}

}  // namespace

checked write_module_file(const std::string& output_path, const module& target, const waveset& waves,
                          std::string_view waveset_path) {
    const auto write_failure = [&](const std::string& reason) {
        return fail(could_not_write(output_path, reason));
    };
    const auto lost = [&] { return fail(could_not_open(waveset_path, lost_bytes_reason)); };
    const bool to_standard_output = output_path == standard_output_path;
    if (to_standard_output || points_size(target) <= new_file_piece_size) {
        // The whole file in memory, the points copied once into it: for a
        // file whose points fit one piece this takes less memory than making
        // them as the file is written (which takes a piece's room besides),
        // and the file is written straight from it.
        const result<byte_buffer> file = write_module(target);
        if (!file) return write_failure(file.reason());
        if (!waveset_intact(waves)) return lost();
        if (to_standard_output) {
            const checked written = write_standard_output(file->bytes());
            if (!written) return fail("Could not write to standard output: " + written.reason());
        } else if (const checked written = replace_file(output_path, file->bytes()); !written) {
            return fail(could_not_open(output_path, written.reason()));
        }
        return {};
    }
    // The samples' points, most of a large module, are made as the file is
    // written, from where their waves hold them: they are copied once, and
    // never into memory of their own.
    result<module_file> file = write_module_leaving_points(target);
    if (!file) return write_failure(file.reason());
    bool waves_lost = false;
    const made_bytes bytes{
        static_cast<std::size_t>(file->buffer.length),
        [&](std::size_t offset, std::span<std::uint8_t> into) { module_file_bytes(*file, offset, into); },
        [&] { return make_points_in_place(*file); },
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
    const song& source;
    const waveset& waves;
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
            write_midi_file(*line.midi_path, inputs.source, inputs.waves, inputs.identities, module_path);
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
    list_events(inputs.source, stdout);
    return check.finish(0);
}

// Converts the song and writes its module at `output_path`. After loading,
// running out of memory ends the conversion, never the process.
int convert_and_write(const command_line& line, const single_inputs& inputs, const std::string& output_path,
                      std::FILE* messages) try {
    const std::string& input_path = *line.input_path;
    // The per-track lines go out as they are made, through stdio's buffer.
    const bool silent = line.quiet || output_path == standard_output_path;
    const line_sink track_lines = silent ? line_sink([](std::string_view) {}) : line_sink(put_track_line);
    const auto converted =
        convert_loaded(input_path, inputs.source, inputs.waves, line.rows_per_pattern, track_lines);
    if (!converted) return refuse(messages, converted.reason(), status_not_converted);
    std::fflush(stdout);  // every line out before the module is written

    if (const checked written = write_module_file(output_path, *converted, inputs.waves, line.waveset_path);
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
    std::optional<result<loaded_record<song>>> source;
    if (!found_waveset) source.emplace(load_song_file(*line.input_path));
    if (source && !*source) {
        return refuse(messages, could_not_open(*line.input_path, source->reason()), status_song_failed);
    }
    const auto waves = load_waveset_file(line.waveset_path);
    if (!waves) {
        return refuse(messages, could_not_open(line.waveset_path, waves.reason()), status_waveset_failed);
    }
    if (!source) source.emplace(load_song_file(*line.input_path));
    if (!*source) {
        return refuse(messages, could_not_open(*line.input_path, source->reason()), status_song_failed);
    }

    const single_inputs inputs{(*source)->record, waves->record, {(*source)->identity, waves->identity}};
    return line.listing ? list_single(line, inputs) : convert_single(line, inputs, messages);
}

}  // namespace ddm2it
