// A test's stand-in for an application on Wayland: one xdg toplevel asking to be full screen,
// painted opaque grey from shared memory, until it is stopped. With `--size WxH` it asks for
// that fixed size instead, which sway floats (where the test can move it over part of an
// output); with `--tiled` it asks for nothing and takes the size the compositor gives, which
// sway tiles. Prints "shown" once the compositor has configured it and has handled the commit of
// the painted buffer.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "xdg-shell-client-protocol.h"

namespace {

struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool committed = false;  // a painted buffer is committed (perhaps not yet sent)
  bool shown = false;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* window = static_cast<Window*>(data);
  const std::string_view kind(interface);
  if (kind == wl_compositor_interface.name)
    window->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (kind == wl_shm_interface.name)
    window->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (kind == xdg_wm_base_interface.name)
    window->shell =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {&onGlobal, &onGlobalRemove};

void onPing(void*, xdg_wm_base* shell, uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell = {&onPing};

int32_t pendingWidth = 0;
int32_t pendingHeight = 0;
// The fixed size asked for, or 0 x 0 for full screen.
int32_t fixedWidth = 0;
int32_t fixedHeight = 0;
bool tiled = false;

void onToplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  pendingWidth = width;
  pendingHeight = height;
}
void onToplevelClose(void*, xdg_toplevel*) {}
// Bound at version 1: the later events never come.
const xdg_toplevel_listener kToplevel = {&onToplevelConfigure, &onToplevelClose, nullptr, nullptr};

void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto* window = static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  const int32_t width = pendingWidth > 0 ? pendingWidth : fixedWidth > 0 ? fixedWidth : 640;
  const int32_t height = pendingHeight > 0 ? pendingHeight : fixedHeight > 0 ? fixedHeight : 400;
  const int32_t stride = width * 4;
  const size_t bytes = size_t(stride) * size_t(height);
  const int fd = memfd_create("cover-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) return;
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return;
  std::memset(pixels, 0x80, bytes);
  munmap(pixels, bytes);
  wl_shm_pool* pool = wl_shm_create_pool(window->shm, fd, int32_t(bytes));
  if (window->buffer) wl_buffer_destroy(window->buffer);
  window->buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(window->surface, window->buffer, 0, 0);
  wl_surface_damage_buffer(window->surface, 0, 0, width, height);
  wl_surface_commit(window->surface);
  window->committed = true;
}
const xdg_surface_listener kSurface = {&onSurfaceConfigure};

}  // namespace

int main(int argc, char** argv) {
  tiled = argc == 2 && std::strcmp(argv[1], "--tiled") == 0;
  if (argc > 1 && !tiled &&
      (argc != 3 || std::strcmp(argv[1], "--size") != 0 ||
       std::sscanf(argv[2], "%dx%d", &fixedWidth, &fixedHeight) != 2 || fixedWidth <= 0 ||
       fixedHeight <= 0)) {
    std::fprintf(stderr, "cover window: --size wants WxH; or --tiled\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cover window: no compositor\n");
    return 1;
  }
  Window window;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &window);
  wl_display_roundtrip(display);
  if (!window.compositor || !window.shm || !window.shell) {
    std::fprintf(stderr, "cover window: the compositor lacks a global it needs\n");
    return 1;
  }
  xdg_wm_base_add_listener(window.shell, &kShell, &window);
  window.surface = wl_compositor_create_surface(window.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(window.shell, window.surface);
  xdg_surface_add_listener(surface, &kSurface, &window);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &window);
  xdg_toplevel_set_title(toplevel, "cover");
  if (fixedWidth > 0) {
    xdg_toplevel_set_min_size(toplevel, fixedWidth, fixedHeight);
    xdg_toplevel_set_max_size(toplevel, fixedWidth, fixedHeight);
  } else if (!tiled) {
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
  }
  wl_surface_commit(window.surface);
  while (wl_display_dispatch(display) >= 0) {
    // The commit is only queued in the handler. Tests act on "shown" through other connections
    // (swaymsg, grim), so the compositor must have read it first: the round trip's answer comes
    // after it has handled every earlier request.
    if (window.committed && !window.shown) {
      if (wl_display_roundtrip(display) < 0) break;
      window.shown = true;
      std::printf("shown\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
