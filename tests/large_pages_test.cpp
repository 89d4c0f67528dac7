#include "common/large_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace ddm2it::testing {
namespace {

constexpr std::uintptr_t mib = std::uintptr_t{1} << 20;

TEST(LargePages, OnlyTheWholeLargePagesWithinTheBytesAreAskedFor) {
    struct range_case {
        std::uintptr_t start;
        std::size_t bytes;
        std::uintptr_t first;
        std::uintptr_t length;
    };
    const range_case cases[] = {
        {0, 2 * mib, 0, 2 * mib},                     // exactly one
        {2 * mib, 2 * mib - 1, 0, 0},                 // one byte short of one
        {1, 4 * mib, 2 * mib, 2 * mib},               // cut at both ends
        {2 * mib - 1, 2 * mib, 0, 0},                 // across a boundary, no whole page
        {4096, 10 * mib, 2 * mib, 8 * mib},           // four whole pages, ends shared
        {6 * mib + 12, 0, 0, 0},                      // nothing
        {6 * mib, 7 * mib + 4095, 6 * mib, 6 * mib},  // three whole, part of a fourth
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " + " << c.bytes);
        const large_page_range pages = whole_large_pages(c.start, c.bytes);
        EXPECT_EQ(pages.first, c.first);
        EXPECT_EQ(pages.length, c.length);
    }
}

TEST(LargePages, TheHintLeavesTheMemoryAsItIs) {
    std::vector<std::uint32_t> values;
    values.reserve(3'000'000);  // 12 MB: whole large pages whatever the alignment
    prefer_large_pages(values.data(), values.capacity() * sizeof(std::uint32_t));
    values.resize(values.capacity());
    std::iota(values.begin(), values.end(), 7u);
    EXPECT_EQ(values.front(), 7u);
    EXPECT_EQ(values[1'234'567], 1'234'574u);
    EXPECT_EQ(values.back(), 3'000'006u);
}

}  // namespace
}  // namespace ddm2it::testing
