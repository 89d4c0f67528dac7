#include "cli/driver.h"

namespace ddm2it {

int run_driver(int, const char* const*) { return -1; }
std::string derive_output_path(std::string_view input_path) { return std::string(input_path) + ".it"; }
std::string_view display_name_of(std::string_view path) { return path; }

}  // namespace ddm2it
