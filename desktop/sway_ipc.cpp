/*
 * Keeps a UNIX-socket connection to sway's IPC, subscribed to window, workspace and output events,
 * and turns each GET_TREE reply into per-output hidden flags for the Sway visibility source.
 * onReadable buffers bytes from a GLib fd watch, splits them into headed messages and hands each
 * one to handle. handle reports activity switches and asks for a fresh tree. At most one GET_TREE
 * is outstanding; events arriving meanwhile set treeWanted, so one more is asked after the reply.
 * A closed socket, a malformed frame or stopSwayWatch clears the source's state and publishes.
 */
#include "desktop/sway_ipc.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "common/log.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/sway_tree.h"
#include "desktop/visibility_sources.h"
#include "desktop/watcher.h"

namespace qd::desktop {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::desktop";
constexpr char kMagic[] = "i3-ipc";
constexpr size_t kMagicLength = sizeof kMagic - 1;
// The magic is followed by a 4-byte length and a 4-byte type: 6 + 8 = 14 bytes.
constexpr size_t kHeaderLength = kMagicLength + 8;
// A tree larger than this is not one sway sends; the connection is dropped rather than grown.
constexpr uint32_t kMaxPayload = 64u << 20;

struct SwayWatch {
  int fd = -1;
  guint source = 0;
  std::string input;        // bytes read and not yet taken as messages
  bool treeAsked = false;   // a GET_TREE is on its way
  bool treeWanted = false;  // an event came while it was: ask again after its reply
  SwayCoverage coverage;    // the last tree's answer, to clear what it said
};

SwayWatch watch;  // main thread only

bool send(uint32_t type, std::string_view payload) {
  std::string message(kMagic, kMagicLength);
  const uint32_t length = uint32_t(payload.size());
  // The IPC's integers are in the host's byte order, little-endian on every target here.
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  size_t sent = 0;
  while (sent < message.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(watch.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

void askTree() {
  if (watch.treeAsked) {
    watch.treeWanted = true;
    return;
  }
  // A failed send leaves treeAsked false, so the next event tries again.
  watch.treeAsked = send(kSwayGetTree, {});
}

void applyTree(std::string_view payload) {
  SwayCoverage coverage;
  if (!decodeSwayTreeText(payload, &coverage)) {
    log::target(kLogTarget)->warn("sway sent a tree that could not be read");
    return;
  }
  VisibilitySources& sources = visibilitySources();
  // Outputs that went away are no longer covered.
  for (size_t i = 0; i < watch.coverage.count; ++i)
    sources.setHidden(VisibilitySource::Sway, watch.coverage.outputs[i].name, false);
  for (size_t i = 0; i < coverage.count; ++i)
    sources.setHidden(VisibilitySource::Sway, coverage.outputs[i].name,
                      coverage.outputs[i].covered);
  watch.coverage = coverage;
  publishVisibility();
}

void handle(uint32_t type, std::string_view payload) {
  if (type == kSwayGetTree) {
    // The flag is cleared before a pending ask, so askTree sends at once instead of setting
    // treeWanted again.
    watch.treeAsked = false;
    applyTree(payload);
    if (watch.treeWanted) {
      watch.treeWanted = false;
      askTree();
    }
    return;
  }
  if ((type & kSwayEventBit) == 0) return;  // the subscription's reply
  const uint32_t event = type & ~kSwayEventBit;
  if (event != kSwayWindowEvent && event != kSwayWorkspaceEvent && event != kSwayOutputEvent)
    return;
  // Parses without exceptions; text that is not JSON gives a discarded value rather than throwing.
  const nlohmann::json body = nlohmann::json::parse(payload, nullptr, false);
  if (swayEventIsSwitch(event, body)) deliverEvent(QUILLMERE_EVENT_ACTIVITY);
  // Every relevant event refreshes the tree, whether or not it was a switch.
  askTree();
}

gboolean onReadable(gint fd, GIOCondition condition, gpointer) {
  char buffer[16384];
  for (;;) {
    // Drains the socket without blocking until EAGAIN, so each wakeup takes everything available.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      watch.input.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Closed or failed: sway is gone, and with it what it said.
    log::target(kLogTarget)->info("sway's IPC closed; its windows no longer count");
    // Zeroed first so stopSwayWatch does not remove the source being dispatched; returning
    // G_SOURCE_REMOVE removes it instead.
    watch.source = 0;
    stopSwayWatch();
    return G_SOURCE_REMOVE;
  }
  (void)condition;
  size_t offset = 0;
  while (watch.input.size() - offset >= kHeaderLength) {
    const char* header = watch.input.data() + offset;
    uint32_t length = 0;
    uint32_t type = 0;
    std::memcpy(&length, header + kMagicLength, 4);
    std::memcpy(&type, header + kMagicLength + 4, 4);
    if (std::memcmp(header, kMagic, kMagicLength) != 0 || length > kMaxPayload) {
      log::target(kLogTarget)->warn("sway's IPC sent something that is not a message; closed");
      watch.source = 0;
      stopSwayWatch();
      return G_SOURCE_REMOVE;
    }
    // A partial message waits for more bytes. For example, 20 bytes buffered with a header giving
    // length 10 need 24, so the loop stops.
    if (watch.input.size() - offset - kHeaderLength < length) break;
    handle(type, std::string_view(header + kHeaderLength, length));
    // handle() may have stopped the watch.
    if (watch.fd < 0) return G_SOURCE_REMOVE;
    offset += kHeaderLength + length;
  }
  // The consumed prefix is erased once; any partial message stays for the next read.
  watch.input.erase(0, offset);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool startSwayWatch() {
  stopSwayWatch();
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminator, so a path as long as the array is rejected.
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    log::target(kLogTarget)
        ->info("sway's IPC at {} does not answer: {}", path, std::strerror(errno));
    close(fd);
    return false;
  }
  watch.fd = fd;
  // The subscription goes out before the tree is asked for, so any change after the subscription
  // arrives as an event and triggers another ask.
  if (!send(kSwaySubscribe, R"(["window","workspace","output"])")) {
    stopSwayWatch();
    return false;
  }
  askTree();
  // The fd watch is added after both sends; their replies wait in the socket until the loop runs.
  watch.source =
      g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
  log::target(kLogTarget)->info("visibility from sway's IPC at {}", path);
  return true;
}

void stopSwayWatch() {
  if (watch.source != 0) g_source_remove(watch.source);
  if (watch.fd >= 0) close(watch.fd);
  // Forgets and publishes only when a connection existed, so stopping an idle watch publishes
  // nothing.
  const bool had = watch.fd >= 0;
  // Resets the buffer, both flags and the stored coverage.
  watch = SwayWatch{};
  if (had) {
    visibilitySources().forget(VisibilitySource::Sway);
    publishVisibility();
  }
}

bool swayWatchRunning() {
  return watch.fd >= 0;
}

}  // namespace qd::desktop
