// The desktop of the at-rest measurement: one top-level X window whose title changes every few seconds,
// as an editor's does when its user moves between files. It sets its _NET_WM_PID, asks the window
// manager to bring it to the front, and otherwise sleeps until the next change.
//   retitle_window [seconds between titles, default 5]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void set_title(Display* display, Window window, const std::string& title) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XStoreName(display, window, title.c_str());
  XFlush(display);
}

void activate(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "retitle_window: cannot open the display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0,
                                            WhitePixel(display, DefaultScreen(display)));
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint hint{const_cast<char*>("retitle"), const_cast<char*>("Retitle")};
  XSetClassHint(display, window, &hint);
  XSelectInput(display, window, StructureNotifyMask);
  set_title(display, window, "notes 0.md - Editor");
  XMapWindow(display, window);
  XFlush(display);
  for (long n = 1;; ++n) {
    // Until the next title, only the X connection can wake it.
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) activate(display, window);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) < 0) break;
      if ((fd.revents & (POLLHUP | POLLERR)) != 0) return 0;
    }
    set_title(display, window, "notes " + std::to_string(n) + ".md - Editor");
    std::printf("title %ld\n", n);
    std::fflush(stdout);
  }
}
