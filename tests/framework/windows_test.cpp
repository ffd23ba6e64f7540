/*
 * Tests the window layer: Capabilities parsed from the JSON declaration decide which window kinds,
 * levels and application requests are granted. KeyedWindows rebuilds its list of window
 * descriptions when a Signal read by that list changes, and compares it by key with the hosts it
 * holds, creating, updating or destroying them through a factory. A Journal factory records each
 * create, update and destroy as text, so the tests compare exact event sequences. Application
 * parses the manifest and declaration it is handed, and runApplication builds a root component,
 * runs the loop until a quit status, then disposes the root.
 */
#include "framework/windows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/main_loop.h"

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
  // In the second case overlay is listed among the kinds but the overlay flag is false, and
  // overlay is refused, so both are needed. In the third case the flag is true but the kinds list
  // lacks overlay, and overlay is refused again. An unknown kind such as sideways is ignored
  // rather than rejected, and absent sections grant nothing.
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
  // Input that is not JSON, or whose top level is not an object, throws invalid_argument.
  EXPECT_THROW(Capabilities::parse("not json"), std::invalid_argument);
  EXPECT_THROW(Capabilities::parse("[]"), std::invalid_argument);
}

// Records what happens to the windows it builds.
struct Journal {
  std::vector<std::string> events;
  // The factory captures this, and every Host logs its own destruction into the journal, so the
  // Journal must outlive every window built from it. Each test declares it before its
  // KeyedWindows.
  WindowFactory factory() {
    return [this](const WindowDescription& description) -> std::unique_ptr<WindowHost> {
      events.push_back("create " + description.key);
      return std::make_unique<Host>(*this, description.key);
    };
  }
  struct Host final : WindowHost {
    Host(Journal& j, std::string k) : journal(j), key(std::move(k)) {}
    ~Host() override { journal.events.push_back("destroy " + key); }
    // The logged pixel width shows which display change reached the window.
    void update(const WindowDescription& description) override {
      journal.events.push_back("update " + key + " " +
                               std::to_string(description.display.pixelWidth));
    }
    Journal& journal;
    std::string key;
  };
};

// Only the id and the width are set, so two displays differ only where a test makes them differ.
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
    // Keys take the display id in decimal, so "wallpaper-10" sorts before "wallpaper-9".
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
  // Displays 1 and 2 keep equal descriptions and get no update, so only the new key causes an
  // event.
  displays.set({display(1, 1440), display(2, 1920), display(3, 800)});
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create wallpaper-3"}));

  journal.events.clear();
  displays.set({display(1, 1440), display(3, 1024)});
  // Display 1 is unchanged and silent, display 3 changed from 800 to 1024 wide and is updated, and
  // the removal is logged before the update.
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"destroy wallpaper-2", "update wallpaper-3 1024"}));
  EXPECT_EQ(windows->size(), 2u);
  // The pointer is unchanged, so wallpaper-1 was kept through every change rather than rebuilt.
  EXPECT_EQ(windows->find("wallpaper-1"), first);  // the same window all along
  EXPECT_EQ(windows->find("wallpaper-2"), nullptr);

  journal.events.clear();
  windows.reset();
  // Destroying the KeyedWindows destroys the two hosts it still holds.
  EXPECT_EQ(journal.events.size(), 2u);
}

// The desktop host takes the first window created as the first wallpaper window, so windows are
// created, and kept, in the display list's order (primary first) rather than in their keys'
// order. Each case is a run of display lists (id, width), each with the events it causes and the
// order of the windows afterwards. "wallpaper-10" sorts before "wallpaper-9".
TEST(KeyedWindows, FollowTheDisplayListsOrderNotTheKeys) {
  struct Step {
    std::vector<DisplayInfo> displays;
    std::vector<std::string> events;
    std::vector<std::string> keys;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"primary whose key sorts last",
       {{{display(9, 960), display(10, 960)},
         {"create wallpaper-9", "create wallpaper-10"},
         {"wallpaper-9", "wallpaper-10"}}}},
      {"three displays against both key orders",
       {{{display(20, 800), display(3, 800), display(100, 800)},
         {"create wallpaper-20", "create wallpaper-3", "create wallpaper-100"},
         {"wallpaper-20", "wallpaper-3", "wallpaper-100"}}}},
      {"displays added later go where the list puts them, created in its order",
       {{{display(5, 800)}, {"create wallpaper-5"}, {"wallpaper-5"}},
        {{display(7, 800), display(5, 800), display(6, 800)},
         {"create wallpaper-7", "create wallpaper-6"},
         {"wallpaper-7", "wallpaper-5", "wallpaper-6"}}}},
      {"another primary reorders the windows without rebuilding them",
       {{{display(1, 800), display(2, 800)},
         {"create wallpaper-1", "create wallpaper-2"},
         {"wallpaper-1", "wallpaper-2"}},
        {{display(2, 800), display(1, 800)}, {}, {"wallpaper-2", "wallpaper-1"}}}},
      {"removal first, then updates and creations in list order",
       {{{display(1, 800), display(2, 800), display(3, 800)},
         {"create wallpaper-1", "create wallpaper-2", "create wallpaper-3"},
         {"wallpaper-1", "wallpaper-2", "wallpaper-3"}},
        {{display(3, 1024), display(4, 800), display(1, 640)},
         {"destroy wallpaper-2", "update wallpaper-3 1024", "create wallpaper-4",
          "update wallpaper-1 640"},
         {"wallpaper-3", "wallpaper-4", "wallpaper-1"}},
        {{display(4, 800)}, {"destroy wallpaper-3", "destroy wallpaper-1"}, {"wallpaper-4"}}}},
  };
  // Within a step, removals come first, then updates and creations interleave in list order. A
  // pure reorder logs nothing, yet keys() follows the new order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signal<std::vector<DisplayInfo>> displays(c.steps.front().displays);
    Journal journal;
    KeyedWindows windows(
        Capabilities::parse(kDeclaration), [&] { return wallpapers(displays.get()); },
        journal.factory());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      // The first step's displays are the Signal's initial value, read at construction, so only
      // later steps call set.
      if (i > 0) displays.set(c.steps[i].displays);
      EXPECT_EQ(journal.events, c.steps[i].events);
      EXPECT_EQ(windows.keys(), c.steps[i].keys);
      for (const std::string& key : c.steps[i].keys) EXPECT_NE(windows.find(key), nullptr) << key;
      journal.events.clear();
    }
  }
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
  // The overlay entry fails on its kind and icon-level fails on its level, so only plain is built.
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_NE(windows.find("plain"), nullptr);
  EXPECT_EQ(windows.refusals(), 2u);
  // The description list reads generation, so this set runs it again. The same two refusals are
  // not counted a second time, and plain's unchanged description logs no update.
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
        // The factory reads readByFactory, yet the set below builds nothing new, so only what the
        // description function reads triggers a rebuild.
        readByFactory.get();
        ++created;
        return std::make_unique<Journal::Host>(journal, description.key);
      });
  readByFactory.set(1);
  EXPECT_EQ(created, 1);
}

