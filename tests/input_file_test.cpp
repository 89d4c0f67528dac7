#include "cli/input_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using fixtures::write_file;

// The next `count` bytes of `file`, or the reason they could not be read.
result<bytes> next_bytes(input_file& file, std::size_t count) {
    byte_reader reader(file.source());
    bytes read(count);
    if (checked got = reader.read_exactly(read); !got) return got.error();
    return read;
}

TEST(OpenInput, ReadsTheFileFromItsStartAndNamesIt) {
    scratch_directory dir;
    bytes big(300'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "in.mus", big);
    fs::create_hard_link(dir / "in.mus", dir / "hard.mus");
    fs::create_symlink("in.mus", dir / "soft.mus");

    auto file = open_input((dir / "in.mus").string());
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_EQ(file->source().size, big.size());
    const auto start = next_bytes(*file, 70'000);
    ASSERT_TRUE(start.ok()) << start.reason();
    EXPECT_EQ(*start, bytes(big.begin(), big.begin() + 70'000));
    const auto rest = next_bytes(*file, big.size() - 70'000);
    ASSERT_TRUE(rest.ok()) << rest.reason();
    EXPECT_EQ(*rest, bytes(big.begin() + 70'000, big.end()));
    EXPECT_EQ(next_bytes(*file, 1).reason(), "file is truncated");

    EXPECT_EQ(identity_of((dir / "hard.mus").string()), file->identity());
    EXPECT_EQ(identity_of((dir / "soft.mus").string()), file->identity());
    write_file(dir / "other.mus", big);
    EXPECT_NE(identity_of((dir / "other.mus").string()), file->identity());
    EXPECT_FALSE(identity_of((dir / "missing").string()).has_value());

    write_file(dir / "empty", {});
    auto empty = open_input((dir / "empty").string());
    ASSERT_TRUE(empty.ok()) << empty.reason();
    EXPECT_EQ(next_bytes(*empty, 4).reason(), "file is truncated");
}

TEST(OpenInput, ReadsFilesWithoutAKnownSize) {
    auto file = open_input("/proc/self/status");  // reported size 0
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_FALSE(file->source().size.has_value());
    const auto start = next_bytes(*file, 5);
    ASSERT_TRUE(start.ok()) << start.reason();
    EXPECT_EQ(*start, (bytes{'N', 'a', 'm', 'e', ':'}));
}

TEST(OpenInput, ReportsTheSystemsMessage) {
    scratch_directory dir;
    const auto missing = open_input((dir / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(), "No such file or directory");
    auto directory = open_input(dir.path().string());  // opens, but cannot be read
    ASSERT_TRUE(directory.ok()) << directory.reason();
    EXPECT_EQ(next_bytes(*directory, 4).reason(), "Is a directory");
}

}  // namespace
}  // namespace ddm2it::testing
