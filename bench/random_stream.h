// The benchmark's random numbers: splitmix64, small, fast and the same on
// every platform, so a generated song is the same everywhere.
#pragma once

#include <cstdint>

namespace ddm2it::bench {

struct random_stream {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // A number from 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }

    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
};

// A stream of its own for each track and purpose, so that the parts of a song
// do not depend on the order in which they are made.
inline random_stream stream_for(std::uint64_t seed, int track, int purpose) {
    random_stream s{seed ^ (static_cast<std::uint64_t>(track) << 40) ^
                    (static_cast<std::uint64_t>(purpose) << 56)};
    s.next();
    return s;
}

}  // namespace ddm2it::bench
