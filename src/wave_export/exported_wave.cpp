/*
 * Turns a wave into a module sample with a cleaned name, and builds the WAV file's name from a
 * cleaned name.
 */
#include "wave_export/exported_wave.h"

#include <string>

#include "convert/sample_instrument.h"

namespace ddm2it {

std::string safe_name(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be
        // replaced.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return safe;
}

exported_wave export_wave(const wave& source) {
    return {safe_name(source.name), make_sample(source)};
}

std::string wave_file_name(std::size_t index, std::string_view safe) {
    std::string file_name = index < 10 ? "0" : "";
    file_name += std::to_string(index);
    if (!safe.empty()) {
        file_name += '-';
        file_name += safe;
    }
    file_name += ".wav";
    return file_name;
}

}  // namespace ddm2it
