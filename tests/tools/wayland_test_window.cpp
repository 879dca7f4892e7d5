// A native Wayland window for the capture tests: `wayland_test_window APP_ID TITLE [TITLE...]` shows one
// toplevel with that app id and the first title, prints "ready" once it is mapped, and takes the next
// title on each SIGUSR1. It ends on SIGTERM or when the compositor goes away.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool configured = false;
  bool mapped = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& window = *static_cast<Window*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    window.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    window.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    window.wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{.global = on_global, .global_remove = on_global_remove};

void on_ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase{.ping = on_ping};

void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto& window = *static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  window.configured = true;
  if (window.buffer != nullptr) {
    wl_surface_attach(window.surface, window.buffer, 0, 0);
    wl_surface_damage(window.surface, 0, 0, INT32_MAX, INT32_MAX);
  }
  wl_surface_commit(window.surface);
}
const xdg_surface_listener kSurface{.configure = on_surface_configure};

void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void on_toplevel_close(void*, xdg_toplevel*) {}
// Bound at version 1: the later events never come.
const xdg_toplevel_listener kToplevel{.configure = on_toplevel_configure,
                                      .close = on_toplevel_close,
                                      .configure_bounds = nullptr,
                                      .wm_capabilities = nullptr};

wl_buffer* make_buffer(wl_shm* shm) {
  constexpr int kSide = 64;
  constexpr int kStride = kSide * 4;
  constexpr int kSize = kStride * kSide;
  int fd = memfd_create("wayland-test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize) != 0) return nullptr;
  void* pixels = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  std::memset(pixels, 0x80, kSize);
  munmap(pixels, kSize);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, kSize);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kStride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: wayland_test_window APP_ID TITLE [TITLE...]\n", stderr);
    return 2;
  }
  const std::vector<std::string> titles(argv + 2, argv + argc);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fputs("wayland_test_window: no Wayland display\n", stderr);
    return 1;
  }
  Window window;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &window);
  wl_display_roundtrip(display);
  if (window.compositor == nullptr || window.shm == nullptr || window.wm_base == nullptr) {
    std::fputs("wayland_test_window: the compositor lacks xdg-shell\n", stderr);
    return 1;
  }
  xdg_wm_base_add_listener(window.wm_base, &kWmBase, nullptr);
  window.surface = wl_compositor_create_surface(window.compositor);
  xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(window.wm_base, window.surface);
  xdg_surface_add_listener(shell_surface, &kSurface, &window);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &window);
  xdg_toplevel_set_app_id(toplevel, argv[1]);
  xdg_toplevel_set_title(toplevel, titles.front().c_str());
  wl_surface_commit(window.surface);
  while (!window.configured) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  window.buffer = make_buffer(window.shm);
  if (window.buffer == nullptr) return 1;
  wl_surface_attach(window.surface, window.buffer, 0, 0);
  wl_surface_commit(window.surface);
  wl_display_roundtrip(display);
  std::puts("ready");
  std::fflush(stdout);

  std::size_t shown = 0;
  for (;;) {
    wl_display_flush(display);
    pollfd fds[2] = {{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0},
                     {.fd = signal_fd, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && wl_display_dispatch(display) < 0) return 0;
    if ((fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && shown + 1 < titles.size()) {
        xdg_toplevel_set_title(toplevel, titles[++shown].c_str());
        wl_surface_commit(window.surface);
      }
    }
  }
}
