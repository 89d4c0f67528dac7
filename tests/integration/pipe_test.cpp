// The module written to standard output, read from the pipe by libopenmpt as a
// player reading "-" would; and the line of a batch conversion held against
// what libopenmpt makes of the module.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_stream_callbacks_fd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/run_program.h"

namespace ddm2it::testing {
namespace {

namespace fs = std::filesystem;

// The tests copy what they need out of this directory, so that modules are written to the scratch
// directory and not into the sources.
const fs::path examples = fs::path(DDM2IT_SOURCE_DIR) / "examples";

// Starts `ddm2it ARGS` in `directory` with its standard output on a pipe; gives
// the reading end, and the child in `child`.
int start_with_output_on_a_pipe(const fs::path& directory, std::vector<std::string> args, pid_t& child) {
    // ends[0] is for reading and ends[1] for writing.
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    std::string program = ddm2it_path();
    child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        // Leaves by _exit, since a plain exit would flush the test program's copied output buffers
        // a second time. Status 127 reaches the test through exit_status_of.
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{program.data()};
        for (std::string& a : args) argv.push_back(a.data());
        // execv finds the end of the arguments by this null pointer. The others point into
        // `program` and `args`, which must stay unchanged until then.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    // With the parent's writing end closed above, the reader sees the end of the data once the
    // child is done; otherwise it would wait for ever. The caller has to close this end and wait
    // for the child.
    return ends[0];
}

// Waits until the child ends; -1 stands for an end by a signal. Close the reading end of its pipe
// first, or a child stuck on a full pipe would never finish.
int exit_status_of(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The callbacks take the descriptor itself, cast to a pointer, as their stream. The module is null
// on failure, and the descriptor stays the caller's to close.
openmpt_module* load_from(int fd) {
    return openmpt_module_create2(openmpt_stream_get_fd_callbacks(),
                                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(fd)), nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(StandardOutput, LibopenmptLoadsTheModuleFromThePipe) {
    scratch_directory dir;
    fs::copy_file(examples / "demo.mus", dir / "demo.mus");
    fs::copy_file(examples / "waves.wst", dir / "waves.wst");
    pid_t child = 0;
    const int pipe_end = start_with_output_on_a_pipe(dir.path(), {"demo.mus", "-"}, child);
    ASSERT_GE(pipe_end, 0);
    openmpt_module* piped = load_from(pipe_end);
    ::close(pipe_end);
    // Waited for before the next check can leave the test, so that the child is collected also
    // when loading failed.
    EXPECT_EQ(exit_status_of(child), 0);
    ASSERT_NE(piped, nullptr) << "libopenmpt reads a module from the pipe";

    // The same module as a conversion into a file gives, and nothing else came down the pipe.
    const run_result to_file =
        run_program(ddm2it_path(), {"-q", "demo.mus", "demo.it"}, {.working_directory = dir.path()});
    ASSERT_EQ(to_file.exit_status, 0);
    const std::vector<std::uint8_t> file = fixtures::read_file(dir / "demo.it");
    openmpt_module* from_file = openmpt_module_create_from_memory2(
        file.data(), file.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(openmpt_module_get_num_patterns(piped), openmpt_module_get_num_patterns(from_file));
    EXPECT_EQ(openmpt_module_get_num_instruments(piped), openmpt_module_get_num_instruments(from_file));
    // Compared exactly, without a tolerance: equal modules go through the same arithmetic.
    EXPECT_EQ(openmpt_module_get_duration_seconds(piped), openmpt_module_get_duration_seconds(from_file));
    openmpt_module_destroy(from_file);
    openmpt_module_destroy(piped);

    // Byte for byte, read back whole.
    const run_result piped_bytes =
        run_program(ddm2it_path(), {"demo.mus", "-"}, {.working_directory = dir.path()});
    // The counts above could agree for two different modules, the bytes cannot.
    EXPECT_EQ(piped_bytes.output, std::string(file.begin(), file.end()));
    EXPECT_EQ(piped_bytes.errors, "");
}

TEST(StandardOutput, RowsPerPatternReachTheModule) {
    scratch_directory dir;
    fs::copy_file(examples / "demo.mus", dir / "demo.mus");
    fs::copy_file(examples / "waves.wst", dir / "waves.wst");
    // Converts with `args` and loads the result from the pipe; gives null when the pipe or the
    // loading failed. The caller destroys the module.
    const auto load_piped = [&](std::vector<std::string> args) {
        pid_t child = 0;
        const int pipe_end = start_with_output_on_a_pipe(dir.path(), std::move(args), child);
        openmpt_module* loaded = pipe_end >= 0 ? load_from(pipe_end) : nullptr;
        if (pipe_end >= 0) ::close(pipe_end);
        EXPECT_EQ(exit_status_of(child), 0);
        return loaded;
    };
    openmpt_module* plain = load_piped({"demo.mus", "-"});
    openmpt_module* long_patterns = load_piped({"--rows", "128", "demo.mus", "-"});
    ASSERT_TRUE(plain && long_patterns) << "libopenmpt loads both";
    EXPECT_EQ(openmpt_module_get_pattern_num_rows(plain, 0), 64);
    // Covers the last pattern too, which has to be full length even where the song ends inside it.
    for (std::int32_t p = 0; p < openmpt_module_get_num_patterns(long_patterns); ++p) {
        EXPECT_EQ(openmpt_module_get_pattern_num_rows(long_patterns, p), 128) << "pattern " << p;
    }
    EXPECT_LT(openmpt_module_get_num_patterns(long_patterns), openmpt_module_get_num_patterns(plain));
    // Longer patterns only divide the song differently: rows that fill up the last one must not
    // add playing time.
    EXPECT_EQ(openmpt_module_get_duration_seconds(long_patterns), openmpt_module_get_duration_seconds(plain));
    openmpt_module_destroy(long_patterns);
    openmpt_module_destroy(plain);
}

// "m:ss" of a duration in seconds, to the nearest second.
std::string minutes_and_seconds(double seconds) {
    // Rounded before it is split, so that 59.6 seconds become 1:00 and not 0:60; 125.4 give 2:05.
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The converter's own line is held against counts asked of libopenmpt, so a number that is
// reported but not written to the module shows up.
TEST(BatchLine, SaysWhatLibopenmptFindsInTheModule) {
    scratch_directory dir;
    fs::copy_file(examples / "demo.mus", dir / "demo.mus");
    fs::copy_file(examples / "waves.wst", dir / "waves.wst");
    const run_result result =
        run_program(ddm2it_path(), {"-b", "demo.mus"}, {.working_directory = dir.path()});
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<std::uint8_t> file = fixtures::read_file(dir / "demo.it");
    openmpt_module* played = openmpt_module_create_from_memory2(file.data(), file.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(played, nullptr);
    // The whole line is compared, so its wording, order and closing line break are fixed here as
    // well.
    const std::string expected =
        "demo.mus -> demo.it: " + std::to_string(openmpt_module_get_num_patterns(played)) + " patterns, " +
        std::to_string(openmpt_module_get_num_channels(played)) + " channels, " +
        std::to_string(openmpt_module_get_num_samples(played)) + " samples, " +
        std::to_string(openmpt_module_get_num_instruments(played)) + " instruments, " +
        minutes_and_seconds(openmpt_module_get_duration_seconds(played)) + "\n";
    EXPECT_EQ(result.output, expected);
    openmpt_module_destroy(played);
}

}  // namespace
}  // namespace ddm2it::testing
