// Writes a generated song and its waveset:
//   ddm2it_gensong [--duplicates] EVENTS SONG WAVESET [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "song_generator.h"

namespace {

void write_bytes(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    const bool duplicates = argc > 1 && std::strcmp(argv[1], "--duplicates") == 0;
    const int first = duplicates ? 2 : 1;
    if (argc - first != 3 && argc - first != 4) {
        std::fputs("usage: ddm2it_gensong [--duplicates] EVENTS SONG WAVESET [SEED]\n", stderr);
        return 2;
    }
    try {
        const auto events = static_cast<std::int64_t>(std::stod(argv[first]));
        const std::uint64_t seed =
            argc - first == 4 ? std::stoull(argv[first + 3], nullptr, 0) : ddm2it::bench::default_seed;
        const auto shape = ddm2it::bench::shape_for(events);
        write_bytes(argv[first + 1], ddm2it::bench::generate_song(events, seed, duplicates));
        write_bytes(argv[first + 2], ddm2it::bench::generate_waveset(seed));
        std::printf("%lld events, %d tracks, speed %d, below row %d\n", static_cast<long long>(events),
                    shape.track_count, shape.speed, shape.rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ddm2it_gensong: %s\n", e.what());
        return 1;
    }
    return 0;
}
