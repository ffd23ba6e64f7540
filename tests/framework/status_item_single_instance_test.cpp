// One instance per login: the second claim on the well-known name is refused while the first
// holds it, and granted once the first is gone.

#include <gtest/gtest.h>

#include "framework/single_instance.h"
#include "support/dbus_daemon.h"
#include "support/scoped_env.h"

namespace qd::framework {
namespace {

TEST(StatusItemSingleInstance, SecondClaimIsRefusedUntilTheFirstEnds) {
  test::DBusDaemon daemon;
  std::string why;
  ASSERT_TRUE(daemon.start(&why)) << why;
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  {
    SingleInstance first("sh.quillmere.dezaz");
    ASSERT_EQ(first.claim(), NameClaim::Owned) << first.detail();
    SingleInstance second("sh.quillmere.dezaz");
    EXPECT_EQ(second.claim(), NameClaim::Taken);
    SingleInstance other("sh.quillmere.other");
    EXPECT_EQ(other.claim(), NameClaim::Owned);
  }
  SingleInstance successor("sh.quillmere.dezaz");
  EXPECT_EQ(successor.claim(), NameClaim::Owned) << successor.detail();
}

}  // namespace
}  // namespace qd::framework
