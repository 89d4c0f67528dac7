/*
 * Checks what the console code reports when output or memory fails, by exit status and by the
 * exact text on the standard streams. The listing tests wrap a stdio stream in a listing_check,
 * write to it, then compare what finish returns and prints. The out-of-memory test captures both
 * standard streams around the report for several command lines. The descriptor test closes
 * standard output, so it does its work in a forked child that hands back its verdict as an exit
 * status.
 */
#include "cli/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "system/posix/process.h"

namespace ddm2it::testing {
namespace {

// A listing of many lines, more than any stream buffers.
void write_listing(std::FILE* stream) {
    // With the newline a line is 46 bytes, so the listing is 20,000 * 46 = 920,000 bytes, the
    // position ftell must give after a full write.
    const std::string line(45, 'x');
    for (int i = 0; i < 20'000; ++i) std::fprintf(stream, "%s\n", line.c_str());
}

std::string failure_text(int error_number) {
    return std::string("Could not write the listing: ") + std::strerror(error_number) + "\n";
}

TEST(ListingCheck, AListingWrittenInFullKeepsItsStatus) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    listing_check check(stream);
    write_listing(stream);
    ::testing::internal::CaptureStderr();
    // 11 differs from the 3 of a failed listing, so a match shows that the caller's own status
    // came back.
    EXPECT_EQ(check.finish(11), 11);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::ftell(stream), 20'000 * 46);
    std::fclose(stream);
}

TEST(ListingCheck, AListingThatCannotBeWrittenSaysWhyOnStandardError) {
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; the
    // write returns EPIPE only if that signal is ignored.
    ignore_output_signals();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // the reader is gone before the first line
    struct failing_stream {
        const char* what;
        std::FILE* stream;
        int error_number;
    };
    const failing_stream cases[] = {
        {"a device that is always full", std::fopen("/dev/full", "w"), ENOSPC},
        {"a pipe without a reader", ::fdopen(ends[1], "w"), EPIPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.stream, nullptr);
        listing_check check(c.stream);
        write_listing(c.stream);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check.finish(0), 3);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), failure_text(c.error_number));
        // This also closes the pipe's write end, which the stream took over from fdopen.
        std::fclose(c.stream);
    }
}

// A failure before the check began is none of the listing's: an earlier
// error on the stream is cleared.
TEST(ListingCheck, StartsFromAClearStream) {
    std::FILE* stream = std::fopen("/dev/null", "w");
    ASSERT_NE(stream, nullptr);
    std::fgetc(stream);  // a read from a stream open for writing sets its error flag
    ASSERT_NE(std::ferror(stream), 0);
    listing_check check(stream);
    std::fputs("one line\n", stream);
    EXPECT_EQ(check.finish(0), 0);
    std::fclose(stream);
}

command_line line_for(std::optional<std::string> output_path, bool listing) {
    command_line line;
    line.input_path = "song.mus";
    line.output_path = std::move(output_path);
    line.listing = listing;
    return line;
}

TEST(OutOfMemory, ReportedAsTheStepWouldHave) {
    struct memory_case {
        const char* what;
        command_line line;
        int status;
        std::string output;
        std::string errors;
    };
    const std::string not_converted = "Could not convert song.mus: not enough memory\n";
    // The message goes to standard output unless the output path is "-"; then it moves to standard
    // error. A listing returns 3 and words the error as a failed write does.
    const memory_case cases[] = {
        {"converting", line_for(std::nullopt, false), 2, not_converted, ""},
        {"converting to standard output", line_for("-", false), 2, "", not_converted},
        {"listing", line_for(std::nullopt, true), 3, "", failure_text(ENOMEM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = report_out_of_memory(c.line);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(status, c.status);
    }
}

// With standard output closed, a file opened later does not take its number,
// and what is printed still fails as on a closed descriptor.
TEST(StandardDescriptors, AClosedOneIsHeldAndStillFails) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(STDOUT_FILENO);
        hold_standard_descriptors();
        // open returns the lowest free descriptor, so it would get 1 here if that number were
        // still free.
        const int file = ::open("/dev/null", O_WRONLY);
        const bool written = ::write(STDOUT_FILENO, "x", 1) == 1;
        const int error_number = errno;
        ::_exit(file == STDOUT_FILENO ? 1 : written ? 2 : error_number != EBADF ? 3 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file took the number, 2: the write went somewhere, "
                                         "3: it failed otherwise";
}

}  // namespace
}  // namespace ddm2it::testing
