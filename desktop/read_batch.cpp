/*
 * Sends many X reads in one round trip. Callers queue property, attribute, geometry and translate
 * requests into the single process-wide batch returned by start. run then writes them all under
 * the display lock with a reply hook installed. The hook matches each reply's sequence number to
 * its queued index and decodes it into that slot, while an error leaves the slot failed. A final
 * awaited request guarantees every earlier reply has been handled, after which the hook is removed
 * and slots are read by index.
 */
#include "desktop/read_batch.h"

#include <algorithm>
#include <cstring>

// The request and reply layouts of the core protocol, and Xlib's hooks for answers it does not
// wait for. It defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace qd::desktop {

ReadBatch& ReadBatch::start(Display* display) {
  // Allocated once and never freed. Each start resets count_, so indexes from an earlier batch
  // refer to reused slots.
  static ReadBatch* batch = new ReadBatch();  // large; lives for the process
  batch->display_ = display;
  batch->count_ = 0;
  return *batch;
}

size_t ReadBatch::queue(const Request& request) {
  // A full table queues nothing and returns the last index. full() already reports true with eight
  // entries free, so a caller that checks it before each group of up to eight requests never
  // reaches this.
  if (count_ == kMaxRequests) return kMaxRequests - 1;  // callers check full() first
  requests_[count_] = request;
  slots_[count_] = Slot{};
  return count_++;
}

size_t ReadBatch::property(Window window, Atom property, Atom type, long length32) {
  // The length is in 32-bit units and clamped, so 100 becomes 32 and a reply never carries more
  // data than a slot keeps.
  return queue({Kind::Property, window, None, property, type,
                std::min<long>(length32, long(kMaxPropertyLongs))});
}

size_t ReadBatch::attributes(Window window) {
  return queue({Kind::Attributes, window, None, None, None, 0});
}

size_t ReadBatch::geometry(Window window) {
  return queue({Kind::Geometry, window, None, None, None, 0});
}

size_t ReadBatch::rootPosition(Window window, Window root) {
  return queue({Kind::Translate, window, root, None, None, 0});
}

struct ReplyHook {
  static Bool onReply(Display* display, xReply* reply, char* buffer, int length, XPointer data);
};

Bool ReplyHook::onReply(Display* display, xReply* reply, char* buffer, int length, XPointer data) {
  using Kind = ReadBatch::Kind;
  using Request = ReadBatch::Request;
  using Slot = ReadBatch::Slot;
  constexpr size_t kMaxPropertyLongs = ReadBatch::kMaxPropertyLongs;
  auto* self = reinterpret_cast<ReadBatch*>(data);
  // Xlib has just read the reply to this sequence number. Replies outside [firstSequence_,
  // firstSequence_ + count_) answer other requests and go back to Xlib untouched.
  const uint64_t sequence = X_DPY_GET_LAST_REQUEST_READ(display);
  if (sequence < self->firstSequence_ || sequence >= self->firstSequence_ + self->count_)
    return False;
  // An error is left to the error handler; the slot stays failed.
  if (reply->generic.type == X_Error) return False;
  // With firstSequence_ 500, the reply to sequence 503 fills slot 3.
  const size_t index = size_t(sequence - self->firstSequence_);
  const Request& request = self->requests_[index];
  Slot& slot = self->slots_[index];
  switch (request.kind) {
    case Kind::Property: {
      xGetPropertyReply fixed;
      auto* header = reinterpret_cast<xGetPropertyReply*>(_XGetAsyncReply(
          display, reinterpret_cast<char*>(&fixed), reply, buffer, length, 0, False));
      slot.type = header->propertyType;
      slot.format = header->format;
      const size_t unit = header->format / 8;
      // Format 0 means the property is absent, which yields zero items whatever nItems says.
      const size_t items = unit == 0 ? 0 : header->nItems;
      const size_t dataBytes = items * unit;
      // 32-bit items travel as 4 bytes each; Xlib's callers expect longs.
      const size_t keptItems = std::min(items, (kMaxPropertyLongs * 4) / std::max<size_t>(unit, 1));
      unsigned char raw[kMaxPropertyLongs * 4];
      // Copies at most sizeof raw bytes, but passes the reply's full data length in bytes (length
      // is in 4-byte units) so the rest of the reply is skipped.
      _XGetAsyncData(display, reinterpret_cast<char*>(raw), buffer, length,
                     SIZEOF(xGetPropertyReply), int(std::min(dataBytes, sizeof raw)),
                     int(header->length << 2));
      slot.count = keptItems;
      if (header->format == 32) {
        for (size_t i = 0; i < keptItems && i < kMaxPropertyLongs; ++i) {
          uint32_t item = 0;
          std::memcpy(&item, raw + 4 * i, 4);
          // Each 4-byte item is widened to unsigned long with its upper bits zero.
          slot.longs[i] = item;
        }
        slot.count = std::min(keptItems, kMaxPropertyLongs);
      } else {
        std::memcpy(slot.bytes, raw, std::min(dataBytes, sizeof raw));
      }
      // A missing property still answers with type None, so its slot reads as failed although a
      // reply came.
      slot.ok = header->propertyType != None;
      break;
    }
    case Kind::Attributes: {
      xGetWindowAttributesReply fixed;
      auto* attributes = reinterpret_cast<xGetWindowAttributesReply*>(
          _XGetAsyncReply(display, reinterpret_cast<char*>(&fixed), reply, buffer, length,
                          (SIZEOF(xGetWindowAttributesReply) - SIZEOF(xReply)) >> 2, True));
      slot.mapState = attributes->mapState;
      slot.ok = true;
      break;
    }
    case Kind::Geometry: {
      xGetGeometryReply fixed;
      auto* geometry = reinterpret_cast<xGetGeometryReply*>(_XGetAsyncReply(
          display, reinterpret_cast<char*>(&fixed), reply, buffer, length, 0, True));
      slot.x = cvtINT16toInt(geometry->x);
      slot.y = cvtINT16toInt(geometry->y);
      slot.width = geometry->width;
      slot.height = geometry->height;
      slot.border = geometry->borderWidth;
      slot.depth = geometry->depth;
      slot.ok = true;
      break;
    }
    case Kind::Translate: {
      xTranslateCoordsReply fixed;
      auto* translated = reinterpret_cast<xTranslateCoordsReply*>(_XGetAsyncReply(
          display, reinterpret_cast<char*>(&fixed), reply, buffer, length, 0, True));
      slot.x = cvtINT16toInt(translated->dstX);
      slot.y = cvtINT16toInt(translated->dstY);
      // A window on another screen answers with sameScreen 0 and meaningless coordinates, so the
      // slot fails.
      slot.ok = translated->sameScreen != 0;
      break;
    }
  }
  // True tells Xlib this reply has been consumed.
  return True;
}

