#include "convert/effects.h"

#include <gtest/gtest.h>

namespace ddm2it {
namespace {

TEST(Placeholder, Builds) { EXPECT_EQ(effective_fx(9), 0); }

}  // namespace
}  // namespace ddm2it
