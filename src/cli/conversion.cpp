#include "cli/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/listing.h"
#include "cli/midi_export.h"
#include "cli/output_file.h"
#include "cli/paths.h"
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
    auto record = reader(file->source());
    if (!record) return record.error();
    return loaded_record<Record>{std::move(*record), file->identity()};
} catch (const std::bad_alloc&) {
    return fail(std::strerror(ENOMEM));
}

// A path made absolute, with "." and ".." taken out.
std::filesystem::path normal_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal();
}

void print_line(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
}

}  // namespace

std::string not_enough_memory(std::string_view input_path) {
    return "Could not convert " + std::string(input_path) + ": not enough memory";
}

std::string could_not_open(std::string_view path, std::string_view reason) {
    return "Could not open " + std::string(path) + ": " + std::string(reason);
}

result<loaded_record<waveset>> load_waveset_file(const std::string& path) {
    return load<waveset>(path, [](byte_source& file) { return read_waveset(file); });
}

result<loaded_record<song>> load_song_file(const std::string& path) {
    return load<song>(path, [](byte_source& file) { return read_song(file); });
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

result<module> convert_loaded(std::string_view input_path, const song& source, const waveset& waves,
                              std::int32_t pattern_rows, const line_sink& track_lines) {
    result<module> converted = convert_song(display_name_of(input_path), source, waves,
                                            conversion_options{pattern_rows}, track_lines);
    if (!converted) return fail("Could not convert " + std::string(input_path) + ": " + converted.reason());
    return converted;
}

checked write_module_file(const std::string& output_path, const module& target) {
    const result<byte_buffer> file = write_module(target);
    if (!file) return fail("Could not write " + output_path + ": " + file.reason());
    if (output_path == standard_output_path) {
        if (const int error_number = write_standard_output(file->bytes()); error_number != 0) {
            return fail("Could not write to standard output: " + std::string(std::strerror(error_number)));
        }
    } else if (const checked written = replace_file(output_path, file->bytes()); !written) {
        return fail(could_not_open(output_path, written.reason()));
    }
    return {};
}

int run_single(const command_line& line) {
    const std::string& input_path = *line.input_path;
    const bool to_standard_output = !line.listing && line.output_path == standard_output_path;
    // When the module goes to standard output, messages go to standard error.
    std::FILE* const messages = to_standard_output ? stderr : stdout;
    const auto waves = load_waveset_file(line.waveset_path);
    if (!waves) {
        print_line(messages, could_not_open(line.waveset_path, waves.reason()));
        return status_waveset_failed;
    }
    const auto source = load_song_file(input_path);
    if (!source) {
        print_line(messages, could_not_open(input_path, source.reason()));
        return status_song_failed;
    }

    const file_identity inputs[] = {source->identity, waves->identity};
    const auto write_midi_if_asked = [&](const std::optional<std::string>& module_path) {
        if (!line.midi_path) return true;
        const checked written =
            write_midi_file(*line.midi_path, source->record, waves->record, inputs, module_path);
        if (!written) print_line(messages, written.reason());
        return written.ok();
    };
    const auto export_waves_if_asked = [&](const std::optional<std::string>& module_path) {
        if (!line.wave_export_directory) return true;
        const checked written = write_wave_export(*line.wave_export_directory, waves->record,
                                                  display_name_of(line.waveset_path), inputs, module_path);
        if (!written) print_line(messages, written.reason());
        return written.ok();
    };

    if (line.listing) {
        if (!write_midi_if_asked(std::nullopt) || !export_waves_if_asked(std::nullopt))
            return status_output_failed;
        listing_check check(stdout);
        list_events(source->record, stdout);
        return check.finish(0);
    }

    const std::string output_path = line.output_path.value_or(derive_output_path(input_path));
    if (!to_standard_output && names_an_input(output_path, inputs)) {
        print_line(messages, could_not_open(output_path, "it is the input file"));
        return status_output_failed;
    }
    // The MIDI file and the waves do not depend on the module: a song that
    // does not fit one still gets them.
    const auto module_path = to_standard_output ? std::nullopt : std::optional(output_path);
    if (!write_midi_if_asked(module_path) || !export_waves_if_asked(module_path)) return status_output_failed;

    // After loading, running out of memory ends the conversion, never the process.
    try {
        // The per-track lines go out as they are made, through stdio's buffer.
        const line_sink track_lines =
            line.quiet || to_standard_output ? line_sink([](std::string_view) {}) : line_sink(put_track_line);
        const auto converted =
            convert_loaded(input_path, source->record, waves->record, line.rows_per_pattern, track_lines);
        if (!converted) {
            print_line(messages, converted.reason());
            return status_not_converted;
        }
        std::fflush(stdout);  // every line out before the module is written

        if (const checked written = write_module_file(output_path, *converted); !written) {
            print_line(messages, written.reason());
            return status_output_failed;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        print_line(messages, not_enough_memory(input_path));
        return status_not_converted;
    }
}

}  // namespace ddm2it
