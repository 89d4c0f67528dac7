// The process on a POSIX system: its arguments, its allocator, its standard
// streams and the words for its errors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "system/posix/process.h"
#include "system/system.h"

#if DDM2IT_HAVE_MALLOPT
#include <malloc.h>
#endif

namespace ddm2it {

const char* error_text(int error_number) {
    return std::strerror(error_number);
}

std::string error_code_text(const std::error_code& error) {
    return error.message();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

// A conversion frees its large arrays phase by phase (the events' array the
// sort leaves behind, the buffers of reading) while the next phase asks for
// as much again (the patterns, the module). By default the allocator hands
// blocks from 128 KiB on back to the system as they are freed, and every page
// asked for afresh then costs a page fault; kept for reuse, they cost nothing
// more. Blocks from 32 MiB on still come from the system and go back to it.
void tune_allocator() {
#if DDM2IT_HAVE_MALLOPT
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void ignore_output_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void hold_standard_descriptors() {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the one just found closed.
#if DDM2IT_HAVE_O_PATH
        const int held = ::open("/dev/null", O_PATH);
#else
        const int held = ::open("/dev/null", O_RDONLY);
#endif
        if (held >= 0 && held != standard) ::close(held);
    }
}

void set_up_standard_streams() {
    hold_standard_descriptors();
    ignore_output_signals();
}

bool standard_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool standard_output_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace ddm2it
