/*
 * Reads an application's JSON manifest and keeps its start-up texts together with the main loop,
 * then drives a whole run. Manifest::parse needs string id, name and version fields and treats
 * build and development as optional. The Application constructor copies the texts and then parses
 * both of them. runApplication builds the Application first, lets the factory make the root from
 * it, runs the loop, and drops the root before the Application goes out of scope.
 */
#include "framework/application.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace qd::framework {

Manifest Manifest::parse(std::string_view json) {
  // With exceptions turned off, text that is not JSON parses to a discarded value. That value is
  // not an object, so it reaches the invalid_argument below instead of a parse_error.
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) throw std::invalid_argument("manifest is not a JSON object");
  // Looks up a required field and returns a copy of its string. A field that is missing or not a
  // string, such as "id": 5, throws with the field's name in the message.
  const auto text = [&](const char* field) {
    const auto it = root.find(field);
    if (it == root.end() || !it->is_string())
      throw std::invalid_argument(std::string("manifest has no string \"") + field + "\"");
    return it->get<std::string>();
  };
  Manifest manifest;
  manifest.id = text("id");
  manifest.name = text("name");
  manifest.version = text("version");
  // Build is optional: a missing field or a non-integer one such as "7" or 7.5 leaves it at 0.
  if (const auto build = root.find("build"); build != root.end() && build->is_number_integer())
    manifest.build = build->get<int64_t>();
  manifest.development = root.value("development", false) == true;
  return manifest;
}

// The initializers run in member declaration order, so manifestText_ and capabilitiesText_ are
// filled before manifest_ and capabilities_ parse them. Reordering the members in the header would
// make the parsers read empty strings.
Application::Application(const ApplicationSpec& spec, MainLoop& loop)
    : manifestText_(spec.manifest),
      capabilitiesText_(spec.capabilities),
      key_(spec.key),
      rootComponent_(spec.rootComponent),
      manifest_(Manifest::parse(manifestText_)),
      capabilities_(Capabilities::parse(capabilitiesText_)),
      loop_(loop) {}

std::unique_ptr<KeyedWindows> Application::windows(
    std::function<std::vector<WindowDescription>()> descriptions, WindowFactory factory) const {
  return std::make_unique<KeyedWindows>(capabilities_, std::move(descriptions), std::move(factory));
}

int runApplication(const ApplicationSpec& spec, MainLoop& loop, const RootFactory& makeRoot) {
  // Declared before the root, so it is destroyed after the root and outlives the factory's use of
  // it.
  Application application(spec, loop);
  std::unique_ptr<RootComponent> root = makeRoot(application);
  const int status = loop.run();
  // Disposes the root explicitly once the loop has returned, before the status is handed back.
  root.reset();
  return status;
}

}  // namespace qd::framework
