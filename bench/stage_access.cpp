#include "stage_access.h"

namespace ddm2it::bench {

std::vector<stage_timer> reader_stages() {
    return {};
}

std::vector<stage_timer> conversion_stages() {
    return {};
}

}  // namespace ddm2it::bench
