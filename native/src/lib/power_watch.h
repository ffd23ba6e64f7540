#pragma once
// The power source, from the system bus: UPower's OnBattery, and the ActiveProfile of
// power-profiles-daemon under either of its names (net.hadess.PowerProfiles, and
// org.freedesktop.UPower.PowerProfiles from version 0.20 on). Property changes and services that
// come and go are followed; a missing system bus or service counts as mains power in the balanced
// profile, logged once and never an error. UI thread only: the callback runs on the GLib main
// context that was the thread's default at construction.

#include <functional>
#include <memory>

namespace qd {

struct PowerSource {
  bool onBattery = false;
  bool powerSaver = false;
  bool operator==(const PowerSource&) const = default;
};

class PowerWatch {
 public:
  // `changed` is called with each new reading once the services have answered, and whenever it
  // changes afterwards; never from inside the constructor.
  explicit PowerWatch(std::function<void(PowerSource)> changed);
  ~PowerWatch();
  PowerWatch(const PowerWatch&) = delete;
  PowerWatch& operator=(const PowerWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd
