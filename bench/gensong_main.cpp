// Writes a generated song and its waveset:
//   ddm2it_gensong [--duplicates | --shape NAME] EVENTS SONG WAVESET [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shapes.h"
#include "song_generator.h"

namespace {

// A failed open leaves the stream in a failed state, so the one test after the write covers that
// case too.
void write_bytes(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ddm2it::bench;
    // Index of EVENTS: 1 with no option, 2 after --duplicates, 3 after --shape NAME.
    int first = 1;
    bool duplicates = false;
    const shape_generator* shape = find_shape("song");
    if (argc > 1 && std::strcmp(argv[1], "--duplicates") == 0) {
        duplicates = true;
        first = 2;
    } else if (argc > 2 && std::strcmp(argv[1], "--shape") == 0) {
        shape = find_shape(argv[2]);
        first = 3;
    }
    // An unknown shape name arrives here as null and ends in the usage text, so shape can be
    // dereferenced below.
    if (shape == nullptr || (argc - first != 3 && argc - first != 4)) {
        std::fputs("usage: ddm2it_gensong [--duplicates | --shape NAME] EVENTS SONG WAVESET [SEED]\nshapes:",
                   stderr);
        for (const shape_generator& s : all_shapes()) std::fprintf(stderr, " %s", s.name.c_str());
        std::fputs("\n", stderr);
        return 2;
    }
    try {
        // Parsed as a double so that 1e6 works for 1000000; a fraction is cut off.
        const auto events = static_cast<std::int64_t>(std::stod(argv[first]));
        // Base 0 takes the seed as decimal, as hex after 0x or as octal after a leading 0.
        const std::uint64_t seed =
            argc - first == 4 ? std::stoull(argv[first + 3], nullptr, 0) : default_seed;
        // The bytes are made before the file is opened, so an event count the generator rejects
        // leaves an existing song untouched.
        write_bytes(argv[first + 1],
                    duplicates ? generate_song(events, seed, true) : shape->generate(events, seed));
        write_bytes(argv[first + 2], generate_waveset_of(shape->waves, seed));
        std::printf("%s: %lld events\n", shape->name.c_str(), static_cast<long long>(events));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ddm2it_gensong: %s\n", e.what());
        return 1;
    }
    return 0;
}
