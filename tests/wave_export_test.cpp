// The WAV and SoundFont files of the wave export, read back field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "input/byte_reader.h"
#include "support/model_builders.h"
#include "wave_export/exported_wave.h"
#include "wave_export/soundfont_file.h"
#include "wave_export/wav_file.h"

namespace ddm2it {
namespace {

using bytes = std::vector<std::uint8_t>;

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return load_u32(b.data() + at);
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::int16_t i16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int16_t>(u16_at(b, at));
}

std::string tag_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// The text of a zero-padded field.
std::string text_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::string text;
    for (std::size_t i = at; i < at + width && b[i] != 0; ++i) text.push_back(static_cast<char>(b[i]));
    return text;
}

// The chunks of a RIFF file, LIST chunks opened up, by tag; checks that every
// size adds up and that each chunk starts on an even offset.
std::map<std::string, bytes> chunks_of(std::span<const std::uint8_t> file, const std::string& form) {
    std::map<std::string, bytes> chunks;
    EXPECT_EQ(tag_at(file, 0), "RIFF");
    EXPECT_EQ(u32_at(file, 4), file.size() - 8);
    EXPECT_EQ(tag_at(file, 8), form);
    std::vector<std::size_t> list_ends{file.size()};
    std::size_t at = 12;
    while (at < file.size()) {
        EXPECT_EQ(at % 2, 0u);
        const std::string tag = tag_at(file, at);
        const std::size_t size = u32_at(file, at + 4);
        if (tag == "LIST") {
            at += 12;  // into the list: its chunks follow its type
            continue;
        }
        EXPECT_LE(at + 8 + size, file.size()) << tag;
        EXPECT_EQ(chunks.count(tag), 0u) << tag;
        chunks[tag] = bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size + size % 2;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

wave test_wave(std::string name, std::vector<std::uint8_t> data, std::int32_t loop_start,
               std::int32_t loop_length, std::int32_t finetune) {
    wave w = testing::make_wave(std::move(name), static_cast<std::int32_t>(data.size()), loop_start,
                                loop_length, finetune);
    set_wave_data(w, std::move(data));
    return w;
}

// Five bytes, looped over bytes 1 to 3, at 530 Hz (finetune -700).
wave looped_wave() {
    return test_wave(
        "a/b\x01"
        "c",
        {0x80, 0xFF, 0x00, 0x7F, 0x90}, 1, 3, -700);
}

TEST(WaveExportNames, SafeForAFileName) {
    EXPECT_EQ(safe_name("a/b\\c\x01\x1F\x7F"
                        "d e.f"),
              "a_b_c___d e.f");
    EXPECT_EQ(safe_name("sixteen chars ok"), "sixteen chars ok");
    EXPECT_EQ(wave_file_name(7, "a_b_c"), "07-a_b_c.wav");
    EXPECT_EQ(wave_file_name(12, "bass"), "12-bass.wav");
    EXPECT_EQ(wave_file_name(123, "x"), "123-x.wav");
    EXPECT_EQ(wave_file_name(0, ""), "00.wav");
    EXPECT_EQ(export_wave(looped_wave()).name, "a_b_c");
}

TEST(WaveExportWav, EveryFieldOfALoopedWave) {
    const auto file = write_wav(export_wave(looped_wave()));
    ASSERT_TRUE(file.ok()) << file.reason();
    const auto b = file->bytes();
    // 12 bytes of RIFF header, fmt 8 + 16, data 8 + 5 + a pad byte, smpl 8 + 36 + 24.
    ASSERT_EQ(b.size(), 118u);
    auto chunks = chunks_of(b, "WAVE");
    EXPECT_EQ(tag_at(b, 12), "fmt ");  // the format comes first

    const bytes& format = chunks["fmt "];
    ASSERT_EQ(format.size(), 16u);
    EXPECT_EQ(u16_at(format, 0), 1);     // PCM
    EXPECT_EQ(u16_at(format, 2), 1);     // mono
    EXPECT_EQ(u32_at(format, 4), 530u);  // frames per second
    EXPECT_EQ(u32_at(format, 8), 530u);  // bytes per second
    EXPECT_EQ(u16_at(format, 12), 1);    // bytes per frame
    EXPECT_EQ(u16_at(format, 14), 8);    // bits per sample

    // The wave's own unsigned bytes, and the pad byte after them.
    EXPECT_EQ(chunks["data"], (bytes{0x80, 0xFF, 0x00, 0x7F, 0x90}));
    EXPECT_EQ(b[12 + 24 + 8 + 5], 0);

    const bytes& sampler = chunks["smpl"];
    ASSERT_EQ(sampler.size(), 60u);
    EXPECT_EQ(u32_at(sampler, 0), 0u);        // manufacturer
    EXPECT_EQ(u32_at(sampler, 4), 0u);        // product
    EXPECT_EQ(u32_at(sampler, 8), 1886792u);  // ns per frame: 10^9 / 530 = 1886792.45
    EXPECT_EQ(u32_at(sampler, 12), 60u);      // root key
    EXPECT_EQ(u32_at(sampler, 16), 0u);       // pitch fraction
    EXPECT_EQ(u32_at(sampler, 28), 1u);       // one loop
    EXPECT_EQ(u32_at(sampler, 32), 0u);       // no sampler data
    EXPECT_EQ(u32_at(sampler, 40), 0u);       // forward loop
    EXPECT_EQ(u32_at(sampler, 44), 1u);       // its first frame
    EXPECT_EQ(u32_at(sampler, 48), 3u);       // its last frame (1 + 3 - 1)
    EXPECT_EQ(u32_at(sampler, 56), 0u);       // played for ever
}

TEST(WaveExportWav, UnloopedAndEmptyWaves) {
    const auto unlooped = write_wav(export_wave(test_wave("two", {0x00, 0xFF}, 1, 0, 0)));
    ASSERT_TRUE(unlooped.ok());
    auto chunks = chunks_of(unlooped->bytes(), "WAVE");
    EXPECT_EQ(u32_at(chunks["fmt "], 4), 8259u);  // 748 x 11.042..., truncated
    EXPECT_EQ(chunks["data"], (bytes{0x00, 0xFF}));
    ASSERT_EQ(chunks["smpl"].size(), 36u);  // no loop record
    EXPECT_EQ(u32_at(chunks["smpl"], 28), 0u);
    EXPECT_EQ(u32_at(chunks["smpl"], 12), 60u);

    const auto empty = write_wav(export_wave(test_wave("", {}, 0, 0, 0)));
    ASSERT_TRUE(empty.ok());
    chunks = chunks_of(empty->bytes(), "WAVE");
    EXPECT_TRUE(chunks["data"].empty());
}

TEST(WaveExportWav, RatesAreTheModulesHeldToImpulseTrackersRange) {
    // Tuning values whose rate by the formula is below 1 or above 9,999,999
    // get the module's held rates; the files never hold a rate of 0 or less.
    const struct {
        std::int32_t finetune;
        std::uint32_t rate;
    } cases[] = {{-800, 1}, {-748, 1}, {-747, 11}, {904884, 9999990}, {904885, 9999999}};
    for (const auto& c : cases) {
        const exported_wave wave = export_wave(test_wave("x", {0x80, 0x80}, 0, 0, c.finetune));
        const auto wav = write_wav(wave);
        ASSERT_TRUE(wav.ok());
        EXPECT_EQ(u32_at(chunks_of(wav->bytes(), "WAVE")["fmt "], 4), c.rate) << c.finetune;
        const auto bank = write_soundfont(std::span(&wave, 1), "x");
        ASSERT_TRUE(bank.ok());
        EXPECT_EQ(u32_at(chunks_of(bank->bytes(), "sfbk")["shdr"], 36), c.rate) << c.finetune;
    }
}

// A looped wave, an empty one and an unlooped one.
std::vector<exported_wave> three_waves() {
    return {export_wave(looped_wave()), export_wave(test_wave("empty", {}, 0, 0, 0)),
            export_wave(test_wave("two", {0x00, 0xFF}, 0, 0, 0))};
}

TEST(WaveExportSoundFont, EveryRecordOfASmallBank) {
    const auto waves = three_waves();
    const auto file = write_soundfont(waves, "waves.wst");
    ASSERT_TRUE(file.ok()) << file.reason();
    auto chunks = chunks_of(file->bytes(), "sfbk");

    EXPECT_EQ(chunks["ifil"], (bytes{2, 0, 1, 0}));
    EXPECT_EQ(text_at(chunks["isng"], 0, 8), "EMU8000");
    EXPECT_EQ(chunks["INAM"].size(), 10u);  // "waves.wst", its terminator, even
    EXPECT_EQ(text_at(chunks["INAM"], 0, 10), "waves.wst");

    // 16-bit points: the signed byte as the high byte, 46 zero points after each wave.
    const bytes& points = chunks["smpl"];
    ASSERT_EQ(points.size(), 2u * (5 + 46 + 2 + 46));
    const std::int16_t first[] = {0, 32512, -32768, -256, 4096};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(i16_at(points, 2 * i), first[i]) << i;
    for (std::size_t i = 5; i < 51; ++i) EXPECT_EQ(i16_at(points, 2 * i), 0) << i;
    EXPECT_EQ(i16_at(points, 2 * 51), -32768);
    EXPECT_EQ(i16_at(points, 2 * 52), 32512);

    // Presets by wave index; the empty wave's has no zone.
    const bytes& presets = chunks["phdr"];
    ASSERT_EQ(presets.size(), 4u * 38);
    const struct {
        const char* name;
        std::uint16_t preset, bank, bag;
    } expected_presets[] = {{"a_b_c", 0, 0, 0}, {"empty", 1, 0, 1}, {"two", 2, 0, 1}, {"EOP", 0, 0, 2}};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = 38 * i;
        EXPECT_EQ(text_at(presets, at, 20), expected_presets[i].name);
        EXPECT_EQ(u16_at(presets, at + 20), expected_presets[i].preset) << i;
        EXPECT_EQ(u16_at(presets, at + 22), expected_presets[i].bank) << i;
        EXPECT_EQ(u16_at(presets, at + 24), expected_presets[i].bag) << i;
    }
    EXPECT_EQ(chunks["pbag"], (bytes{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(chunks["pmod"], bytes(10, 0));
    EXPECT_EQ(chunks["pgen"], (bytes{41, 0, 0, 0, 41, 0, 1, 0, 0, 0, 0, 0}));  // instrument 0, 1

    // One instrument per wave with sound; the looped one's zone sets the loop mode first.
    const bytes& instruments = chunks["inst"];
    ASSERT_EQ(instruments.size(), 3u * 22);
    EXPECT_EQ(text_at(instruments, 0, 20), "a_b_c");
    EXPECT_EQ(u16_at(instruments, 20), 0);
    EXPECT_EQ(text_at(instruments, 22, 20), "two");
    EXPECT_EQ(u16_at(instruments, 42), 1);
    EXPECT_EQ(text_at(instruments, 44, 20), "EOI");
    EXPECT_EQ(u16_at(instruments, 64), 2);
    EXPECT_EQ(chunks["ibag"], (bytes{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(chunks["imod"], bytes(10, 0));
    EXPECT_EQ(chunks["igen"], (bytes{54, 0, 1, 0, 53, 0, 0, 0, 53, 0, 1, 0, 0, 0, 0, 0}));

    const bytes& headers = chunks["shdr"];
    ASSERT_EQ(headers.size(), 3u * 46);
    const struct {
        const char* name;
        std::uint32_t start, end, loop_start, loop_end, rate;
    } expected_headers[] = {{"a_b_c", 0, 5, 1, 4, 530}, {"two", 51, 53, 51, 53, 8259}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = 46 * i;
        EXPECT_EQ(text_at(headers, at, 20), expected_headers[i].name);
        EXPECT_EQ(u32_at(headers, at + 20), expected_headers[i].start) << i;
        EXPECT_EQ(u32_at(headers, at + 24), expected_headers[i].end) << i;
        EXPECT_EQ(u32_at(headers, at + 28), expected_headers[i].loop_start) << i;
        EXPECT_EQ(u32_at(headers, at + 32), expected_headers[i].loop_end) << i;
        EXPECT_EQ(u32_at(headers, at + 36), expected_headers[i].rate) << i;
        EXPECT_EQ(headers[at + 40], 60) << i;  // root key
        EXPECT_EQ(headers[at + 41], 0) << i;   // pitch correction
        EXPECT_EQ(u16_at(headers, at + 42), 0) << i;
        EXPECT_EQ(u16_at(headers, at + 44), 1) << i;  // mono
    }
    EXPECT_EQ(text_at(headers, 92, 20), "EOS");
}

TEST(WaveExportSoundFont, WavesPast127GoToFurtherBanks) {
    std::vector<exported_wave> waves;
    for (int i = 0; i < 130; ++i) waves.push_back(export_wave(test_wave("w", {0x80}, 0, 0, 0)));
    const auto file = write_soundfont(waves, "many");
    ASSERT_TRUE(file.ok());
    auto chunks = chunks_of(file->bytes(), "sfbk");
    const bytes& presets = chunks["phdr"];
    ASSERT_EQ(presets.size(), 131u * 38);
    EXPECT_EQ(u16_at(presets, 38 * 127 + 20), 127);
    EXPECT_EQ(u16_at(presets, 38 * 127 + 22), 0);
    EXPECT_EQ(u16_at(presets, 38 * 129 + 20), 1);  // wave 129: program 1 of bank 1
    EXPECT_EQ(u16_at(presets, 38 * 129 + 22), 1);
}

}  // namespace
}  // namespace ddm2it
