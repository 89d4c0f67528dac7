// What a fuzz target does when a promise is broken: stop at once, so that
// libFuzzer keeps the input.
#pragma once

#include <cstdlib>

namespace ddm2it::fuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace ddm2it::fuzzing
