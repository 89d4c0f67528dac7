/*
 * Runs programs as child processes through fork and execv, in two ways. run_program captures
 * standard output and error through two pipes, reads both until they end, and only then reaps the
 * child and reports its exit status or signal. start_program wires the child to descriptors the
 * caller supplies and returns at once, leaving the waiting to the caller.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace ddm2it::testing {

namespace {

// Makes a single read of at most 65536 bytes, so the caller's poll loop can alternate between the
// two pipes. End of file or a real error clears `open`; an interrupted read leaves it set, to be
// tried again.
void drain(int fd, std::string& into, bool& open) {
    std::array<char, 65536> chunk{};
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got > 0) {
        into.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        open = false;
    }
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec, so that a child started in parallel by another thread
    // does not hold this run's pipes open; dup2 clears it on the child's own ends.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argv_text;
    argv_text.push_back(options.argv0.empty() ? program : options.argv0);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, which must not grow or change from here
    // until execv.
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        const int null_input = open("/dev/null", O_RDONLY);
        if (null_input >= 0) dup2(null_input, STDIN_FILENO);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG inside the program instead
        // of killing it.
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // When the time runs out, SIGALRM ends a program that does not handle it, and the caller
        // sees that in `signal`. Zero seconds sets no alarm.
        alarm(options.timeout_seconds);  // a pending alarm survives exec
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        std::array<pollfd, 2> fds{
            {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A hangup can arrive without POLLIN; the read it leads to returns 0 and so closes this
        // side.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            drain(out_pipe[0], result.output, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            drain(err_pipe[0], result.errors, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);

    // Waiting comes after the reading, since a child blocked on a full pipe would never exit.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Returns the child's process id, or -1 when fork fails. A negative descriptor in `streams`
// connects that stream to /dev/null.
int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& directory, const child_streams& streams) {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(streams.input >= 0 ? streams.input : null, STDIN_FILENO);
        dup2(streams.output >= 0 ? streams.output : null, STDOUT_FILENO);
        dup2(streams.errors >= 0 ? streams.errors : null, STDERR_FILENO);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

}  // namespace ddm2it::testing
