#include "framework/single_instance.h"

#include <utility>

namespace qd::framework {

SingleInstance::SingleInstance(std::string busName) : busName_(std::move(busName)) {
  connection_ = openSessionBus(&detail_);
  if (!connection_) return;
  const auto reply = requestName(connection_.get(), busName_, kNameFlagDoNotQueue, &detail_);
  if (!reply) {
    closeSessionBus(connection_);
    return;
  }
  if (*reply == kNameReplyPrimaryOwner || *reply == kNameReplyAlreadyOwner) {
    claim_ = NameClaim::Owned;
  } else {
    claim_ = NameClaim::Taken;
    closeSessionBus(connection_);
  }
}

SingleInstance::~SingleInstance() {
  // Released explicitly, before the connection closes, so a successor started right after us is
  // never refused on a name the daemon has not yet taken back.
  if (claim_ == NameClaim::Owned) releaseName(connection_.get(), busName_);
  closeSessionBus(connection_);
}

std::string_view toString(NameClaim claim) {
  switch (claim) {
    case NameClaim::Owned:
      return "owned";
    case NameClaim::Taken:
      return "taken";
    case NameClaim::NoBus:
      return "no bus";
  }
  return "no bus";
}

}  // namespace qd::framework
