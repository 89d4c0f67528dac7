// Input files mapped on Windows: a copy-on-write view of the file. Windows
// refuses to shorten a file while a view of it is mapped, so a mapped file
// never loses bytes under the reader, as it may on Linux.
#include <windows.h>

#include <limits>

#include "system/system.h"

namespace ddm2it {

std::optional<file_mapping> map_file(std::intptr_t file, std::uint64_t size) {
    if (size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    const HANDLE section =
        CreateFileMappingW(reinterpret_cast<HANDLE>(file), nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (section == nullptr) return std::nullopt;
    // The view keeps the section; its handle is no longer needed.
    void* const view = MapViewOfFile(section, FILE_MAP_COPY, 0, 0, static_cast<std::size_t>(size));
    CloseHandle(section);
    if (view == nullptr) return std::nullopt;
    return file_mapping{static_cast<std::uint8_t*>(view), static_cast<std::size_t>(size), 0};
}

void unmap_file(const file_mapping& mapping) {
    UnmapViewOfFile(mapping.begin);
}

bool mapped_bytes_lost(std::span<const std::uint8_t>) {
    return false;
}

}  // namespace ddm2it
