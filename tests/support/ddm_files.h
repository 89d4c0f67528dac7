// Writes song and waveset files from C++ values, so that fixtures read as
// tables of fields instead of hex blobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ddm2it::testing {

struct track_spec {
    std::uint8_t wave = 0;
    std::uint8_t quant = 0;
    std::uint8_t vol_left = 0;
    std::uint8_t vol_right = 0;
};

struct event_spec {
    std::uint32_t time = 0;
    std::uint8_t track = 0;
    std::uint8_t note = 0;
    std::uint8_t on = 0;
    std::uint8_t pitch_fx = 0;
    std::uint8_t volume_fx = 0;
    std::uint8_t aux_a = 0;
    std::uint8_t aux_b = 0;
};

struct song_spec {
    std::uint32_t first_word = 0;
    std::vector<track_spec> tracks{};
    std::vector<event_spec> events{};
    // Written in place of the real counts when set (the arrays stay as given).
    std::optional<std::int32_t> event_count_field{};
    std::optional<std::int32_t> track_count_field{};
};

struct wave_spec {
    std::string name{};  // the first 16 bytes are stored, zero-padded
    std::vector<std::uint8_t> data{};
    std::int32_t loop_start = 0;
    std::int32_t loop_length = 0;
    std::int32_t finetune = 0;
    // Written in place of data.size() when set (the data stays as given).
    std::optional<std::int32_t> length_field{};
};

struct waveset_spec {
    std::uint32_t first_word = 0;
    std::vector<wave_spec> waves{};
    std::optional<std::int32_t> wave_count_field{};
};

std::vector<std::uint8_t> build_song(const song_spec& spec);
std::vector<std::uint8_t> build_waveset(const waveset_spec& spec);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace ddm2it::testing
