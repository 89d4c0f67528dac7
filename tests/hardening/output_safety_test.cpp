// The output file under a full disk: the run fails with status 3 and the
// output path in its message, leaves no partial module and no temporary file,
// and a file that was at the output path keeps every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;

constexpr int status_output_failed = 3;
constexpr std::size_t wave_bytes = 300 * 1024;  // the module is larger than this
constexpr const char* disk_size = "size=512k";

// The per-track line of the song below, then the failure.
std::string no_space_output(const fs::path& output) {
    return "0: 0+1, ti=0 (long) tm=1\nCould not open " + output.string() + ": " + std::strerror(ENOSPC) +
           "\n";
}

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ddm2it-output-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        inputs_ = root_ / "inputs";
        disk_ = root_ / "disk";
        fs::create_directories(inputs_);
        fs::create_directories(disk_);

        std::vector<std::uint8_t> data(wave_bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
        waveset_to_write waves;
        waves.waves = {make_wave("long", data)};
        song_to_write tune;
        tune.tracks = {make_track(0, 4, 128, 128)};
        tune.events = {note_on(0, 0, 48), note_off(600, 0, 48)};
        write_file(inputs_ / "waves.wst", build_waveset(waves));
        write_file(inputs_ / "song.mus", build_song(tune));
    }

    void TearDown() override {
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // Mounts a small tmpfs on disk_, or says why it cannot.
    std::string mount_small_disk() {
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, disk_size) != 0)
            return std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
                   "); run as root to test a full disk";
        mounted_ = true;
        return {};
    }

    // Fills the disk with one file, then frees `leave` bytes of it again.
    void fill_disk(std::size_t leave) {
        const fs::path filler = disk_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> chunk(65536, 'f');
        off_t written = 0;
        for (std::size_t size = chunk.size(); size > 0; size /= 2) {
            for (;;) {
                const ssize_t n = ::write(fd, chunk.data(), size);
                if (n <= 0) break;
                written += n;
            }
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, written - static_cast<off_t>(leave))), 0);
        ::close(fd);
    }

    run_result convert_to(const fs::path& output) {
        run_options options;
        options.working_directory = inputs_;
        options.timeout_seconds = 60;
        return run_program(ddm2it_path(), {"song.mus", output.string()}, options);
    }

    fs::path root_;
    fs::path inputs_;
    fs::path disk_;
    bool mounted_ = false;
};

// With no room at all, and with room for part of the module, which the run
// must not leave behind.
TEST_F(FullDisk, NewOutputFailsWithoutLeavingAFile) {
    const std::string reason = mount_small_disk();
    if (!reason.empty()) GTEST_SKIP() << reason;
    for (const std::size_t leave : {std::size_t{0}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("free bytes: " + std::to_string(leave));
        fill_disk(leave);
        const fs::path output = disk_ / "song.it";
        const auto result = convert_to(output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(result.output, no_space_output(output));
        EXPECT_EQ(files_in(disk_), std::vector<std::string>{"filler"});
    }
}

TEST_F(FullDisk, ExistingOutputKeepsEveryByte) {
    const std::string reason = mount_small_disk();
    if (!reason.empty()) GTEST_SKIP() << reason;
    const fs::path output = disk_ / "song.it";
    std::vector<std::uint8_t> previous(5000);
    for (std::size_t i = 0; i < previous.size(); ++i) previous[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::copy_n("IMPM", 4, previous.begin());  // an older module: only a module is replaced
    write_file(output, previous);

    for (const std::size_t leave : {std::size_t{0}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("free bytes: " + std::to_string(leave));
        fill_disk(leave);
        const auto result = convert_to(output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(result.output, no_space_output(output));
        EXPECT_EQ(read_file(output), previous);
        EXPECT_EQ(files_in(disk_), (std::vector<std::string>{"filler", "song.it"}));
    }

    // Once there is room again, the run replaces the old file.
    fs::remove(disk_ / "filler");
    const auto result = convert_to(output);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    const auto written = read_file(output);
    ASSERT_GT(written.size(), wave_bytes);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "IMPM");
    EXPECT_EQ(files_in(disk_), std::vector<std::string>{"song.it"});
}

// A device that is always full (like /dev/full), made in our own directory so
// that a faulty run cannot replace the system's node: the write fails, and the
// node is still the device afterwards.
TEST_F(FullDisk, DeviceThatIsAlwaysFull) {
    const fs::path device = root_ / "full";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a copy of /dev/full here (" << std::strerror(errno) << ")";
    const int probe = ::open(device.c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "devices cannot be opened in " << root_ << " (" << std::strerror(errno) << ")";
    ::close(probe);

    const auto before = files_in(root_);
    const auto result = convert_to(device);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, status_output_failed);
    EXPECT_TRUE(
        result.output.starts_with("0: 0+1, ti=0 (long) tm=1\nCould not open " + device.string() + ": "))
        << result.output;
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_EQ(files_in(root_), before);
}

}  // namespace
}  // namespace ddm2it::testing
