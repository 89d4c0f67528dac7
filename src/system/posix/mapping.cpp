// Input files mapped on a POSIX system, guarded against the file shrinking
// while it is mapped.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#include "system/system.h"

namespace ddm2it {

namespace {

// The mappings that a fault may hit, for the handler of SIGBUS: the kernel
// raises it when a mapping's page lies past the end of its file, which has
// shrunk since it was mapped. A signal handler reaches nothing but globals,
// hence this one table; it is shared by the threads of a batch, each mapping
// taking a free slot, and holds only atomics so that the handler may read it
// at any moment.
struct guarded_mapping {
    std::atomic<int> state{0};  // free, being filled, or live
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // past the last page
    std::atomic<bool> lost{false};
};
constexpr int slot_free = 0;
constexpr int slot_filling = 1;
constexpr int slot_live = 2;

struct bus_guard {
    // As many mappings as a batch of that many wavesets keeps; a file that
    // finds no free slot is read instead.
    std::array<guarded_mapping, 1024> mappings;
    std::size_t page_size = 0;            // set before the handler is installed
    struct sigaction previous_action {};  // SIGBUS's action before the handler
};
bus_guard guard;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// A fault in a guarded mapping gets zero pages in place of the lost ones
// (from the faulting page to the mapping's end), on which the faulting access
// is retried, and the mapping is marked lost. Any other SIGBUS goes to the
// action the process had before, as if this handler were not there.
extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // Only a fault the kernel raised for an access has an address; a signal sent has none.
    const bool fault = info->si_code > 0;
    for (guarded_mapping& slot : guard.mappings) {
        if (!fault) break;
        if (slot.state.load() != slot_live) continue;
        const std::uintptr_t begin = slot.begin.load();
        const std::uintptr_t end = slot.end.load();
        if (address < begin || address >= end) continue;
        // Marked first: a thread that reads the zeros and then asks sees the mark.
        slot.lost.store(true);
        const std::uintptr_t page = address & ~(guard.page_size - 1);
        // mmap is a plain system call on Linux, safe in a signal handler.
        void* const zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) return;
        break;
    }
    ::sigaction(signal_number, &guard.previous_action, nullptr);
    // A fault recurs when the access is retried; a signal that was sent is sent again.
    if (!fault) ::raise(signal_number);
}

// Installs the handler once, before the first mapping is guarded.
bool install_bus_guard() {
    static std::once_flag installed;
    static bool ready = false;
    std::call_once(installed, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0) return;
        guard.page_size = static_cast<std::size_t>(page);
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ready = ::sigaction(SIGBUS, &action, &guard.previous_action) == 0;
    });
    return ready;
}

// Lists `bytes` (a whole mapping) for the handler; gives its slot, or
// nothing when the table is full.
std::optional<std::size_t> guard_mapping(std::span<const std::uint8_t> bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t end = (begin + bytes.size() + guard.page_size - 1) & ~(guard.page_size - 1);
    for (std::size_t index = 0; index < guard.mappings.size(); ++index) {
        guarded_mapping& slot = guard.mappings[index];
        int expected = slot_free;
        if (!slot.state.compare_exchange_strong(expected, slot_filling)) continue;
        slot.begin.store(begin);
        slot.end.store(end);
        slot.lost.store(false);
        slot.state.store(slot_live);
        return index;
    }
    return std::nullopt;
}

}  // namespace

std::optional<file_mapping> map_file(std::intptr_t file, std::uint64_t size) {
    if (size > std::numeric_limits<std::size_t>::max() || !install_bus_guard()) return std::nullopt;
    const auto length = static_cast<std::size_t>(size);
    // Writable but private: the few bytes the reader changes get pages of
    // their own, the rest stay the file cache's. No memory is set aside for
    // copies of every page (MAP_NORESERVE), as a plain read-only mapping sets
    // none: a large file must not leave less for the module.
    void* const mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE,
                                static_cast<int>(file), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    auto* const begin = static_cast<std::uint8_t*>(mapped);
    const std::optional<std::size_t> slot = guard_mapping({begin, length});
    if (!slot) {
        ::munmap(mapped, length);
        return std::nullopt;
    }
    return file_mapping{begin, length, *slot};
}

void unmap_file(const file_mapping& mapping) {
    guard.mappings[mapping.slot].state.store(slot_free);
    ::munmap(mapping.begin, mapping.size);
}

bool mapped_bytes_lost(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
    for (const guarded_mapping& slot : guard.mappings) {
        if (slot.state.load() == slot_live && address >= slot.begin.load() && address < slot.end.load())
            return slot.lost.load();
    }
    return false;
}

}  // namespace ddm2it
