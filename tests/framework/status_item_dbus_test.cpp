// The status item on a private session bus, seen from the panel's side: the test plays the
// StatusNotifierWatcher and the panel that reads the item and its menu and clicks.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "common/log.h"
#include "framework/single_instance.h"
#include "framework/status_item.h"
#include "lib/status_icon.h"
#include "support/bus/main_context_call.h"
#include "support/dbus_daemon.h"
#include "support/scoped_env.h"

namespace qd::framework {
namespace {

using test::callOn;
using test::pumpMainContextUntil;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Plays org.kde.StatusNotifierWatcher: owns the name and records every registration.
class FakeWatcher {
 public:
  // ready() is true only when the connection opened, the object was exported and the name was
  // obtained as primary owner; with DoNotQueue, a name still held elsewhere fails at once instead
  // of waiting in line.
  explicit FakeWatcher(const std::string& address) : connection_(test::connectTo(address)) {
    static constexpr const char* kXml = R"xml(
      <node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    // Only method calls are handled; property get and set stay null, as the interface declares no
    // properties.
    static const GDBusInterfaceVTable vtable{&FakeWatcher::onMethodCall, nullptr, nullptr, {}};
    std::string why;
    exported_ =
        connection_ &&
        object_.exportAt(connection_.get(), "/StatusNotifierWatcher", kXml, vtable, this, &why) &&
        requestName(connection_.get(), "org.kde.StatusNotifierWatcher", kNameFlagDoNotQueue,
                    &why) == kNameReplyPrimaryOwner;
  }
  ~FakeWatcher() {
    object_.unexport();
    // Given back before the connection closes: the daemon notices a closed connection in its own
    // time, and a watcher started next on another connection would find the name still taken.
    if (exported_) releaseName(connection_.get(), "org.kde.StatusNotifierWatcher");
    closeSessionBus(connection_);
  }

  bool ready() const { return exported_; }
  struct Registration {
    std::string service;
    std::string sender;
  };
  std::vector<Registration> registrations;

 private:
  // Keeps the caller's unique connection name beside the service argument, so a test can check who
  // registered, then replies with an empty result.
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self) {
    const gchar* service = nullptr;
    // &s borrows the string from parameters; it is copied into a std::string when the Registration
    // is built, before the call returns.
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeWatcher*>(self)->registrations.push_back({service, sender});
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GObjectPtr<GDBusConnection> connection_;
  ExportedObject object_;
  bool exported_ = false;
};

// One child of the menu root as GetLayout returns it: its id and its property dictionary.
struct MenuEntry {
  int32_t id = 0;
  std::map<std::string, GVariantPtr> properties;
  std::string text(const char* name) const {
    auto it = properties.find(name);
    // An absent property reads as an empty string, so "no label" and "empty label" look the same
    // here.
    return it == properties.end() ? "" : g_variant_get_string(it->second.get(), nullptr);
  }
  // nullopt for an absent property, so a test can tell a sent false from a property that was never
  // sent.
  std::optional<bool> flag(const char* name) const {
    auto it = properties.find(name);
    if (it == properties.end()) return std::nullopt;
    return g_variant_get_boolean(it->second.get()) != FALSE;
  }
};

// Copies an a{sv} dictionary into a map; each value g_variant_iter_next hands back is a new
// reference, kept in a GVariantPtr. A repeated key keeps its last value.
std::map<std::string, GVariantPtr> dictionary(GVariant* dict) {
  std::map<std::string, GVariantPtr> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) out[key] = GVariantPtr(value);
  return out;
}

// Printed without type annotations, the form the expected strings in the tests are written in.
std::string printed(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

class StatusItemBus : public ::testing::Test {
 protected:
  // Each test gets its own daemon; DBUS_SESSION_BUS_ADDRESS points at it for the fixture's life so
  // code that opens the session bus during the test reaches it, while panel_ is a separate
  // connection playing the panel.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(daemon_.start(&why)) << why;
    busEnv_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", daemon_.address());
    panel_ = test::connectTo(daemon_.address());
    ASSERT_TRUE(panel_);
  }
  void TearDown() override { closeSessionBus(panel_); }

  test::CallResult call(const StatusItem& item, const char* path, const char* interface,
                        const char* method, GVariant* arguments) {
    // Calls address the item's own bus name, so a test fails if the item is not reachable under
    // the name it reports.
    return callOn(panel_.get(), item.busName(), path, interface, method, arguments);
  }

  std::map<std::string, GVariantPtr> itemProperties(const StatusItem& item) {
    auto result = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", kItemInterface));
    EXPECT_TRUE(result.reply) << result.error;
    if (!result.reply) return {};
    GVariantPtr dict(g_variant_get_child_value(result.reply.get(), 0));
    return dictionary(dict.get());
  }

  // GetLayout of the whole menu: the revision and the root's children in order.
  std::pair<uint32_t, std::vector<MenuEntry>> layout(const StatusItem& item) {
    // Parent 0 is the root, depth -1 asks for every level, and the empty list asks for all
    // properties.
    auto result = call(item, "/MenuBar", kMenuInterface, "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(result.reply) << result.error;
    if (!result.reply) return {};
    uint32_t revision = 0;
    GVariant* root = nullptr;
    // The reply is (revision, (id, properties, children)); each child is a variant, unwrapped to
    // its own (ia{sv}av) before its id and properties are read.
    g_variant_get(result.reply.get(), "(u@(ia{sv}av))", &revision, &root);
    GVariantPtr rootOwner(root);
    GVariantPtr children(g_variant_get_child_value(root, 2));
    std::vector<MenuEntry> entries;
    for (size_t i = 0; i < g_variant_n_children(children.get()); ++i) {
      GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));
      MenuEntry entry;
      GVariantPtr props(g_variant_get_child_value(child.get(), 1));
      g_variant_get_child(child.get(), 0, "i", &entry.id);
      entry.properties = dictionary(props.get());
      entries.push_back(std::move(entry));
    }
    return {revision, std::move(entries)};
  }

