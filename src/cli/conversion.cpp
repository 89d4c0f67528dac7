#include "cli/conversion.h"

#include <cstdio>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/listing.h"
#include "cli/output_file.h"
#include "cli/paths.h"
#include "convert/convert.h"
#include "writer/module_writer.h"

namespace ddm2it {

namespace {

// Reads the file at `path` whole and hands it to `reader`.
template <typename Record, typename Reader>
result<loaded_record<Record>> load(const std::string& path, Reader reader) {
    int error_number = 0;
    auto file = load_file(path, error_number);
    if (!file) return fail(could_not_open(path, std::strerror(error_number)));
    std::string reason;
    auto record = reader(file->bytes, reason);
    if (!record) return fail(could_not_open(path, reason));
    return loaded_record<Record>{std::move(*record), file->identity};
}

void print_line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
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

int run_single(const command_line& line) {
    const std::string& input_path = *line.input_path;
    const auto waves = load_waveset_file(line.waveset_path);
    if (!waves) {
        print_line(waves.reason());
        return status_waveset_failed;
    }
    const auto source = load_song_file(input_path);
    if (!source) {
        print_line(source.reason());
        return status_song_failed;
    }

    if (line.listing) {
        list_events(source->record, stdout);
        return 0;
    }

    const std::string output_path = line.output_path.value_or(derive_output_path(input_path));
    if (const auto output_identity = identity_of(output_path);
        output_identity && (*output_identity == source->identity || *output_identity == waves->identity)) {
        print_line(could_not_open(output_path, "it is the input file"));
        return status_output_failed;
    }

    std::string console;
    const convert_outcome outcome =
        convert_song(display_name_of(input_path), source->record, waves->record, console);
    if (!outcome.result) {
        std::printf("Could not convert %s: %s\n", input_path.c_str(), outcome.refusal.c_str());
        return status_not_converted;
    }
    const result<byte_buffer> file = write_module(*outcome.result);
    if (!file) {
        std::printf("Could not convert %s: %s\n", input_path.c_str(), file.reason().c_str());
        return status_not_converted;
    }
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);

    if (const int error_number = replace_file(output_path, file->bytes()); error_number != 0) {
        print_line(could_not_open(output_path, std::strerror(error_number)));
        return status_output_failed;
    }
    return 0;
}

}  // namespace ddm2it
