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

// What the export's callback needs, and the first failure it found.
struct export_target {
    const std::string& directory;
    const loaded_waveset& waves;
    const std::string& waveset_path;
    std::span<const file_identity> inputs;
    const std::optional<std::string>& module_path;
    checked failed{};
};

checked write_export_file(const std::string& path, std::span<const std::uint8_t> file,
                          const export_target& target) {
    if (!waveset_intact(target.waves)) return fail(could_not_open(target.waveset_path, lost_bytes_reason));
    if (checked allowed = check_side_file(path, target.inputs, target.module_path); !allowed) return allowed;
    if (const checked written = replace_file(path, file, {.required_start = "RIFF", .refusal = not_riff_reason});
        !written) {
        return fail(could_not_open(path, written.reason()));
    }
    return {};
}

// Puts one file of the export in place; stops the export at a failure.
int put_export_file(void* context, const char* name, const unsigned char* data, std::size_t size) {
    auto& target = *static_cast<export_target*>(context);
    target.failed = write_export_file(path_in(target.directory, name), {data, size}, target);
    return target.failed ? 0 : 1;
}

// The name of the file in a message "Could not open NAME: reason"; empty for
// a message of another form.
std::string_view name_in(std::string_view message, std::string_view reason) {
    const std::string around = could_not_open("", reason);  // "Could not open : reason"
    const std::size_t opening = around.find(": ");
    const std::string_view before = std::string_view(around).substr(0, opening);
    const std::string_view after = std::string_view(around).substr(opening);
    if (message.size() < around.size() || !message.starts_with(before) || !message.ends_with(after)) return {};
    return message.substr(before.size(), message.size() - around.size());
}

}  // namespace

checked write_wave_export(const std::string& directory, const loaded_waveset& waves,
                          const std::string& waveset_path, std::span<const file_identity> inputs,
                          const std::optional<std::string>& module_path) try {
    std::error_code error;
    std::filesystem::create_directories(file_path(directory), error);
    if (error) return fail(could_not_open(directory, error_code_text(error)));

    export_target target{directory, waves, waveset_path, inputs, module_path};
    const output_handle exported(ddm2it_export_waves_each(waves.handle.get(), put_export_file, &target));
    const std::string_view reason = exported ? ddm2it_output_reason(exported.get()) : out_of_memory_reason;
    if (!target.failed) return target.failed;
    if (ddm2it_output_status(exported.get()) == DDM2IT_OK) return {};
    if (reason == out_of_memory_reason) throw std::bad_alloc();
    return fail(could_not_open(path_in(directory, name_in(ddm2it_output_message(exported.get()), reason)),
                               reason));
} catch (const std::bad_alloc&) {
    // The waves are copied and each file is built in memory: running out of
    // it ends the export, never the process.
    return fail(could_not_open(directory, error_text(ENOMEM)));
}

}  // namespace ddm2it
