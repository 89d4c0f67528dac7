// The songs that the player tests convert: the bundled example and songs
// built field by field for the effects, track modes, waves and edge cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ddm2it::testing {

enum class expected_outcome {
    audible,  // converts, and the first second is not silent
    silent,   // converts, and renders silence
    refused,  // does not fit a module: no module, no file
};

struct player_song {
    std::string name;          // the test's name
    std::string display_name;  // the song file's name, which becomes the module's name
    std::vector<std::uint8_t> song;
    std::vector<std::uint8_t> waveset;
    expected_outcome expected = expected_outcome::audible;
    std::string refusal_mentions;  // for a refused song: a word its reason must hold
};

std::vector<player_song> player_songs();

// The longest song a module holds: 16000 rows in 250 patterns, its last
// event on row 16000.
player_song song_of_250_patterns();

// The committed example, converted as demo.mus.
player_song bundled_example();

// The committed example files.
std::vector<std::uint8_t> example_song_file();
std::vector<std::uint8_t> example_waveset_file();

}  // namespace ddm2it::testing
