#include "framework/reactive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qd::framework {
namespace {

TEST(Reactive, EqualWriteNotifiesNobody) {
  Signal<int> count(1);
  int runs = 0;
  Effect effect([&] {
    count.get();
    ++runs;
  });
  EXPECT_EQ(runs, 1);  // once when created
  count.set(1);
  EXPECT_EQ(runs, 1);
  count.set(2);
  EXPECT_EQ(runs, 2);
  count.set(2);
  EXPECT_EQ(runs, 2);
}

TEST(Reactive, DerivedNotifiesOnlyWhenItsValueChanges) {
  Signal<int> number(1);
  int computed = 0;
  Derived<bool> even([&] {
    ++computed;
    return number.get() % 2 == 0;
  });
  std::vector<bool> seen;
  Effect effect([&] { seen.push_back(even.get()); });
  number.set(3);  // still odd: the effect does not re-run
  number.set(4);
  number.set(6);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_EQ(computed, 4);
}

TEST(Reactive, PeekDoesNotTrack) {
  Signal<int> tracked(0), untracked(0);
  int runs = 0;
  Effect effect([&] {
    tracked.get();
    untracked.peek();
    ++runs;
  });
  untracked.set(5);
  EXPECT_EQ(runs, 1);
  tracked.set(5);
  EXPECT_EQ(runs, 2);
}

TEST(Reactive, DependenciesAreRecollectedOnEveryRun) {
  Signal<bool> useLeft(true);
  Signal<std::string> left("l"), right("r");
  std::vector<std::string> seen;
  Effect effect([&] { seen.push_back(useLeft.get() ? left.get() : right.get()); });
  right.set("r2");  // not read yet
  useLeft.set(false);
  left.set("l2");  // no longer read
  right.set("r3");
  EXPECT_EQ(seen, (std::vector<std::string>{"l", "r2", "r3"}));
}

TEST(Reactive, EffectNeverSeesAStaleDerived) {
  // A diamond: the effect reads the signal and two values derived from it; every run must see
  // them agree, and one write must re-run the effect once.
  Signal<int> base(1);
  Derived<int> doubled([&] { return base.get() * 2; });
  Derived<int> plusDoubled([&] { return doubled.get() + base.get(); });
  std::vector<std::vector<int>> seen;
  Effect effect([&] { seen.push_back({base.get(), doubled.get(), plusDoubled.get()}); });
  base.set(2);
  base.set(5);
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2, 3}, {2, 4, 6}, {5, 10, 15}}));
}

TEST(Reactive, WritesInsideAnEffectPropagateBeforeSetReturns) {
  // The render gate's shape: an effect on a derived value writes another signal, which a third
  // effect reads.
  Signal<bool> paused(false);
  Derived<bool> awake([&] { return !paused.get(); });
  Signal<int> epoch(1);
  bool previous = true;
  Effect gate([&] {
    const bool now = awake.get();
    if (now && !previous) epoch.set(epoch.peek() + 1);
    previous = now;
  });
  std::vector<int> epochs;
  Effect reader([&] { epochs.push_back(epoch.get()); });
  paused.set(true);
  paused.set(false);
  EXPECT_EQ(epochs, (std::vector<int>{1, 2}));
  paused.set(true);
  paused.set(false);
  EXPECT_EQ(epochs, (std::vector<int>{1, 2, 3}));
}

TEST(Reactive, DestroyedEffectStopsRunning) {
  Signal<int> value(0);
  int runs = 0;
  {
    Effect effect([&] {
      value.get();
      ++runs;
    });
    value.set(1);
  }
  value.set(2);
  EXPECT_EQ(runs, 2);
}

TEST(Reactive, EffectDestroyedByAnEarlierEffectInTheSameWrite) {
  Signal<int> value(0);
  std::unique_ptr<Effect> second;
  int secondRuns = 0;
  Effect first([&] {
    if (value.get() == 1) second.reset();
  });
  second = std::make_unique<Effect>([&] {
    value.get();
    ++secondRuns;
  });
  value.set(1);
  EXPECT_EQ(secondRuns, 1);
  EXPECT_EQ(second, nullptr);
}

}  // namespace
}  // namespace qd::framework
