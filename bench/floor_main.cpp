// The floor as a program of its own, timed as a process beside ddm2it:
// reads the song file, sorts its events and prints how many there were.
#include <cstdio>
#include <exception>

#include "floor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ddm2it_floor SONG\n", stderr);
        return 2;
    }
    try {
        const auto events = ddm2it::bench::floor_run(argv[1]);
        std::printf("%zu events, last at %u\n", events.size(), events.empty() ? 0u : events.back().time);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ddm2it_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
