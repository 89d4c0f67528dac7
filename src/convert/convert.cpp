#include "convert/convert.h"

namespace ddm2it {

convert_outcome convert_song(std::string_view, const song&, const waveset&, std::string&) {
    return {std::nullopt, "not built yet"};
}

}  // namespace ddm2it
