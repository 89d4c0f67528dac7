// Feeds arbitrary bytes to the song reader and checks what it promises of an
// accepted file: valid tracks and notes, playing order, nothing pruned left;
// and that reading the events a block at a time, as from bytes in memory,
// gives what reading them one array at a time gives, as from a pipe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_checks.h"
#include "heap_peak.h"
#include "input/song.h"

using ddm2it::fuzzing::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ddm2it::fuzzing::install_heap_meter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    std::optional<ddm2it::result<ddm2it::song>> outcome;
    const std::size_t peak = ddm2it::fuzzing::heap_peak_of([&] { outcome.emplace(ddm2it::read_song(file)); });
    require(ddm2it::fuzzing::within_heap_limit(peak, size));
    ddm2it::byte_source in_order = ddm2it::memory_source(file);
    in_order.read_ahead = {};
    in_order.skip = {};
    const ddm2it::result<ddm2it::song> plain = ddm2it::read_song(in_order);
    require(plain.ok() == outcome->ok());
    if (plain.ok()) {
        require(plain->events == outcome->value().events &&
                plain->event_count == outcome->value().event_count);
        require(plain->track_wave == outcome->value().track_wave &&
                plain->track_quant == outcome->value().track_quant &&
                plain->track_vol_left == outcome->value().track_vol_left &&
                plain->track_vol_right == outcome->value().track_vol_right);
    } else {
        require(plain.reason() == outcome->reason());
    }
    if (!*outcome) {
        require(!outcome->reason().empty());
        return 0;
    }
    const ddm2it::song* result = &outcome->value();
    const auto tracks = static_cast<std::size_t>(result->track_count);
    require(result->track_count >= 0);
    require(result->track_wave.size() == tracks && result->track_quant.size() == tracks);
    require(result->track_vol_left.size() == tracks && result->track_vol_right.size() == tracks);
    require(result->event_count >= 0);
    const auto used = static_cast<std::size_t>(result->event_count);
    require(used <= result->events.size());
    require(12 + 4 * tracks + 11 * result->events.size() <= size);
    for (std::size_t i = 0; i < used; ++i) {
        const auto& event = result->events[i];
        require(event.track < tracks);
        require(event.note < ddm2it::notes_per_track);
        if (i + 1 < used) require(ddm2it::compare_notes(event, result->events[i + 1]) <= 0);
    }
    if (used > 0) require(result->events[used - 1].time != ddm2it::pruned_time);
    return 0;
}