constexpr std::string_view kManifestText =
    R"({"id":"sh.example.app","name":"Example","version":"2.3.4","build":7,"development":false})";

TEST(Application, KeepsTheTextsItIsHandedAndReadsTheManifest) {
  MainLoop loop;
  const Application application({kManifestText, kDeclaration, "example/app", "example::Root"},
                                loop);
  EXPECT_EQ(application.manifestText(), kManifestText);
  EXPECT_EQ(application.capabilitiesText(), kDeclaration);
  EXPECT_EQ(application.key(), "example/app");
  EXPECT_EQ(application.rootComponent(), "example::Root");
  // The manifest's fields are parsed from the same text that manifestText returns unchanged.
  EXPECT_EQ(application.manifest().id, "sh.example.app");
  EXPECT_EQ(application.manifest().name, "Example");
  EXPECT_EQ(application.manifest().version, "2.3.4");
  EXPECT_EQ(application.manifest().build, 7);
  EXPECT_FALSE(application.manifest().development);
  EXPECT_TRUE(application.capabilities().allowsKind(WindowKind::Overlay));

  // An array, text that is not JSON, or a manifest with only id and name is refused. A declaration
  // that is not an object is refused too.
  for (const std::string_view manifest : {"[]", R"({"id":"a","name":"b"})", "not json"})
    EXPECT_THROW(Application({manifest, kDeclaration, "k", "r"}, loop), std::invalid_argument)
        << manifest;
  EXPECT_THROW(Application({kManifestText, "[]", "k", "r"}, loop), std::invalid_argument);
}

// The root asks for a window the declaration does not grant and one it does, then quits.
TEST(Application, RefusesAWindowTheDeclarationDoesNotGrantAndDisposesTheRootAfterTheRun) {
  // The root is destroyed inside runApplication, so it records its disposal through a reference to
  // a flag owned by the test.
  struct Root final : RootComponent {
    explicit Root(bool& disposed) : disposed(disposed) {}
    ~Root() override { disposed = true; }
    std::unique_ptr<KeyedWindows> windows;
    bool& disposed;
  };
  MainLoop loop;
  Journal journal;
  bool disposed = false;
  size_t refusals = 0;
  const int status = runApplication(
      {kManifestText, R"({"windows":{"kinds":["normal"],"levels":["normal"]}})", "k", "r"}, loop,
      [&](Application& application) {
        auto root = std::make_unique<Root>(disposed);
        // The windows are owned by the root, so disposing the root destroys plain, which gives the
        // closing "destroy plain" event.
        root->windows = application.windows(
            [] {
              return std::vector<WindowDescription>{
                  {"wallpaper", "", WindowKind::Overlay, WindowLevel::DesktopIcon, {}},
                  {"plain", "", WindowKind::Normal, WindowLevel::Normal, {}},
              };
            },
            journal.factory());
        // The refusal is counted as soon as KeyedWindows is built, before the loop runs: only the
        // overlay window is refused here.
        refusals = root->windows->refusals();
        // The quit is posted, so it runs inside the loop once the run has started, and the run
        // then returns status 3.
        application.loop().post([&application] { application.loop().requestQuit(3); });
        return root;
      });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(refusals, 1u);
  EXPECT_TRUE(disposed);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create plain", "destroy plain"}));
}

}  // namespace
}  // namespace qd::framework
