#include <gtest/gtest.h>

#include "audio/real_music.h"

namespace qd::test {
namespace {
TEST(RealMusic, Placeholder) {}
}  // namespace
}  // namespace qd::test