void ReadBatch::run() {
  if (count_ == 0) return;
  Display* dpy = display_;  // the request macros name it so
  _XAsyncHandler handler;
  LockDisplay(dpy);
  // Requests written in order get consecutive numbers, starting from the one after the last sent.
  firstSequence_ = X_DPY_GET_REQUEST(dpy) + 1;
  handler.next = dpy->async_handlers;
  handler.handler = ReplyHook::onReply;
  handler.data = reinterpret_cast<XPointer>(this);
  // The handler lives on this stack frame at the head of the display's list, so it must be
  // dequeued before run returns.
  dpy->async_handlers = &handler;
  for (size_t i = 0; i < count_; ++i) {
    const Request& request = requests_[i];
    switch (request.kind) {
      case Kind::Property: {
        xGetPropertyReq* req;
        GetReq(GetProperty, req);
        req->window = request.window;
        req->property = request.property;
        req->type = request.type;
        req->c_delete = xFalse;  // named so for C++
        req->longOffset = 0;
        req->longLength = request.length;
        break;
      }
      case Kind::Attributes: {
        xResourceReq* req;
        GetResReq(GetWindowAttributes, request.window, req);
        break;
      }
      case Kind::Geometry: {
        xResourceReq* req;
        GetResReq(GetGeometry, request.window, req);
        break;
      }
      case Kind::Translate: {
        xTranslateCoordsReq* req;
        GetReq(TranslateCoords, req);
        req->srcWid = request.window;
        req->dstWid = request.other;
        req->srcX = 0;
        req->srcY = 0;
        break;
      }
    }
  }
  // One request whose answer is awaited: every earlier answer has arrived once it has.
  xGetInputFocusReply focus;
  xReq* req;
  GetEmptyReq(GetInputFocus, req);
  (void)req;
  // While waiting, Xlib passes every earlier reply through the async handlers. This reply's fixed
  // part is kept and any extra is discarded.
  _XReply(dpy, reinterpret_cast<xReply*>(&focus), 0, xTrue);
  DeqAsyncHandler(dpy, &handler);
  UnlockDisplay(dpy);
  // Runs the display's after-function, if one is set, once the lock is released.
  SyncHandle();
}

}  // namespace qd::desktop
