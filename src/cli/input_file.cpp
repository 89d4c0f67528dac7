#include "cli/input_file.h"

#include <memory>
#include <utility>

namespace ddm2it {

namespace {

// Reads a regular file, freshly opened, by offset: in order from where it
// keeps the next byte, and ahead of it.
byte_source regular_file_source(std::intptr_t file, std::uint64_t size) {
    const auto next = std::make_shared<std::uint64_t>(0);
    const auto read_ahead = [file, next](std::span<std::uint8_t> into,
                                          std::uint64_t ahead) -> result<std::size_t> {
        return read_file_at(file, into, *next + ahead);
    };
    const auto skip = [next](std::uint64_t count) { *next += count; };
    return {[read_ahead, skip](std::span<std::uint8_t> into) -> result<std::size_t> {
                auto got = read_ahead(into, 0);
                if (got) skip(*got);
                return got;
            },
            size, read_ahead, skip};
}

// Reads from `file` as the readers ask.
byte_source file_source(std::intptr_t file, std::optional<std::uint64_t> size) {
    if (size) return regular_file_source(file, *size);
    return {[file](std::span<std::uint8_t> into) { return read_file_on(file, into); }, size};
}

}  // namespace

input_file::input_file(opened_input opened)
    : file_(std::move(opened.file)), identity_(opened.identity), source_(file_source(file_.get(), opened.regular_size)) {}

result<input_file> open_input(const std::string& path) {
    auto opened = open_for_reading(path);
    if (!opened) return opened.error();
    return input_file(std::move(*opened));
}

}  // namespace ddm2it
