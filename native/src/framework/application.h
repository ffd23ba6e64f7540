#pragma once
// The framework's run entry. An application is started from its manifest and its capability
// declaration, both the JSON text the application wrote and kept as it was handed over, its
// application key and the type name of its root component. The root component is built once on
// the UI thread, lives while the loop runs and is disposed before the run returns; the windows it
// asks for are checked against the declaration the application was started with.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/main_loop.h"
#include "framework/windows.h"

namespace qd::framework {

struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  int64_t build = 0;
  bool development = false;
  // Throws std::invalid_argument unless `json` is an object with a string id, name and version.
  static Manifest parse(std::string_view json);
};

// What an application hands the framework. The texts are copied; nothing is changed in them.
struct ApplicationSpec {
  std::string_view manifest;
  std::string_view capabilities;
  std::string_view key;
  std::string_view rootComponent;
};

// Whatever the application builds as its root; destroying it is its disposal.
class RootComponent {
 public:
  virtual ~RootComponent() = default;
};

class Application {
 public:
  // UI thread. Throws std::invalid_argument for a manifest or declaration it cannot read.
  Application(const ApplicationSpec& spec, MainLoop& loop);

  // The texts as they were handed over.
  const std::string& manifestText() const { return manifestText_; }
  const std::string& capabilitiesText() const { return capabilitiesText_; }
  const std::string& key() const { return key_; }
  const std::string& rootComponent() const { return rootComponent_; }
  const Manifest& manifest() const { return manifest_; }
  const Capabilities& capabilities() const { return capabilities_; }
  MainLoop& loop() const { return loop_; }

  // UI thread: keyed windows (framework/windows.h) under this application's declaration, so a
  // description whose kind or level it does not grant gets no window.
  std::unique_ptr<KeyedWindows> windows(
      std::function<std::vector<WindowDescription>()> descriptions, WindowFactory factory) const;

 private:
  const std::string manifestText_;
  const std::string capabilitiesText_;
  const std::string key_;
  const std::string rootComponent_;
  const Manifest manifest_;
  const Capabilities capabilities_;
  MainLoop& loop_;
};

using RootFactory = std::function<std::unique_ptr<RootComponent>(Application& application)>;

// UI thread: makes the Application, builds the root with `makeRoot`, runs `loop` until a quit
// request has been served, disposes the root and returns the quit's exit status. Throws
// std::invalid_argument, before building anything, for a manifest or declaration it cannot read.
int runApplication(const ApplicationSpec& spec, MainLoop& loop, const RootFactory& makeRoot);

}  // namespace qd::framework
