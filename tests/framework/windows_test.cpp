#include "framework/windows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qd::framework {
namespace {

// The program's own declaration.
constexpr std::string_view kDeclaration =
    R"({"network":{"hosts":[],"http":[]},"process":{"execute":[],"exit":false,"env":[]},)"
    R"("fs":{"read":[],"write":[]},"statusBar":false,"clipboard":false,"picker":false,)"
    R"("application":true,"openUrl":false,"windows":{"kinds":["overlay","normal"],)"
    R"("levels":["desktopIcon","normal"],"overlay":true}})";

TEST(Capabilities, ReadsWhatTheDeclarationGrants) {
  struct Case {
    std::string json;
    bool overlay, normalKind, desktopIcon, normalLevel, application;
  };
  const std::vector<Case> cases = {
      {std::string(kDeclaration), true, true, true, true, true},
      {R"({"windows":{"kinds":["overlay"],"levels":["desktopIcon"],"overlay":false}})", false,
       false, true, false, false},
      {R"({"windows":{"kinds":["normal","sideways"],"overlay":true}})", false, true, false, false,
       false},
      {R"({"application":true})", false, false, false, false, true},
      {R"({})", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const Capabilities caps = Capabilities::parse(c.json);
    EXPECT_EQ(caps.allowsKind(WindowKind::Overlay), c.overlay) << c.json;
    EXPECT_EQ(caps.allowsKind(WindowKind::Normal), c.normalKind) << c.json;
    EXPECT_EQ(caps.allowsLevel(WindowLevel::DesktopIcon), c.desktopIcon) << c.json;
    EXPECT_EQ(caps.allowsLevel(WindowLevel::Normal), c.normalLevel) << c.json;
    EXPECT_EQ(caps.allowsApplicationRequests(), c.application) << c.json;
  }
  EXPECT_THROW(Capabilities::parse("not json"), std::invalid_argument);
  EXPECT_THROW(Capabilities::parse("[]"), std::invalid_argument);
}

// Records what happens to the windows it builds.
struct Journal {
  std::vector<std::string> events;
  WindowFactory factory() {
    return [this](const WindowDescription& description) -> std::unique_ptr<WindowHost> {
      events.push_back("create " + description.key);
      return std::make_unique<Host>(*this, description.key);
    };
  }
  struct Host final : WindowHost {
    Host(Journal& j, std::string k) : journal(j), key(std::move(k)) {}
    ~Host() override { journal.events.push_back("destroy " + key); }
    void update(const WindowDescription& description) override {
      journal.events.push_back("update " + key + " " +
                               std::to_string(description.display.pixelWidth));
    }
    Journal& journal;
    std::string key;
  };
};

DisplayInfo display(uint32_t id, uint32_t width) {
  DisplayInfo d;
  d.id = id;
  d.pixelWidth = width;
  d.width = float(width);
  return d;
}

// The shell's shape: one overlay window per display, keyed by the display.
std::vector<WindowDescription> wallpapers(const std::vector<DisplayInfo>& displays) {
  std::vector<WindowDescription> descriptions;
  for (const DisplayInfo& d : displays) {
    descriptions.push_back({"wallpaper-" + std::to_string(d.id), "Wallpaper", WindowKind::Overlay,
                            WindowLevel::DesktopIcon, d});
  }
  return descriptions;
}

TEST(KeyedWindows, AddsRemovesAndUpdatesByKeyLeavingOthersUntouched) {
  Signal<std::vector<DisplayInfo>> displays({display(1, 1440), display(2, 1920)});
  Journal journal;
  auto windows = std::make_unique<KeyedWindows>(
      Capabilities::parse(kDeclaration), [&] { return wallpapers(displays.get()); },
      journal.factory());
  EXPECT_EQ(windows->size(), 2u);
  WindowHost* const first = windows->find("wallpaper-1");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create wallpaper-1", "create wallpaper-2"}));

  journal.events.clear();
  displays.set({display(1, 1440), display(2, 1920), display(3, 800)});
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create wallpaper-3"}));

  journal.events.clear();
  displays.set({display(1, 1440), display(3, 1024)});
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"destroy wallpaper-2", "update wallpaper-3 1024"}));
  EXPECT_EQ(windows->size(), 2u);
  EXPECT_EQ(windows->find("wallpaper-1"), first);  // the same window all along
  EXPECT_EQ(windows->find("wallpaper-2"), nullptr);

  journal.events.clear();
  windows.reset();
  EXPECT_EQ(journal.events.size(), 2u);
}

TEST(KeyedWindows, RefusesWhatIsNotGrantedAndSaysSoOnce) {
  // Overlay windows are not granted here; normal ones at the normal level are.
  const auto caps = Capabilities::parse(R"({"windows":{"kinds":["normal"],"levels":["normal"]}})");
  Signal<int> generation(0);
  Journal journal;
  KeyedWindows windows(
      caps,
      [&] {
        generation.get();
        return std::vector<WindowDescription>{
            {"overlay", "", WindowKind::Overlay, WindowLevel::Normal, {}},
            {"icon-level", "", WindowKind::Normal, WindowLevel::DesktopIcon, {}},
            {"plain", "", WindowKind::Normal, WindowLevel::Normal, {}},
        };
      },
      journal.factory());
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_NE(windows.find("plain"), nullptr);
  EXPECT_EQ(windows.refusals(), 2u);
  generation.set(1);  // the same refused descriptions again: no new error
  EXPECT_EQ(windows.refusals(), 2u);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create plain"}));
}

TEST(KeyedWindows, WhatTheFactoryReadsIsNotADependency) {
  Signal<std::vector<DisplayInfo>> displays({display(1, 100)});
  Signal<int> readByFactory(0);
  int created = 0;
  Journal journal;
  KeyedWindows windows(
      Capabilities::parse(kDeclaration), [&] { return wallpapers(displays.get()); },
      [&](const WindowDescription& description) -> std::unique_ptr<WindowHost> {
        readByFactory.get();
        ++created;
        return std::make_unique<Journal::Host>(journal, description.key);
      });
  readByFactory.set(1);
  EXPECT_EQ(created, 1);
}

}  // namespace
}  // namespace qd::framework