  test::DBusDaemon daemon_;
  std::unique_ptr<test::ScopedEnv> busEnv_;
  GObjectPtr<GDBusConnection> panel_;
};

// Two disabled text lines, a separator, the pause entry, another separator and the quit entry with
// a shortcut; the counters are captured by pointer so the test sees each action run.
StatusItemDescription appMenu(int* pauseClicks, int* quitClicks, const std::string& pauseLabel) {
  StatusItemDescription description;
  description.title = "Quillmere Dedad";
  description.iconDataUrl = std::string(kStatusIconDataUrl);
  description.items = {
      {"帧率：0 FPS", false, false, "", nullptr},
      {"状态：运行中 · 音频响应中", false, false, "", nullptr},
      {"", true, true, "", nullptr},
      {pauseLabel, true, false, "", [pauseClicks] { ++*pauseClicks; }},
      {"", true, true, "", nullptr},
      {"退出 Quillmere Dedad v1.0.1", true, false, "mod+q", [quitClicks] { ++*quitClicks; }},
  };
  return description;
}

TEST_F(StatusItemBus, RegistersWithTheWatcherAndAnswersGetAll) {
  FakeWatcher watcher(daemon_.address());
  ASSERT_TRUE(watcher.ready());
  // launched() only says the item got onto the bus; registration with the watcher arrives later,
  // so the test pumps the main context until it is seen.
  StatusItem item("quillmere-dedad");
  ASSERT_TRUE(item.launched());
  int pauses = 0;
  int quits = 0;
  item.publish(appMenu(&pauses, &quits, "暂停壁纸"));
  ASSERT_TRUE(pumpMainContextUntil([&] { return !watcher.registrations.empty(); }));
  ASSERT_EQ(watcher.registrations.size(), 1u);
  EXPECT_EQ(watcher.registrations[0].service, item.busName());
  EXPECT_TRUE(item.busName().starts_with("org.kde.StatusNotifierItem-")) << item.busName();
  // The name the watcher was given belongs to the connection that registered.
  auto owner =
      callOn(panel_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetNameOwner", g_variant_new("(s)", item.busName().c_str()));
  ASSERT_TRUE(owner.reply) << owner.error;
  const gchar* ownerName = nullptr;
  g_variant_get(owner.reply.get(), "(&s)", &ownerName);
  EXPECT_EQ(watcher.registrations[0].sender, ownerName);

  auto properties = itemProperties(item);
  const auto text = [&](const char* name) {
    return properties.count(name) ? g_variant_get_string(properties[name].get(), nullptr) : "";
  };
  EXPECT_STREQ(text("Category"), "ApplicationStatus");
  EXPECT_STREQ(text("Id"), "quillmere-dedad");
  EXPECT_STREQ(text("Title"), "Quillmere Dedad");
  EXPECT_STREQ(text("Status"), "Active");
  EXPECT_STREQ(text("IconName"), "");  // no theme has it here: panels use the pixmaps
  ASSERT_TRUE(properties.count("ItemIsMenu"));
  EXPECT_TRUE(g_variant_get_boolean(properties["ItemIsMenu"].get()));
  ASSERT_TRUE(properties.count("Menu"));
  EXPECT_STREQ(g_variant_get_string(properties["Menu"].get(), nullptr), "/MenuBar");
  ASSERT_TRUE(properties.count("ToolTip"));
  const gchar* tipTitle = nullptr;
  // ToolTip is (icon name, pixmaps, title, body); child 2 is the title.
  g_variant_get_child(properties["ToolTip"].get(), 2, "&s", &tipTitle);
  EXPECT_STREQ(tipTitle, "Quillmere Dedad");

  ASSERT_TRUE(properties.count("IconPixmap"));
  GVariant* pixmaps = properties["IconPixmap"].get();
  // One (width, height, bytes) entry per size, in the order of kStatusIconSizes; an entry of side
  // n must hold n*n*4 bytes, four per pixel.
  ASSERT_EQ(g_variant_n_children(pixmaps), kStatusIconSizes.size());
  for (size_t i = 0; i < kStatusIconSizes.size(); ++i) {
    int32_t width = 0;
    int32_t height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    GVariantPtr bytesOwner(bytes);
    EXPECT_EQ(width, kStatusIconSizes[i]);
    EXPECT_EQ(height, kStatusIconSizes[i]);
    EXPECT_EQ(g_variant_get_size(bytes), static_cast<size_t>(width * height * 4));
  }
}

TEST_F(StatusItemBus, RegistersAgainWhenAWatcherAppearsLater) {
  StatusItem item("quillmere-dedad");
  int pauses = 0;
  int quits = 0;
  item.publish(appMenu(&pauses, &quits, "暂停壁纸"));
  // The item published before any watcher existed; each new watcher, at first start and again
  // after the previous one released its name, must get a registration without another publish.
  for (int panelStart = 0; panelStart < 2; ++panelStart) {
    SCOPED_TRACE(panelStart);
    // A panel starting after the program (login), then restarting.
    FakeWatcher watcher(daemon_.address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(pumpMainContextUntil([&] { return !watcher.registrations.empty(); }));
    EXPECT_EQ(watcher.registrations[0].service, item.busName());
  }
}

TEST_F(StatusItemBus, MenuLayoutPropertiesAndClicks) {
  StatusItem item("quillmere-dedad");
  int pauses = 0;
  int quits = 0;
  item.publish(appMenu(&pauses, &quits, "暂停壁纸"));
  const auto [revision, entries] = layout(item);
  EXPECT_GE(revision, 1u);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].text("label"), "帧率：0 FPS");
  EXPECT_EQ(entries[0].flag("enabled"), false);
  EXPECT_EQ(entries[2].text("type"), "separator");
  EXPECT_EQ(entries[2].text("label"), "");
  EXPECT_EQ(entries[3].text("label"), "暂停壁纸");
  EXPECT_EQ(entries[3].flag("enabled"), true);
  EXPECT_EQ(entries[3].flag("visible"), true);
  // An empty shortcut string sends no shortcut property at all, while "mod+q" arrives as
  // [['Control', 'q']].
  EXPECT_EQ(entries[3].properties.count("shortcut"), 0u);
  EXPECT_EQ(entries[5].text("label"), "退出 Quillmere Dedad v1.0.1");
  ASSERT_EQ(entries[5].properties.count("shortcut"), 1u);
  GVariantPtr expectedShortcut(g_variant_ref_sink(g_variant_new_parsed("[['Control', 'q']]")));
  EXPECT_TRUE(g_variant_equal(entries[5].properties.at("shortcut").get(), expectedShortcut.get()));

  const int32_t pauseId = entries[3].id;
  const int32_t quitId = entries[5].id;
  auto property = call(item, "/MenuBar", kMenuInterface, "GetProperty",
                       g_variant_new("(is)", pauseId, "label"));
  ASSERT_TRUE(property.reply) << property.error;
  GVariantPtr label(g_variant_get_child_value(property.reply.get(), 0));
  GVariantPtr labelText(g_variant_get_variant(label.get()));
  EXPECT_STREQ(g_variant_get_string(labelText.get(), nullptr), "暂停壁纸");

  // Requests the pause entry, the first entry and unknown id 99: the unknown id is left out rather
  // than failing the call, the reply keeps request order, and the expected text fixes the ids as
  // position plus one.
  auto group = call(item, "/MenuBar", kMenuInterface, "GetGroupProperties",
                    g_variant_new_parsed("([%i, %i, 99], ['label'])", pauseId, entries[0].id));
  ASSERT_TRUE(group.reply) << group.error;
  EXPECT_EQ(printed(group.reply.get()),
            "([(4, {'label': <'暂停壁纸'>}), (1, {'label': <'帧率：0 FPS'>})],)");

  auto shown = call(item, "/MenuBar", kMenuInterface, "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(shown.reply) << shown.error;
  EXPECT_EQ(printed(shown.reply.get()), "(false,)");
  // The reply lists ids needing an update (none) and ids it does not know: the root 0 and quitId
  // are known, 42 is not.
  auto shownGroup = call(item, "/MenuBar", kMenuInterface, "AboutToShowGroup",
                         g_variant_new_parsed("([0, %i, 42],)", quitId));
  ASSERT_TRUE(shownGroup.reply) << shownGroup.error;
  EXPECT_EQ(printed(shownGroup.reply.get()), "([], [42])");

  // Clicks: the enabled item's action runs on this (the UI) thread; a disabled item does nothing;
  // an unknown id is an error.
  const auto click = [&](int32_t id) {
    return call(item, "/MenuBar", kMenuInterface, "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  };
  // The call replies before the action runs; the counter moves only once this thread's main
  // context is pumped.
  ASSERT_TRUE(click(pauseId).reply);
  EXPECT_TRUE(pumpMainContextUntil([&] { return pauses == 1; }));
  // Clicking the disabled first entry still gets a reply but runs nothing; the final pause count
  // of 1 checks that.
  ASSERT_TRUE(click(entries[0].id).reply);
  EXPECT_FALSE(click(77).reply);
  // A non-click event on a known id is accepted and runs nothing.
  auto hovered = call(item, "/MenuBar", kMenuInterface, "Event",
                      g_variant_new("(isvu)", quitId, "hovered", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(hovered.reply) << hovered.error;
  // EventGroup does not fail on an unknown id: it runs the known click and returns the ids it
  // could not find.
  auto events = call(item, "/MenuBar", kMenuInterface, "EventGroup",
                     g_variant_new_parsed("([(%i, 'clicked', <0>, uint32 0), (77, 'clicked', "
                                          "<0>, uint32 0)],)",
                                          quitId));
  ASSERT_TRUE(events.reply) << events.error;
  EXPECT_EQ(printed(events.reply.get()), "([77],)");
  EXPECT_TRUE(pumpMainContextUntil([&] { return quits == 1; }));
  // Whatever was still queued has run by now: one pause click, no more.
  pumpMainContextUntil([] { return !g_main_context_pending(nullptr); });
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(quits, 1);
}

TEST_F(StatusItemBus, EachPublishReplacesTheMenuWithANewRevision) {
  StatusItem item("quillmere-dedad");
  std::vector<uint32_t> announced;
  // Records the revision of each LayoutUpdated whose parent is 0, the signal for the whole menu
  // changing.
  const guint subscription = g_dbus_connection_signal_subscribe(
      panel_.get(), nullptr, kMenuInterface, "LayoutUpdated", "/MenuBar", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer out) {
        uint32_t revision = 0;
        int32_t parent = -1;
        g_variant_get(parameters, "(ui)", &revision, &parent);
        if (parent == 0) static_cast<std::vector<uint32_t>*>(out)->push_back(revision);
      },
      &announced, nullptr);
  // The match rule must be in place at the daemon before the first publish.
  ASSERT_TRUE(callOn(panel_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus", "GetId", nullptr)
                  .reply);
  int pauses = 0;
  int quits = 0;
  item.publish(appMenu(&pauses, &quits, "暂停壁纸"));
  // Two publishes in a row must each announce a higher revision, and GetLayout must then report
  // the latest one with the new pause label.
  item.publish(appMenu(&pauses, &quits, "恢复壁纸"));
  ASSERT_TRUE(pumpMainContextUntil([&] { return announced.size() == 2; }));
  EXPECT_GT(announced[1], announced[0]);
  const auto [revision, entries] = layout(item);
  EXPECT_EQ(revision, announced[1]);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[3].text("label"), "恢复壁纸");

  // A shorter menu drops the old items: their ids are no longer known.
  StatusItemDescription shorter = appMenu(&pauses, &quits, "暂停壁纸");
  // Keeping two items drops the rest, so the old quit id must now fail GetProperty.
  shorter.items.resize(2);
  item.publish(shorter);
  ASSERT_TRUE(pumpMainContextUntil([&] { return announced.size() == 3; }));
  EXPECT_EQ(layout(item).second.size(), 2u);
  EXPECT_FALSE(call(item, "/MenuBar", kMenuInterface, "GetProperty",
                    g_variant_new("(is)", entries[5].id, "label"))
                   .reply);
  g_dbus_connection_signal_unsubscribe(panel_.get(), subscription);
}

TEST_F(StatusItemBus, OffersTheThemeIconOnlyWhenInstalled) {
  test::ScratchDir data;
  // The data home is an empty scratch directory and the data dirs point at a path that does not
  // exist, so no installed theme can supply the icon name.
  test::ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  test::ScopedEnv dataDirs("XDG_DATA_DIRS", data.path() + "/none");
  StatusItem item("quillmere-dedad");
  int pauses = 0;
  int quits = 0;
  StatusItemDescription description = appMenu(&pauses, &quits, "暂停壁纸");
  description.iconName = "quillmere-dedad-symbolic";
  item.publish(description);
  // With no such icon installed, IconName stays empty though the description names it.
  EXPECT_STREQ(g_variant_get_string(itemProperties(item)["IconName"].get(), nullptr), "");

  const auto icons = std::filesystem::path(data.path()) / "icons/hicolor/symbolic/apps";
  std::filesystem::create_directories(icons);
  std::ofstream(icons / "quillmere-dedad-symbolic.svg") << "<svg/>";
  // Once the svg exists under the hicolor symbolic apps folder, publishing the same description
  // offers the name: the lookup happens on each publish.
  item.publish(description);
  EXPECT_STREQ(g_variant_get_string(itemProperties(item)["IconName"].get(), nullptr),
               "quillmere-dedad-symbolic");
}

TEST(StatusItemNoBus, WarnsOnceAndRunsOn) {
  test::ScratchDir scratch;
  // A socket path in a fresh scratch directory that nothing listens on, so connecting to the bus
  // fails.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch.path() + "/absent");
  // A 16-record ring buffer attached to the status item's logger captures everything it logs
  // during the block.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = qd::log::target(kStatusItemLogTarget);
  logger->sinks().push_back(sink);
  {
    StatusItem item("quillmere-dedad");
    EXPECT_FALSE(item.launched());
    EXPECT_TRUE(item.busName().empty());
    int pauses = 0;
    int quits = 0;
    item.publish(appMenu(&pauses, &quits, "暂停壁纸"));
    item.publish(appMenu(&pauses, &quits, "恢复壁纸"));
    // Without a bus, publish changes nothing and the revision stays 0; two publishes still give
    // exactly one warning.
    EXPECT_EQ(item.menuRevision(), 0u);
  }
  logger->sinks().pop_back();
  const auto records = sink->last_formatted();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("no session bus"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("warn"), std::string::npos) << records[0];

  // SingleInstance facing the same missing bus must report NoBus with a non-empty detail.
  SingleInstance instance("sh.quillmere.dezaz");
  EXPECT_EQ(instance.claim(), NameClaim::NoBus);
  EXPECT_FALSE(instance.detail().empty());
}

}  // namespace
}  // namespace qd::framework
