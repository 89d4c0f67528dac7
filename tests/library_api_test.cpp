// The library's C interface when memory runs out: the n-th allocation of a
// call fails, for every n until the call needs fewer, and each call must then
// end in the command line's status and message for it (or, for a call that
// makes an output, NULL when not even the output fits), never an exception or
// an abort. Run under the sanitizers, nothing may leak either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ddm2it/ddm2it.h"
#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"

namespace {

// Allocations that succeed before one fails; negative: none fails. Whether
// one did. The test's own state, used only by the one thread that runs it.
long allocations_left = -1;
bool failed_one = false;

void* allocate(std::size_t size) {
    if (allocations_left == 0) {
        allocations_left = -1;
        failed_one = true;
        return nullptr;
    }
    if (allocations_left > 0) --allocations_left;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
// Not inlined: where the compiler sees free() right after a new, it warns of a
// mismatched pair.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using ddm2it::fixtures::build_song;
using ddm2it::fixtures::build_waveset;
using ddm2it::fixtures::damage_song;
using ddm2it::fixtures::damage_waveset;

// Runs `call` with its n-th allocation failing, for n = 0, 1, ..., handing
// `check` each run's result, until a run makes fewer allocations.
template <typename Call, typename Check>
void for_every_failing_allocation(Call call, Check check) {
    for (long n = 0; n < 100000; ++n) {
        allocations_left = n;
        failed_one = false;
        auto made = call();
        allocations_left = -1;
        check(made);
        if (!failed_one) return;
    }
    FAIL() << "the call never finished within the limits tried";
}

struct read_result {
    void* handle;
    int status;
    char* message;
};

TEST(LibraryOutOfMemory, ReadsFailWithTheCommandLinesMessages) {
    const std::vector<std::uint8_t> waves = build_waveset(damage_waveset());
    const std::vector<std::uint8_t> song = build_song(damage_song());
    struct reader {
        const std::vector<std::uint8_t>& bytes;
        const char* path;
        int failed_status;
        bool is_song;
    };
    for (const reader& r : {reader{waves, "games/waves.wst", DDM2IT_WAVESET_FAILED, false},
                            reader{song, "games/tune.mus", DDM2IT_SONG_FAILED, true}}) {
        int successes = 0;
        for_every_failing_allocation(
            [&] {
                read_result got{nullptr, -100, nullptr};
                got.handle = r.is_song
                                 ? static_cast<void*>(ddm2it_song_read(r.bytes.data(), r.bytes.size(), r.path,
                                                                       &got.status, &got.message))
                                 : static_cast<void*>(ddm2it_waveset_read(r.bytes.data(), r.bytes.size(),
                                                                          r.path, &got.status, &got.message));
                return got;
            },
            [&](const read_result& got) {
                if (got.handle != nullptr) {
                    ++successes;
                    EXPECT_EQ(got.status, DDM2IT_OK);
                    EXPECT_EQ(got.message, nullptr);
                    if (r.is_song) {
                        ddm2it_song_free(static_cast<ddm2it_song*>(got.handle));
                    } else {
                        ddm2it_waveset_free(static_cast<ddm2it_waveset*>(got.handle));
                    }
                    return;
                }
                EXPECT_EQ(got.status, r.failed_status);
                ASSERT_NE(got.message, nullptr);
                EXPECT_EQ(std::string(got.message),
                          std::string("Could not open ") + r.path + ": Cannot allocate memory");
                ddm2it_free_message(got.message);
            });
        EXPECT_EQ(successes, 1) << r.path;
    }
}

TEST(LibraryOutOfMemory, EveryOutputGivesItsStatusAndMessage) {
    const std::vector<std::uint8_t> waves_file = build_waveset(damage_waveset());
    const std::vector<std::uint8_t> song_file = build_song(damage_song());
    ddm2it_waveset* waves =
        ddm2it_waveset_read(waves_file.data(), waves_file.size(), "games/waves.wst", nullptr, nullptr);
    ddm2it_song* song =
        ddm2it_song_read(song_file.data(), song_file.size(), "games/tune.mus", nullptr, nullptr);
    ASSERT_NE(waves, nullptr);
    ASSERT_NE(song, nullptr);

    struct maker {
        const char* name;
        ddm2it_output* (*make)(const ddm2it_song*, const ddm2it_waveset*);
        int failed_status;
        std::vector<std::string> messages;  // what running out of memory may say
    };
    const std::vector<maker> makers = {
        {"convert",
         [](const ddm2it_song* s, const ddm2it_waveset* w) { return ddm2it_convert(s, w, 0); },
         DDM2IT_NOT_CONVERTED,
         {"Could not convert games/tune.mus: not enough memory"}},
        {"list",
         [](const ddm2it_song* s, const ddm2it_waveset*) { return ddm2it_list(s); },
         DDM2IT_OUTPUT_FAILED,
         {"Could not write the listing: Cannot allocate memory"}},
        {"midi",
         [](const ddm2it_song* s, const ddm2it_waveset* w) { return ddm2it_midi(s, w); },
         DDM2IT_OUTPUT_FAILED,
         {"Could not open games/tune.mid: Cannot allocate memory"}},
        {"waves",
         [](const ddm2it_song*, const ddm2it_waveset* w) { return ddm2it_export_waves(w); },
         DDM2IT_OUTPUT_FAILED,
         {"Could not open 00-sine.wav: Cannot allocate memory",
          "Could not open 01-pluck.wav: Cannot allocate memory",
          "Could not open 02-bell with a long.wav: Cannot allocate memory",
          "Could not open waves.sf2: Cannot allocate memory",
          "Could not open games/waves.wst: Cannot allocate memory"}},
    };
    for (const maker& m : makers) {
        int successes = 0;
        for_every_failing_allocation(
            [&] { return m.make(song, waves); },
            [&](ddm2it_output* output) {
                if (output == nullptr) return;  // not even the output fitted
                const int status = ddm2it_output_status(output);
                const std::string message = ddm2it_output_message(output);
                if (status == DDM2IT_OK) {
                    ++successes;
                    EXPECT_EQ(message, "");
                } else {
                    EXPECT_EQ(status, m.failed_status) << m.name;
                    EXPECT_NE(std::find(m.messages.begin(), m.messages.end(), message), m.messages.end())
                        << m.name << ": " << message;
                    EXPECT_EQ(ddm2it_output_file_count(output), 0u);
                }
                ddm2it_output_free(output);
            });
        EXPECT_EQ(successes, 1) << m.name;
    }
    ddm2it_song_free(song);
    ddm2it_waveset_free(waves);
}

}  // namespace
