// Runs one or more programs several times, in turn, and prints per run the
// program's index, its wall time in nanoseconds, its user and system time in
// nanoseconds, its peak resident size in KiB and its exit status. Taking the
// programs in turn lets a comparison of two of them see the same load.
//
// The benchmark starts this small process instead of spawning the measured
// program itself: on Linux a child's ru_maxrss also counts the memory of the
// process that spawned it (the address space it replaced at exec), so the
// spawning process has to be small for the figure to be the child's own.
//
// --remove FILE (any number of them) removes FILE before every run, untimed,
// so that each run writes a new file instead of replacing the one the run
// before left there.
//
// --warm MIB has a child process touch MIB MiB of fresh memory and exit
// before every run, untimed. In a virtual machine whose host takes back the
// guest's free memory, a process's first touch of memory the host has taken
// back waits for the host to give it again, which can cost more than the
// run's own work and comes and goes with what ran seconds before; memory
// freed just before the run is memory the host still backs, so every run
// starts alike. The child is a process of its own so that its memory does
// not count in this process's peak, which the measured program's figure
// would include.
//
// usage: ddm2it_bench_launch [--stdout FILE] [--remove FILE]... [--warm MIB] RUNS PROGRAM [ARGS...] [--- PROGRAM [ARGS...]]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

long long ns_of(const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_usec * 1000LL;
}

// Touches `bytes` bytes of fresh memory in a child process, which then
// exits, giving it back. Returns false if the child failed.
bool warm_memory(std::size_t bytes) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        void* const block =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) ::_exit(1);
#ifdef MADV_HUGEPAGE
        ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
        std::memset(block, 1, bytes);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* output = "/dev/null";
    std::vector<const char*> removed;
    std::size_t warm_bytes = 0;
    for (; argc - first > 1 && argv[first][0] == '-' && argv[first][1] == '-'; first += 2) {
        if (std::strcmp(argv[first], "--stdout") == 0) {
            output = argv[first + 1];
        } else if (std::strcmp(argv[first], "--remove") == 0) {
            removed.push_back(argv[first + 1]);
        } else if (std::strcmp(argv[first], "--warm") == 0) {
            warm_bytes = static_cast<std::size_t>(std::strtoull(argv[first + 1], nullptr, 10)) << 20;
        } else {
            break;
        }
    }
    if (argc - first < 2) {
        std::fputs(
            "usage: ddm2it_bench_launch [--stdout FILE] [--remove FILE]... [--warm MIB] RUNS PROGRAM [ARGS...] [--- PROGRAM [ARGS...]]...\n",
            stderr);
        return 2;
    }
    const int runs = std::atoi(argv[first]);
    // The programs' argument lists, split at "---" and each ended by a null.
    std::vector<std::vector<char*>> programs(1);
    for (int i = first + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "---") == 0) {
            programs.emplace_back();
        } else {
            programs.back().push_back(argv[i]);
        }
    }
    for (auto& program : programs) {
        if (program.empty()) {
            std::fputs("ddm2it_bench_launch: empty program\n", stderr);
            return 2;
        }
        program.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);

    for (int run = 0; run < runs; ++run) {
        for (std::size_t index = 0; index < programs.size(); ++index) {
            char** child_argv = programs[index].data();
            for (const char* file : removed) {
                if (::unlink(file) != 0 && errno != ENOENT) {
                    std::fprintf(stderr, "ddm2it_bench_launch: cannot remove %s: %s\n", file, std::strerror(errno));
                    return 1;
                }
            }
            if (warm_bytes > 0 && !warm_memory(warm_bytes)) {
                std::fputs("ddm2it_bench_launch: cannot warm memory\n", stderr);
                return 1;
            }
            pid_t pid = 0;
            const long long start = now_ns();
            const int failed = posix_spawn(&pid, child_argv[0], &actions, nullptr, child_argv, environ);
            if (failed != 0) {
                std::fprintf(stderr, "ddm2it_bench_launch: cannot start %s: %s\n", child_argv[0],
                             std::strerror(failed));
                return 1;
            }
            int status = 0;
            rusage usage{};
            while (wait4(pid, &status, 0, &usage) < 0) {
                if (errno != EINTR) {
                    std::perror("ddm2it_bench_launch: wait4");
                    return 1;
                }
            }
            const long long elapsed = now_ns() - start;
            const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::printf("%zu %lld %lld %lld %ld %d\n", index, elapsed, ns_of(usage.ru_utime),
                        ns_of(usage.ru_stime), usage.ru_maxrss, exit_status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return 0;
}
