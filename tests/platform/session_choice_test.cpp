// What the start-up choice makes of each kind of session.
#include "linux/session_choice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pendulite {
namespace {

SessionFacts wayland(std::string desktop, std::set<std::string> globals, bool reachable = true) {
  return SessionFacts{.session_type = "wayland",
                      .wayland_display = "wayland-0",
                      .current_desktop = std::move(desktop),
                      .has_x_display = true,
                      .wayland_reachable = reachable,
                      .wayland_globals = std::move(globals)};
}

TEST(SessionChoice, EachSessionGetsTheBackendThatAnswersAndSaysWhatIsNotSeen) {
  const std::string toplevels = "zwlr_foreign_toplevel_manager_v1";
  SessionFacts x11{.session_type = "x11",
                   .wayland_display = "",
                   .current_desktop = "XFCE",
                   .has_x_display = true,
                   .wayland_reachable = false,
                   .wayland_globals = {}};
  SessionFacts gnome_by_type_only = wayland("ubuntu:GNOME", {"wl_seat"});
  gnome_by_type_only.wayland_display.clear();
  SessionFacts no_x = wayland("GNOME", {"wl_seat"});
  no_x.has_x_display = false;
  struct Case {
    const char* what;
    SessionFacts facts;
    CaptureBackend backend;
    bool x11_shortcuts;
    std::vector<std::string> notice_words;  // one word or phrase per expected line
  };
  const Case cases[] = {
      {"an X11 session stays on X11", x11, CaptureBackend::X11, true, {}},
      {"sway",
       wayland("sway", {toplevels, "wl_seat", "org_kde_kwin_idle"}),
       CaptureBackend::Wlroots,
       false,
       {"global shortcuts"}},
      {"a wlroots compositor with the newer idle protocol",
       wayland("Hyprland", {toplevels, "wl_seat", "ext_idle_notifier_v1"}),
       CaptureBackend::Wlroots,
       false,
       {"global shortcuts"}},
      {"a wlroots compositor without idle notification",
       wayland("", {toplevels}),
       CaptureBackend::Wlroots,
       false,
       {"global shortcuts", "time away from the keyboard is not seen"}},
      {"GNOME: no window list on the wire",
       gnome_by_type_only,
       CaptureBackend::X11,
       true,
       {"GNOME (Wayland) offers no window list"}},
      {"KDE without the grant",
       wayland("KDE", {"org_kde_kwin_idle"}),
       CaptureBackend::X11,
       true,
       {"KDE Plasma (Wayland)"}},
      {"a display that does not answer",
       wayland("sway", {}, false),
       CaptureBackend::X11,
       true,
       {"could not be reached"}},
      {"no X display to fall back on", no_x, CaptureBackend::X11, true, {"nothing is captured"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SessionChoice choice = choose_session(c.facts);
    EXPECT_EQ(choice.backend, c.backend);
    EXPECT_EQ(choice.x11_shortcuts, c.x11_shortcuts);
    ASSERT_EQ(choice.notices.size(), c.notice_words.size());
    for (std::size_t i = 0; i < c.notice_words.size(); ++i) {
      EXPECT_NE(choice.notices[i].find(c.notice_words[i]), std::string::npos) << choice.notices[i];
      EXPECT_EQ(choice.notices[i].find('\n'), std::string::npos) << "one line each";
    }
  }
}

}  // namespace
}  // namespace pendulite
