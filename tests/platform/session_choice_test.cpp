// What the start-up choice makes of each kind of session.
#include "linux/session_choice.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/sandbox.hpp"

namespace pendulite {
namespace {

SessionFacts wayland(std::string desktop, std::set<std::string> globals, bool reachable = true) {
  return SessionFacts{.session_type = "wayland",
                      .wayland_display = "wayland-0",
                      .current_desktop = std::move(desktop),
                      .has_x_display = true,
                      .wayland_reachable = reachable,
                      .wayland_globals = std::move(globals),
                      .gnome_extension = GnomeExtension::NotAsked};
}

SessionFacts gnome(GnomeExtension extension) {
  SessionFacts facts = wayland("GNOME", {"wl_seat"});
  facts.gnome_extension = extension;
  return facts;
}

TEST(SessionChoice, EachSessionGetsTheBackendThatAnswersAndSaysWhatIsNotSeen) {
  const std::string toplevels = "zwlr_foreign_toplevel_manager_v1";
  SessionFacts x11{.session_type = "x11",
                   .wayland_display = "",
                   .current_desktop = "XFCE",
                   .has_x_display = true,
                   .wayland_reachable = false,
                   .wayland_globals = {},
                   .gnome_extension = GnomeExtension::NotAsked};
  SessionFacts gnome_by_type_only = wayland("ubuntu:GNOME", {"wl_seat"});
  gnome_by_type_only.wayland_display.clear();
  SessionFacts no_x = wayland("GNOME", {"wl_seat"});
  no_x.has_x_display = false;
  struct Case {
    const char* what;
    SessionFacts facts;
    CaptureBackend backend;
    ShortcutService shortcuts;
    std::vector<std::string> notice_words;  // one word or phrase per expected line
  };
  const Case cases[] = {
      {"an X11 session stays on X11", x11, CaptureBackend::X11, ShortcutService::X11, {}},
      {"sway",
       wayland("sway", {toplevels, "wl_seat", "org_kde_kwin_idle"}),
       CaptureBackend::Wlroots,
       ShortcutService::None,
       {"global shortcuts"}},
      {"a wlroots compositor with the newer idle protocol",
       wayland("Hyprland", {toplevels, "wl_seat", "ext_idle_notifier_v1"}),
       CaptureBackend::Wlroots,
       ShortcutService::None,
       {"global shortcuts"}},
      {"a wlroots compositor without idle notification",
       wayland("", {toplevels}),
       CaptureBackend::Wlroots,
       ShortcutService::None,
       {"global shortcuts", "time away from the keyboard is not seen"}},
      {"GNOME: no window list on the wire",
       gnome_by_type_only,
       CaptureBackend::X11,
       ShortcutService::X11,
       {"GNOME (Wayland) offers no window list"}},
      {"KDE without the grant",
       wayland("KDE", {"org_kde_kwin_idle"}),
       CaptureBackend::X11,
       ShortcutService::X11,
       {"KDE Plasma (Wayland)"}},
      {"KDE with its window list",
       wayland("KDE", {"org_kde_plasma_window_management", "ext_idle_notifier_v1"}),
       CaptureBackend::Plasma,
       ShortcutService::KGlobalAccel,
       {}},
      {"a display that does not answer",
       wayland("sway", {}, false),
       CaptureBackend::X11,
       ShortcutService::X11,
       {"could not be reached"}},
      {"GNOME with the extension running",
       gnome(GnomeExtension::Answers),
       CaptureBackend::Gnome,
       ShortcutService::GnomeShell,
       {}},
      {"GNOME before the next login",
       gnome(GnomeExtension::NeedsLogin),
       CaptureBackend::X11,
       ShortcutService::X11,
       {"capture starts fully after the next login"}},
      {"GNOME without the extension",
       gnome(GnomeExtension::Missing),
       CaptureBackend::X11,
       ShortcutService::X11,
       {"extension is not installed"}},
      {"no X display to fall back on", no_x, CaptureBackend::X11, ShortcutService::X11, {"nothing is captured"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SessionChoice choice = choose_session(c.facts);
    EXPECT_EQ(choice.backend, c.backend);
    EXPECT_EQ(choice.shortcuts, c.shortcuts);
    ASSERT_EQ(choice.notices.size(), c.notice_words.size());
    for (std::size_t i = 0; i < c.notice_words.size(); ++i) {
      EXPECT_NE(choice.notices[i].find(c.notice_words[i]), std::string::npos) << choice.notices[i];
      EXPECT_EQ(choice.notices[i].find('\n'), std::string::npos) << "one line each";
    }
    // The window hears only of what waits for the user: the next login.
    if (c.facts.gnome_extension == GnomeExtension::NeedsLogin) {
      ASSERT_TRUE(choice.window_note.has_value());
      EXPECT_NE(choice.window_note->find("after your next login"), std::string::npos) << *choice.window_note;
    } else {
      EXPECT_FALSE(choice.window_note.has_value()) << *choice.window_note;
    }
  }
}

TEST(SessionChoice, TheWindowListGrantNamesExactlyTheExecutableOrNothing) {
  test::Sandbox folder;
  const std::filesystem::path applications = folder / "applications";
  const std::filesystem::path file = applications / "com.brightmaplelabs.pendulite.window-list.desktop";
  struct Case {
    const char* what;
    const char* executable;
    std::optional<std::string> exec_line;  // nothing: refused, no file
  };
  const Case cases[] = {
      {"a plain path", "/opt/pendulite/pendulite", "Exec=/opt/pendulite/pendulite"},
      {"a space is quoted", "/home/a b/pendulite", "Exec=\"/home/a b/pendulite\""},
      {"a line break would start a key of its own", "/tmp/x\nX-KDE-Wayland-Interfaces=evil/pendulite", std::nullopt},
      {"a field code", "/tmp/%f/pendulite", std::nullopt},
      {"a relative path", "pendulite", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    EXPECT_EQ(write_plasma_window_list_grant(applications, c.executable),
              c.exec_line ? GrantWrite::Written : GrantWrite::Refused);
    const std::string entry = test::read_file(file);
    if (c.exec_line) {
      EXPECT_NE(entry.find("\n" + *c.exec_line + "\n"), std::string::npos) << entry;
      EXPECT_NE(entry.find("\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n"), std::string::npos);
      EXPECT_EQ(write_plasma_window_list_grant(applications, c.executable), GrantWrite::Unchanged);
    } else {
      EXPECT_EQ(entry, "");
    }
  }
}

}  // namespace
}  // namespace pendulite
