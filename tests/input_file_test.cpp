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

TEST(LoadFile, ReadsTheWholeFileAndNamesIt) {
    scratch_directory dir;
    bytes big(300'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "in.mus", big);
    fs::create_hard_link(dir / "in.mus", dir / "hard.mus");
    fs::create_symlink("in.mus", dir / "soft.mus");

    const auto file = load_file((dir / "in.mus").string());
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_EQ(file->bytes, big);
    EXPECT_EQ(identity_of((dir / "hard.mus").string()), file->identity);
    EXPECT_EQ(identity_of((dir / "soft.mus").string()), file->identity);
    write_file(dir / "other.mus", big);
    EXPECT_NE(identity_of((dir / "other.mus").string()), file->identity);
    EXPECT_FALSE(identity_of((dir / "missing").string()).has_value());

    write_file(dir / "empty", {});
    const auto empty = load_file((dir / "empty").string());
    ASSERT_TRUE(empty.ok()) << empty.reason();
    EXPECT_TRUE(empty->bytes.empty());
}

TEST(LoadFile, ReadsFilesWithoutAKnownSize) {
    const auto file = load_file("/proc/self/status");  // reported size 0
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_GT(file->bytes.size(), 0u);
}

TEST(LoadFile, ReportsTheSystemsMessage) {
    scratch_directory dir;
    const auto missing = load_file((dir / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(), "No such file or directory");
    const auto directory = load_file(dir.path().string());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.reason(), "Is a directory");
}

}  // namespace
}  // namespace ddm2it::testing
