// The rules of replace_file that hold on every system, run against the
// system side the build chose: on Linux, and on Windows under Wine. What only
// one system has (modes and owners, links, pipes, signals, size limits) is
// tested in files_test (Linux) and by the comparison of the two programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "cli/output_file.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

const bytes module_bytes = {'I', 'M', 'P', 'M', 0, 1, 2, 3, 10, 13, 10, 250};  // line ends kept as bytes
const bytes old_bytes = {'I', 'M', 'P', 'M', 'o', 'l', 'd'};

std::string reason_of(const checked& outcome) {
    return outcome ? std::string() : outcome.reason();
}

TEST(ReplaceFileEverywhere, AFileIsReplacedOnlyWhenItIsAModule) {
    struct existing_case {
        const char* what;
        bytes content;
        bool replaced;
    };
    const existing_case cases[] = {
        {"nothing there", {}, true},
        {"a song", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, false},
        {"text", {'I', 'M', 'P', 'O', 'R', 'T'}, false},
        {"three bytes of a module's four", {'I', 'M', 'P'}, false},
        {"an empty file", {}, true},
        {"a module", old_bytes, true},
    };
    for (const existing_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        if (c.what != cases[0].what) write_file(dir / "out.it", c.content);
        EXPECT_EQ(reason_of(replace_file((dir / "out.it").string(), module_bytes)),
                  c.replaced ? "" : not_a_module_reason);
        EXPECT_EQ(read_file(dir / "out.it"), c.replaced ? module_bytes : c.content);
        // No temporary name is left behind, whatever the outcome.
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

TEST(ReplaceFileEverywhere, PlacesThatCannotHoldAFileFailWithTheLinuxWords) {
    scratch_directory dir;
    write_file(dir / "plain", old_bytes);
    fs::create_directory(dir / "folder");
    struct failure_case {
        const char* what;
        fs::path path;
        const char* reason;
    };
    const failure_case cases[] = {
        {"missing directory", dir / "missing" / "out.it", "No such file or directory"},
        {"parent is a regular file", dir / "plain" / "out.it", "Not a directory"},
        {"target is a directory", dir / "folder", "Is a directory"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reason_of(replace_file(c.path.string(), module_bytes)), c.reason);
    }
    EXPECT_EQ(read_file(dir / "plain"), old_bytes);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A large module is written a piece at a time: every piece lands where it
// belongs, whatever the size's remainder.
TEST(ReplaceFileEverywhere, ALargeFileIsWrittenWholeInPieces) {
    const std::size_t piece = new_file_piece_size;
    bytes large(2 * piece + 3);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
    for (const std::size_t size : {piece - 1, piece, piece + 1, large.size()}) {
        SCOPED_TRACE(size);
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        const bytes content(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_EQ(reason_of(replace_file((dir / "out.it").string(), content)), "");
        EXPECT_TRUE(read_file(dir / "out.it") == content);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

// Made bytes reach a new file a piece at a time. Where before_put says no
// (the waveset shrank), or a piece cannot be made (memory ran out), the old
// file stays as it was and the new one goes with its temporary name.
TEST(ReplaceFileEverywhere, MadeBytesReplaceTheFileOnlyOnceLetGo) {
    bytes content(new_file_piece_size + 1000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 253);
    enum class outcome { let_go, held_back, thrown };
    for (const outcome wanted : {outcome::let_go, outcome::held_back, outcome::thrown}) {
        SCOPED_TRACE(static_cast<int>(wanted));
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        std::size_t pieces = 0;
        bool whole = false;
        const made_bytes made{content.size(),
                              [&](std::size_t offset, std::span<std::uint8_t> into) {
                                  if (wanted == outcome::thrown && offset > 0) throw std::bad_alloc();
                                  ++pieces;
                                  std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                                              into.begin());
                              },
                              [&] {
                                  whole = true;
                                  return std::span<const std::uint8_t>(content);
                              },
                              [&]() -> checked {
                                  if (wanted == outcome::held_back) return fail("not now");
                                  return {};
                              }};
        const auto replace = [&] { return reason_of(replace_file((dir / "out.it").string(), made)); };
        if (wanted == outcome::thrown) {
            EXPECT_THROW(replace(), std::bad_alloc);
        } else {
            EXPECT_EQ(replace(), wanted == outcome::let_go ? "" : "not now");
            EXPECT_EQ(pieces, 2u);
        }
        EXPECT_FALSE(whole);
        EXPECT_TRUE(read_file(dir / "out.it") == (wanted == outcome::let_go ? content : old_bytes));
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

}  // namespace
}  // namespace ddm2it::testing
