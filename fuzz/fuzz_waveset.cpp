// Feeds arbitrary bytes to the waveset reader and checks what it promises of
// an accepted file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_checks.h"
#include "heap_peak.h"
#include "input/waveset.h"

using ddm2it::fuzzing::require;

// libFuzzer calls this once before the first input, so the meter is in place before heap_peak_of
// is used.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ddm2it::fuzzing::install_heap_meter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    // The optional lets the result be built inside the measured lambda and still be read after it.
    std::optional<ddm2it::result<ddm2it::waveset>> outcome;
    const std::size_t peak =
        ddm2it::fuzzing::heap_peak_of([&] { outcome.emplace(ddm2it::read_waveset(file)); });
    // Checked before the outcome is looked at, so the memory limit holds for rejected files too.
    require(ddm2it::fuzzing::within_heap_limit(peak, size));
    if (!*outcome) {
        require(!outcome->reason().empty());
        return 0;
    }
    const ddm2it::waveset* result = &outcome->value();
    // Must come before the cast below, which would turn a negative count into a huge one.
    require(result->wave_count >= 0);
    require(static_cast<std::size_t>(result->wave_count) == result->waves.size());
    // Two waves of 100 and 50 bytes give 150 here, so the file must have at least 8 + 64 + 150 =
    // 222 bytes.
    std::size_t data_bytes = 0;
    for (const auto& w : result->waves) {
        require(w.name.size() <= 16);
        require(w.name.find('\0') == std::string::npos);
        require(w.length >= 0 && static_cast<std::size_t>(w.length) == w.data.size());
        require(w.loop_length >= 0);
        data_bytes += w.data.size();
    }
    // Every header and every data byte came from the file.
    require(8 + 32 * result->waves.size() + data_bytes <= size || result->waves.empty());
    return 0;
}
