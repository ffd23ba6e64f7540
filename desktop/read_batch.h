#pragma once
// Many reads, one round trip. Xlib waits for each reply before it sends the next request, so
// reading a handful of properties from each of a dozen windows costs dozens of round trips. A
// batch queues the requests, sends them all, and collects every reply as it arrives (Xlib's own
// asynchronous reply hook, the mechanism XGetWindowAttributes uses), then waits once. A request
// whose window is gone answers with an error: that slot reads as failed and the error goes to the
// host's error handler, which counts it. Main connection, main thread; the one batch's tables are
// allocated once.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

namespace qd::desktop {

class ReadBatch {
 public:
  static constexpr size_t kMaxRequests = 2048;
  static constexpr size_t kMaxPropertyLongs = 32;

  struct Slot {
    bool ok = false;
    // Property
    Atom type = None;
    int format = 0;
    unsigned long count = 0;  // items read (at most kMaxPropertyLongs 32-bit units of data)
    union {
      unsigned long longs[kMaxPropertyLongs];  // format 32, masked to 32 bits
      unsigned char bytes[kMaxPropertyLongs * 4];
    };
    // Attributes
    int mapState = IsUnmapped;
    // Geometry (relative to the parent) or translated position (root)
    int x = 0, y = 0, width = 0, height = 0, border = 0, depth = 0;
  };

  // The batch of the main thread, emptied.
  static ReadBatch& start(Display* display);

  // Each returns the slot its answer will be in after run().
  size_t property(Window window, Atom property, Atom type, long length32);
  size_t attributes(Window window);
  size_t geometry(Window window);
  size_t rootPosition(Window window, Window root);  // where the window's origin is on the root

  // Sends every queued request and waits for the last answer.
  void run();

  const Slot& operator[](size_t slot) const { return slots_[slot]; }
  bool full() const { return count_ + 8 > kMaxRequests; }

 private:
  enum class Kind : uint8_t { Property, Attributes, Geometry, Translate };
  struct Request {
    Kind kind;
    Window window;
    Window other;  // root for Translate
    Atom property;
    Atom type;
    long length;
  };

  size_t queue(const Request& request);
  friend struct ReplyHook;

  Display* display_ = nullptr;
  Request requests_[kMaxRequests];
  Slot slots_[kMaxRequests];
  size_t count_ = 0;
  uint64_t firstSequence_ = 0;
};

}  // namespace qd::desktop
