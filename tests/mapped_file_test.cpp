/*
 * Checks the guarded read-only mapping of input files: which paths are mapped at all, and what a
 * reader sees when a mapped file shrinks under it. Paths go through map_path, which opens and then
 * maps, and single bytes are read through byte_at, so that each check touches a chosen page. A
 * loss is noted when a missing page is read, not when the file shrinks, so the order of reads and
 * checks matters. The death tests run in child processes and make sure that a bus error the
 * mapping did not cause is still fatal.
 */
#include "cli/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace ddm2it::testing {

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using fixtures::write_file;

// File sizes and offsets below are given in pages because a missing part of a mapping faults by
// the page, not by the byte.
std::size_t page_size() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// `file` mapped; fails the test when it cannot be.
std::shared_ptr<mapped_file> map_path(const fs::path& path) {
    // A null result alone means that the file opened but was not mapped; a failed open also fails
    // the test.
    auto file = open_input(path.string());
    EXPECT_TRUE(file.ok()) << file.reason();
    return file ? map_input(*file) : nullptr;
}

// The byte at `at`, read as the program would, however the pages change under it.
std::uint8_t byte_at(const mapped_file& file, std::size_t at) {
    // The volatile access makes the compiler load the byte at each call instead of reusing a value
    // read before the file shrank.
    return static_cast<const volatile std::uint8_t*>(file.bytes().data())[at];
}

TEST(MapInput, MapsRegularFilesThatAreNotEmpty) {
    scratch_directory dir;
    // Five bytes beyond three whole pages, so the mapping has to report the file's size and not
    // one rounded up to a page.
    bytes content(3 * page_size() + 5);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + 1);
    write_file(dir / "waves.wst", content);
    const auto mapped = map_path(dir / "waves.wst");
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(bytes(mapped->bytes().begin(), mapped->bytes().end()), content);
    EXPECT_FALSE(mapped_bytes_lost(mapped->bytes()));

    // Everything else is read through its source, as before.
    write_file(dir / "empty", {});
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
    // Each path must open and still give no mapping. /proc/self/status is the subtle one: it is a
    // regular file, but it reports a size of zero.
    for (const std::string& path : {(dir / "empty").string(), std::string("/proc/self/status"),
                                   std::string("/dev/null"), pipe_path, dir.path().string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(map_path(path), nullptr);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(MapInput, AFileThatShrinksLosesItsBytesWithoutEndingTheProcess) {
    scratch_directory dir;
    const std::size_t page = page_size();
    write_file(dir / "waves.wst", bytes(4 * page, 0xAB));
    write_file(dir / "other.wst", bytes(4 * page, 0xCD));
    const auto mapped = map_path(dir / "waves.wst");
    const auto other = map_path(dir / "other.wst");
    ASSERT_NE(mapped, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(byte_at(*mapped, 3 * page), 0xAB);

    fs::resize_file(dir / "waves.wst", page + 10);
    EXPECT_EQ(byte_at(*mapped, page + 5), 0xAB) << "still in the file";
    // This has to stand before the next read, which is the first to touch a missing page.
    EXPECT_FALSE(mapped_bytes_lost(mapped->bytes())) << "nothing lost was looked at yet";
    EXPECT_EQ(byte_at(*mapped, 2 * page + 1), 0) << "past the file's new end";
    EXPECT_EQ(byte_at(*mapped, 4 * page - 1), 0);
    EXPECT_EQ(byte_at(*mapped, 0), 0xAB) << "pages before the lost one stay";
    EXPECT_TRUE(mapped_bytes_lost(mapped->bytes()));
    EXPECT_TRUE(mapped_bytes_lost(mapped->bytes().subspan(3 * page, 1)));
    EXPECT_FALSE(mapped_bytes_lost(other->bytes())) << "another mapping keeps its bytes";
    EXPECT_EQ(byte_at(*other, 4 * page - 1), 0xCD);
    // Plain heap memory belongs to no mapping, so it cannot count as lost.
    const bytes outside(10, 0);
    EXPECT_FALSE(mapped_bytes_lost(outside));

    // The same file mapped anew holds what it now holds, and has lost nothing.
    const auto again = map_path(dir / "waves.wst");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->bytes().size(), page + 10);
    EXPECT_FALSE(mapped_bytes_lost(again->bytes()));
}

// The process ends as it would without the guard: by SIGBUS, or where the
// address sanitizer takes the signal, by its report.
bool ended_by_bus_error(int status) {
#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
    return status != 0;
#else
    // An exit with status 0 is refused here, so a child that gives up during its setup with
    // _Exit(0) fails the test instead of passing as a death.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
#endif
}

TEST(MapInputDeathTest, ABusErrorElsewhereStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scratch_directory dir;
    const std::size_t page = page_size();
    write_file(dir / "waves.wst", bytes(2 * page, 1));
    write_file(dir / "plain", bytes(2 * page, 2));
    const fs::path plain = dir / "plain";
    // A fault in a mapping that is not guarded.
    EXPECT_EXIT(
        {
            const auto guarded = map_path(dir / "waves.wst");
            const int fd = ::open(plain.c_str(), O_RDONLY);
            void* const unguarded = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fd, 0);
            if (guarded == nullptr || unguarded == MAP_FAILED ||
                ::ftruncate(::open(plain.c_str(), O_RDWR), 0) != 0)
                std::_Exit(0);
            const std::uint8_t past_the_end = static_cast<const volatile std::uint8_t*>(unguarded)[page];
            std::_Exit(past_the_end == 0 ? 0 : 0);
        },
        ended_by_bus_error, "");
    // A SIGBUS that was sent.
    EXPECT_EXIT(
        {
            const auto guarded = map_path(dir / "waves.wst");
            if (guarded == nullptr) std::_Exit(0);
            std::raise(SIGBUS);
            std::_Exit(0);
        },
        ended_by_bus_error, "");
}

}  // namespace
}  // namespace ddm2it::testing
