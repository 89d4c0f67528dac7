// The scratch directories and file trees of the tests, and where the
// program is: everything of support/run_program.h but running it, on every
// system the tests are built for.
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "fixtures/ddm_files.h"
#include "support/run_program.h"

namespace ddm2it::testing {

// A name no other directory has, made as mkdtemp makes one: tried until
// one is free, and private to the user.
scratch_directory::scratch_directory() {
    static std::random_device seed;
    static std::mt19937_64 names(seed());
    static std::mutex guard;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t name = 0;
        {
            const std::lock_guard lock(guard);
            name = names();
        }
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("ddm2it-test-" + std::to_string(name % 1'000'000'000));
        if (!std::filesystem::create_directory(path)) continue;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        path_ = path;
        return;
    }
    throw std::runtime_error("no scratch directory could be made");
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    // Undo a test's read-only directories so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_tree(const std::filesystem::path& root, const std::map<std::string, std::vector<std::uint8_t>>& files) {
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((root / name).parent_path());
        fixtures::write_file(root / name, content);
    }
}

std::string ddm2it_path() {
    return DDM2IT_PROGRAM_PATH;
}

}  // namespace ddm2it::testing
