#include "cli/conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/listing.h"
#include "cli/output_file.h"
#include "cli/paths.h"
#include "cli/standard_output.h"
#include "cli/wave_output.h"
#include "convert/convert.h"
#include "writer/module_writer.h"

namespace ddm2it {

namespace {

// Reads the file at `path` whole and hands it to `reader`.
template <typename Record, typename Reader>
result<loaded_record<Record>> load(const std::string& path, Reader reader) {
    int error_number = 0;
    auto file = load_file(path, error_number);
    if (!file) return fail(std::strerror(error_number));
    std::string reason;
    auto record = reader(file->bytes, reason);
    if (!record) return fail(reason);
    return loaded_record<Record>{std::move(*record), file->identity};
}

void print_line(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
}

// The wave export, when -e asks for it; returns the exit status.
int export_waves(const command_line& line, const waveset& waves, std::span<const file_identity> inputs,
                 std::FILE* messages) {
    if (!line.wave_export_directory) return 0;
    const checked written =
        write_wave_export(*line.wave_export_directory, waves, display_name_of(line.waveset_path), inputs);
    if (!written) {
        print_line(messages, written.reason());
        return status_output_failed;
    }
    return 0;
}

}  // namespace

std::string could_not_open(std::string_view path, std::string_view reason) {
    return "Could not open " + std::string(path) + ": " + std::string(reason);
}

result<loaded_record<waveset>> load_waveset_file(const std::string& path) {
    return load<waveset>(path, read_waveset);
}

result<loaded_record<song>> load_song_file(const std::string& path) {
    return load<song>(path, read_song);
}

bool names_an_input(const std::string& path, std::span<const file_identity> inputs) {
    const auto identity = identity_of(path);
    return identity && std::find(inputs.begin(), inputs.end(), *identity) != inputs.end();
}

result<module> convert_loaded(std::string_view input_path, const song& source, const waveset& waves,
                              std::int32_t pattern_rows, std::string& console) {
    static_cast<void>(pattern_rows);
    convert_outcome outcome = convert_song(display_name_of(input_path), source, waves, console);
    if (!outcome.result) {
        return fail("Could not convert " + std::string(input_path) + ": " + outcome.refusal);
    }
    return std::move(*outcome.result);
}

checked write_module_file(const std::string& output_path, const module& target) {
    const result<byte_buffer> file = write_module(target);
    if (!file) return fail("Could not write " + output_path + ": " + file.reason());
    if (output_path == standard_output_path) {
        if (const int error_number = write_standard_output(file->bytes()); error_number != 0) {
            return fail("Could not write to standard output: " + std::string(std::strerror(error_number)));
        }
    } else if (const int error_number = replace_file(output_path, file->bytes()); error_number != 0) {
        return fail(could_not_open(output_path, std::strerror(error_number)));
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
    if (line.listing) {
        list_events(source->record, stdout);
        return export_waves(line, waves->record, inputs, messages);
    }

    const std::string output_path = line.output_path.value_or(derive_output_path(input_path));
    if (!to_standard_output && names_an_input(output_path, inputs)) {
        print_line(messages, could_not_open(output_path, "it is the input file"));
        return status_output_failed;
    }

    std::string console;
    const auto converted =
        convert_loaded(input_path, source->record, waves->record, line.rows_per_pattern, console);
    if (!converted) {
        print_line(messages, converted.reason());
        return status_not_converted;
    }
    if (!line.quiet && !to_standard_output) {
        std::fwrite(console.data(), 1, console.size(), stdout);
        std::fflush(stdout);
    }

    if (const checked written = write_module_file(output_path, *converted); !written) {
        print_line(messages, written.reason());
        return status_output_failed;
    }
    return export_waves(line, waves->record, inputs, messages);
}

}  // namespace ddm2it
