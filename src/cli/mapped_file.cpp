#include "cli/mapped_file.h"

#include <optional>

namespace ddm2it {

mapped_file::~mapped_file() {
    unmap_file(mapping_);
}

std::shared_ptr<mapped_file> map_input(const input_file& file) {
    const std::optional<std::uint64_t> size = file.regular_size();
    if (!size) return nullptr;
    const std::optional<file_mapping> mapping = map_file(file.file().get(), *size);
    if (!mapping) return nullptr;
    return std::shared_ptr<mapped_file>(new mapped_file(*mapping));
}

}  // namespace ddm2it
