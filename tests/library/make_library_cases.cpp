// Writes the songs and wavesets that the library's test converts both with
// the program and with the library, into the directory it is given:
//
//   waves.wst, song.mus     the small song and waveset that reach every stage
//   random-N.mus            seeded random songs (some name waves the waveset lacks)
//   wide.mus, wide.wst      64 tracks changing every row: with -r 200 a pattern
//                           packs to more than 64 KiB, and the module is refused
//   bad-song-N.mus          damaged songs: cut short, counts beyond the file
//   bad-waves-N.wst         damaged wavesets, likewise
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"
#include "fixtures/field_builders.h"
#include "fixtures/song_composer.h"

namespace {

using namespace ddm2it::fixtures;

// A small linear congruential generator: the same cases on every system.
struct random_numbers {
    std::uint64_t state;
    std::uint32_t below(std::uint32_t limit) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33) % limit;
    }
};

song_to_write random_song(std::uint64_t seed) {
    random_numbers random{seed};
    song_to_write song;
    const std::uint32_t tracks = 1 + random.below(8);
    for (std::uint32_t t = 0; t < tracks; ++t) {
        // Waves 0 to 2 are in damage_waveset(); 3 only rarely names a wave it lacks.
        const auto wave = static_cast<std::uint8_t>(random.below(20) == 0 ? 3 : random.below(3));
        song.tracks.push_back(make_track(wave, static_cast<std::uint8_t>(random.below(40)),
                                         static_cast<std::uint8_t>(random.below(256)),
                                         static_cast<std::uint8_t>(random.below(256))));
    }
    const std::uint32_t events = random.below(300);
    for (std::uint32_t e = 0; e < events; ++e) {
        event_to_write event =
            note_on(random.below(20000), static_cast<std::uint8_t>(random.below(tracks)),
                    static_cast<std::uint8_t>(random.below(100)), static_cast<std::uint8_t>(random.below(10)),
                    static_cast<std::uint8_t>(random.below(10)));
        event.on = static_cast<std::uint8_t>(random.below(2));
        event.aux_a = static_cast<std::uint8_t>(random.below(256));
        event.aux_b = static_cast<std::uint8_t>(random.below(256));
        song.events.push_back(event);
    }
    return song;
}

// 64 drum tracks of a wave shorter than a row, on speed 1, every cell of
// every row changing: patterns of 200 rows pack to more than 64 KiB.
song_to_write wide_song() {
    song_composer composer(std::vector<track_to_write>(64, make_track(0, 64, 128, 128)));
    for (int row = 0; row < 200; ++row) {
        for (std::uint8_t t = 0; t < 64; ++t) {
            const bool odd = (row + t) % 2 != 0;
            composer.on(row, t, static_cast<std::uint8_t>(odd ? 25 : 26), odd ? 2 : 0, odd ? 7 : 8);
        }
    }
    composer.on(200, 0, 25);
    return composer.song();
}

void write_cut(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::size_t size) {
    write_file(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::cerr << "usage: make_library_cases DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    const std::vector<std::uint8_t> waves = build_waveset(damage_waveset());
    const std::vector<std::uint8_t> song = build_song(damage_song());
    write_file(dir / "waves.wst", waves);
    write_file(dir / "song.mus", song);
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        write_file(dir / ("random-" + std::to_string(seed) + ".mus"), build_song(random_song(seed)));
    }
    write_file(dir / "wide.mus", build_song(wide_song()));
    write_file(dir / "wide.wst", build_waveset({.waves = {make_wave("tick", ramp(8, 9))}}));

    // Damaged songs: empty, cut inside the counts, the track arrays and the
    // events, and counts that the file does not hold.
    int n = 0;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{6}, std::size_t{14}, song.size() / 2, song.size() - 1}) {
        write_cut(dir / ("bad-song-" + std::to_string(++n) + ".mus"), song, size);
    }
    song_to_write counts = damage_song();
    counts.event_count_field = 0x7FFFFFFF;
    write_file(dir / ("bad-song-" + std::to_string(++n) + ".mus"), build_song(counts));
    counts = damage_song();
    counts.track_count_field = -5;
    write_file(dir / ("bad-song-" + std::to_string(++n) + ".mus"), build_song(counts));

    n = 0;
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{40}, waves.size() - 1}) {
        write_cut(dir / ("bad-waves-" + std::to_string(++n) + ".wst"), waves, size);
    }
    waveset_to_write wave_counts = damage_waveset();
    wave_counts.wave_count_field = 0x7FFFFFFF;
    write_file(dir / ("bad-waves-" + std::to_string(++n) + ".wst"), build_waveset(wave_counts));
    wave_counts = damage_waveset();
    wave_counts.waves[1].length_field = -3;
    write_file(dir / ("bad-waves-" + std::to_string(++n) + ".wst"), build_waveset(wave_counts));
    return 0;
} catch (const std::exception& error) {
    std::cerr << "make_library_cases: " << error.what() << '\n';
    return 1;
}
