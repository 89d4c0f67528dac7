// The two steps of set_up_standard_streams (system/system.h) on a POSIX
// system, defined in system/posix/process.cpp.
#pragma once

namespace ddm2it {

// Ignores SIGPIPE and SIGXFSZ for the rest of the run: a reader that stops
// early fails the write with EPIPE, a `ulimit -f` overrun with EFBIG.
void ignore_output_signals();

// Fills standard input, output and error where they are closed with a
// descriptor that cannot be read or written (O_PATH), so that no file the
// run opens takes their numbers and receives what is printed, while writes
// to them still fail as on a closed descriptor (EBADF).
void hold_standard_descriptors();

}  // namespace ddm2it
