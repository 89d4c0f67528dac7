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
    std::string refusal_mentions;       // for a refused song: a word its reason must hold
    std::int32_t rows_per_pattern = 0;  // forced with -r when not 0
};

std::vector<player_song> player_songs();

// The longest song 250 patterns of 64 rows hold (forced with -r 64): 16000
// rows, its last event on row 16000.
player_song song_of_250_patterns();

// A track with note-offs plays a note on the one-shot wave (rows 0 to 1),
// then a drum track (no note-offs) on the same wave hits on rows 2 and 3 on
// one channel, or only on row 3 when not `struck_twice`. Rows last 1/8 s.
player_song drum_hits_after_held_notes(bool struck_twice);

// A silent drum track (channel volume 0) makes an instrument of a looped
// wave first; then a track with note-offs strikes a note on it on row 1, strikes
// it again on row 3 and ends it on row 5; the song ends on row 12. Rows last
// 1/8 s.
player_song held_notes_after_a_drum();

// 64 tracks without note-offs whose notes, instruments and effects change on
// every one of 200 rows: 64 channels whose cells all differ from the row
// before.
player_song dense_cells_on_64_channels();

// A song that ends on a fading note on channel 0: its last note starts on
// row 5 with a fade-out and ends on row 6, so the song plays 6 rows of 1 s.
player_song ends_on_a_fade_out();

// The committed example, converted as demo.mus.
player_song bundled_example();

// The committed example files.
std::vector<std::uint8_t> example_song_file();
std::vector<std::uint8_t> example_waveset_file();

}  // namespace ddm2it::testing
