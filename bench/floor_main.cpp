// The floor as a program of its own, timed as a process beside ddm2it:
// reads the waveset file (every byte) and the song file, sorts the song's
// events and prints how many there were.
#include <cstdio>
#include <exception>

#include "floor.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: ddm2it_floor SONG [WAVESET]\n", stderr);
        return 2;
    }
    try {
        const unsigned long long wave_sum = argc == 3 ? ddm2it::bench::floor_read_waveset(argv[2]) : 0;
        const auto events = ddm2it::bench::floor_run(argv[1]);
        std::printf("%zu events, last at %u, wave bytes sum to %llu\n", events.size(),
                    events.empty() ? 0u : events.back().time, wave_sum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ddm2it_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
