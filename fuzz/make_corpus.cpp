// Writes the seed corpora of the fuzz targets: small valid files and a few
// that sit on the edges the readers and writers must handle (empty sets,
// counts of zero, loops at and past the end of their wave, a wave of odd
// length whose RIFF chunks need a pad byte, a name with a separator).
//
//   make_fuzz_corpus fuzz/corpus
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"
#include "pipeline_input.h"

namespace {

using namespace ddm2it::fixtures;

std::vector<waveset_to_write> waveset_seeds() {
    std::vector<waveset_to_write> seeds(5);
    seeds[0] = damage_waveset();
    seeds[2].waves = {make_wave("one", ramp(16, 9))};
    seeds[3].waves = {make_wave("past", ramp(12, 5), 8, 10), make_wave("", {}),
                      make_wave("sixteen chars ok", ramp(10, 1), 2, 5, -800), make_wave("odd/length", ramp(7, 3), 2, 5)};
    // More waves than a bank of presets holds: short ones, some empty, some looped.
    for (std::uint8_t i = 0; i < 130; ++i) {
        const std::size_t length = i % 5;
        seeds[4].waves.push_back(length % 2 == 0 ? make_wave("w" + std::to_string(i), ramp(length, i))
                                                 : make_wave("", ramp(length, i), 0, 1));
    }
    return seeds;
}

std::vector<song_to_write> song_seeds() {
    std::vector<song_to_write> seeds(5);
    seeds[0] = damage_song();
    seeds[2].tracks = {make_track(0, 1, 255, 255)};
    seeds[2].events = {note_on(10, 0, 60), note_off(10, 0, 60), note_on(0xFFFFFFFF, 0, 61),
                       note_off(0x80000000, 0, 62)};
    seeds[3].tracks = {make_track(2, 64, 0, 0), make_track(1, 3, 0, 0)};
    seeds[3].events = {note_on(5, 1, 12, 4, 8), note_on(5, 0, 13, 5, 0), note_off(9000, 1, 12)};
    // For the MIDI file: more tracks than a port holds, a wave past the first
    // bank, drum tracks, a retriggered note, a note-off with no note open and
    // a gap longer than a delta time holds.
    for (std::uint8_t t = 0; t < 17; ++t) {
        seeds[4].tracks.push_back(make_track(t == 16 ? 200 : t, 1, static_cast<std::uint8_t>(t * 15), 100));
        seeds[4].events.push_back(note_on(t, t, static_cast<std::uint8_t>(40 + t)));
    }
    seeds[4].events.insert(seeds[4].events.end(), {note_on(0, 3, 60), note_on(2, 3, 60), note_off(9, 3, 60),
                                                   note_off(11, 3, 70), note_on(0x30000000, 0, 61)});
    return seeds;
}

void write_seed(const std::filesystem::path& directory, const std::string& name,
                const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(directory);
    write_file(directory / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_corpus DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const auto wavesets = waveset_seeds();
    const auto songs = song_seeds();
    std::vector<std::vector<std::uint8_t>> waveset_files;
    std::vector<std::vector<std::uint8_t>> song_files;
    for (const auto& fields : wavesets) waveset_files.push_back(build_waveset(fields));
    for (const auto& fields : songs) song_files.push_back(build_song(fields));

    for (std::size_t i = 0; i < waveset_files.size(); ++i)
        write_seed(root / "fuzz_waveset", "seed-" + std::to_string(i), waveset_files[i]);
    for (std::size_t i = 0; i < song_files.size(); ++i)
        write_seed(root / "fuzz_song", "seed-" + std::to_string(i), song_files[i]);
    // Every song with the full waveset, and the full song with every waveset.
    int pipeline = 0;
    for (const auto& song_file : song_files)
        write_seed(root / "fuzz_pipeline", "seed-" + std::to_string(pipeline++),
                   ddm2it::fuzzing::join_pipeline_input(waveset_files[0], song_file));
    for (std::size_t i = 1; i < waveset_files.size(); ++i)
        write_seed(root / "fuzz_pipeline", "seed-" + std::to_string(pipeline++),
                   ddm2it::fuzzing::join_pipeline_input(waveset_files[i], song_files[0]));
    return 0;
}
