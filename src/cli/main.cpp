#include "cli/console.h"
#include "cli/driver.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A conversion frees its large arrays phase by phase (the events' array the
// sort leaves behind, the buffers of reading) while the next phase asks for
// as much again (the patterns, the module). By default the allocator hands blocks from 128 KiB
// on back to the system as they are freed, and every page asked for afresh
// then costs a page fault; kept for reuse, they cost nothing more. Blocks
// from 32 MiB on still come from the system and go back to it.
void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    ddm2it::hold_standard_descriptors();
    ddm2it::ignore_output_signals();
    return ddm2it::run_driver(argc, argv);
}
