#pragma once
// One instance per login: a well-known name on the session bus, held for the object's life. The
// claim is made at construction and never queued, so a second start learns at once that the first
// one runs.

#include <string>
#include <string_view>

#include "framework/session_bus.h"

namespace qd::framework {

enum class NameClaim {
  Owned,  // we hold the name until this object goes away
  Taken,  // another connection holds it: another instance runs
  NoBus,  // no session bus (or the claim could not be made): nobody can tell, run on
};

class SingleInstance {
 public:
  // Blocks for the connection and one call to the bus daemon.
  explicit SingleInstance(std::string busName);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  NameClaim claim() const { return claim_; }
  // Why the claim is NoBus; empty otherwise.
  const std::string& detail() const { return detail_; }
  // The connection holding the name while Owned; null otherwise.
  GDBusConnection* connection() const {
    return claim_ == NameClaim::Owned ? connection_.get() : nullptr;
  }

 private:
  std::string busName_;
  GObjectPtr<GDBusConnection> connection_;
  NameClaim claim_ = NameClaim::NoBus;
  std::string detail_;
};

std::string_view toString(NameClaim claim);

}  // namespace qd::framework
