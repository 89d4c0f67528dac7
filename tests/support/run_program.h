// Runs a program as a child process and captures what it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ddm2it::testing {

// The exit statuses a run of the program returns, as its documentation lists them.
inline constexpr int status_song_failed = 1;
inline constexpr int status_output_failed = 3;
inline constexpr int status_waveset_failed = 11;
inline constexpr int status_usage = 255;

struct run_options {
    std::filesystem::path working_directory{};  // empty: the current one
    unsigned timeout_seconds = 30;              // the child gets SIGALRM after this long
    std::uint64_t address_space_limit = 0;      // bytes; 0: no limit
    std::uint64_t file_size_limit = 0;          // bytes a file may grow to (SIGXFSZ ignored); 0: no limit
    std::string argv0{};                        // empty: `program` itself
};

struct run_result {
    int exit_status = -1;  // 0 to 255 when the child exited
    int signal = 0;        // the signal that ended it, or 0
    std::string output;    // standard output
    std::string errors;    // standard error
};

// Runs `program` with `args` (argv[1] on); argv[0] is `program` itself unless
// `options.argv0` says otherwise.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// The standard streams of a child started by start_program: a descriptor of
// the parent's for each (-1: /dev/null).
struct child_streams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

// Starts `program` with `args` in `directory` as a child process, its
// standard streams as `streams` says, without waiting for it; gives its
// process id.
int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& directory, const child_streams& streams);

// A fresh, empty directory, removed with everything in it at the end of its scope.
class scratch_directory {
  public:
    scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    ~scratch_directory();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes each of `files` (a path relative to `root` and its content) under
// `root`, making the directories it needs.
void write_tree(const std::filesystem::path& root,
                const std::map<std::string, std::vector<std::uint8_t>>& files);

// The path of the built ddm2it program.
std::string ddm2it_path();

}  // namespace ddm2it::testing
