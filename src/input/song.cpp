#include "input/song.h"

namespace ddm2it {

int compare_notes(const note_event&, const note_event&) { return 0; }

std::optional<song> read_song(std::span<const std::uint8_t>, std::string& error) {
    error = "not built yet";
    return std::nullopt;
}

}  // namespace ddm2it
