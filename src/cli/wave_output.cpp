#include "cli/wave_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "cli/conversion.h"
#include "cli/mapped_file.h"
#include "cli/output_file.h"
#include "cli/paths.h"
#include "wave_export/exported_wave.h"
#include "wave_export/soundfont_file.h"
#include "wave_export/wav_file.h"

namespace ddm2it {

namespace {

std::string path_in(const std::string& directory, std::string_view name) {
    if (directory.ends_with('/')) return directory + std::string(name);
    // Where a folder's paths continue with the backslash (Windows, a folder
    // typed with it or with none), they are made as every other one is.
    if (separator_of(directory) == '\\') return path_in_directory(directory, name);
    return directory + "/" + std::string(name);
}

// What replace_file says of an existing file that it will not replace.
constexpr const char* not_riff_reason = "it is not a WAV or SoundFont file (remove it to replace it)";

// The waves the export is made from, and the file they were read from.
struct export_source {
    const waveset& waves;
    const std::string& path;
};

checked write_export_file(const std::string& path, const result<byte_buffer>& file,
                          const export_source& source, std::span<const file_identity> inputs,
                          const std::optional<std::string>& module_path) {
    if (!file) return fail(could_not_open(path, file.reason()));
    if (!waveset_intact(source.waves)) return fail(could_not_open(source.path, lost_bytes_reason));
    if (checked allowed = check_side_file(path, inputs, module_path); !allowed) return allowed;
    if (const checked written =
            replace_file(path, file->bytes(), {.required_start = "RIFF", .refusal = not_riff_reason});
        !written) {
        return fail(could_not_open(path, written.reason()));
    }
    return {};
}

}  // namespace

checked write_wave_export(const std::string& directory, const waveset& waves, const std::string& waveset_path,
                          std::span<const file_identity> inputs,
                          const std::optional<std::string>& module_path) try {
    std::error_code error;
    std::filesystem::create_directories(file_path(directory), error);
    if (error) return fail(could_not_open(directory, error_code_text(error)));

    std::vector<exported_wave> exported;
    exported.reserve(waves.waves.size());
    for (const wave& source : waves.waves) exported.push_back(export_wave(source));
    const export_source source{waves, waveset_path};
    for (std::size_t i = 0; i < exported.size(); ++i) {
        const std::string path = path_in(directory, wave_file_name(i, exported[i].name));
        if (checked written = write_export_file(path, write_wav(exported[i]), source, inputs, module_path);
            !written)
            return written;
    }
    return write_export_file(path_in(directory, soundfont_file_name),
                             write_soundfont(exported, display_name_of(waveset_path)), source, inputs,
                             module_path);
} catch (const std::bad_alloc&) {
    // The waves are copied and each file is built in memory: running out of
    // it ends the export, never the process.
    return fail(could_not_open(directory, error_text(ENOMEM)));
}

}  // namespace ddm2it
