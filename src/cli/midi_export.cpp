#include "cli/midi_export.h"

#include <cstring>

#include "cli/conversion.h"
#include "cli/output_file.h"
#include "cli/paths.h"

namespace ddm2it {

namespace {

constexpr const char* not_a_midi_file_reason = "it is not a MIDI file (remove it to replace it)";

}  // namespace

std::string midi_path_in(std::string_view directory, std::string_view song_below) {
    return path_in_directory(directory, with_extension(song_below, ".mid"));
}

checked write_midi_file(const std::string& path, const ddm2it_song& source, const ddm2it_waveset& waves,
                        std::span<const file_identity> inputs,
                        const std::optional<std::string>& module_path) {
    if (checked allowed = check_side_file(path, inputs, module_path); !allowed) return allowed;
    const output_handle file(unless_out_of_memory(ddm2it_midi(&source, &waves)));
    if (ddm2it_output_status(file.get()) != DDM2IT_OK)
        return fail(could_not_open(path, ddm2it_output_reason(file.get())));
    std::size_t size = 0;
    const unsigned char* data = ddm2it_output_file_data(file.get(), 0, &size);
    // Like the module, an existing file is replaced only when it is what this
    // option writes.
    const replace_options only_midi{.required_start = "MThd", .refusal = not_a_midi_file_reason};
    if (const checked written = replace_file(path, {data, size}, only_midi); !written) {
        return fail(could_not_open(path, written.reason()));
    }
    return {};
}

}  // namespace ddm2it
