// The Win32 tray against real Win32 (wine in CI): the menu as Windows holds it, changes carried from
// other threads, the notification-area icon, and clicks driven through the messages the shell and the
// keyboard send.
#include "windows/win32_tray_icon.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "win32_test_support.hpp"
#include "windows/win32_tray_text.hpp"

namespace pendulite {
namespace {

using test::Watchdog;

struct Row {
  bool separator = false;
  bool grayed = false;
  bool checked = false;
  bool submenu = false;
  std::wstring text;
};

std::vector<Row> rows_of(void* menu) {
  std::vector<Row> rows;
  const int count = GetMenuItemCount(static_cast<HMENU>(menu));
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 255;
    if (GetMenuItemInfoW(static_cast<HMENU>(menu), static_cast<UINT>(i), TRUE, &info) == 0) continue;
    rows.push_back(Row{(info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_GRAYED) != 0,
                       (info.fState & MFS_CHECKED) != 0, info.hSubMenu != nullptr, text});
  }
  return rows;
}

void* submenu_at(void* menu, int position) { return GetSubMenu(static_cast<HMENU>(menu), position); }

// The agent's menu: its rows in order, with the crash test's submenu at the end.
struct AgentMenu {
  TrayEntryHandle start, stop, cont, pause, privacy, quit, crash;

  explicit AgentMenu(Win32TrayIcon& tray) {
    auto add = [&tray](const TrayEntry& entry, std::optional<TrayEntryHandle> parent = std::nullopt) {
      const TrayEntryHandle handle = tray.create_entry(entry).value();
      EXPECT_TRUE(tray.insert_entry(handle, parent, kTrayMenuEnd).has_value());
      return handle;
    };
    using Kind = TrayEntry::Kind;
    start = add({Kind::Item, "start", "Start", true, false});
    stop = add({Kind::Item, "stop", "Stop", false, false});
    cont = add({Kind::Item, "continue", "Continue", true, false});
    add({Kind::Separator, "", "", true, false});
    pause = add({Kind::CheckItem, "pause", "Pause capture", true, true});
    privacy = add({Kind::CheckItem, "private", "Private mode", true, false});
    add({Kind::Item, "captured", "What I captured today", true, false});
    add({Kind::Separator, "", "", true, false});
    add({Kind::Item, "open", "Open Pendulite", true, false});
    quit = add({Kind::Item, "quit", "Quit", true, false});
    add({Kind::Separator, "", "", true, false});
    crash = add({Kind::Submenu, "", "Crash Test", true, false});
    add({Kind::Item, "crash-test-native", "Native crash & more", true, false}, crash);
  }
};

TEST(Win32TrayIcon, TheMenuHoldsTheRowsWithTheirCheckMarksAndDisabledStates) {
  Win32EventLoop loop;
  Win32TrayIcon tray(loop);
  AgentMenu agent(tray);
  const std::vector<Row> rows = rows_of(tray.menu());
  ASSERT_EQ(rows.size(), 12U);
  const std::vector<std::wstring> texts{
      L"Start", L"Stop",           L"Continue", L"", L"Pause capture", L"Private mode", L"What I captured today",
      L"",      L"Open Pendulite", L"Quit",     L"", L"Crash Test"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].separator, texts[i].empty());
    if (!rows[i].separator) {
      EXPECT_EQ(rows[i].text, texts[i]);
    }
  }
  EXPECT_TRUE(rows[1].grayed);
  EXPECT_FALSE(rows[0].grayed);
  EXPECT_TRUE(rows[4].checked);
  EXPECT_FALSE(rows[5].checked);
  EXPECT_TRUE(rows[11].submenu);
  const std::vector<Row> crash_rows = rows_of(submenu_at(tray.menu(), 11));
  ASSERT_EQ(crash_rows.size(), 1U);
  EXPECT_EQ(crash_rows[0].text, L"Native crash && more") << "a literal '&', not a mnemonic";

  // Taken out and put back: the same entry at the same place.
  ASSERT_TRUE(tray.remove_entry(agent.stop).has_value());
  EXPECT_EQ(rows_of(tray.menu()).size(), 11U);
  ASSERT_TRUE(tray.insert_entry(agent.stop, std::nullopt, 1).has_value());
  EXPECT_EQ(rows_of(tray.menu())[1].text, L"Stop");
  EXPECT_EQ(tray.insert_entry(agent.stop, std::nullopt, 0).error(), "the menu entry is already in a menu");
  EXPECT_EQ(tray.insert_entry(99, std::nullopt, 0).error(), "no such menu entry");
  EXPECT_EQ(tray.insert_entry(agent.stop, agent.start, 0).error(), "no such menu entry") << "not a submenu";
  EXPECT_EQ(tray.remove_entry(0).error(), "no such menu entry");
}

TEST(Win32TrayIcon, ChangesFromAnotherThreadReachTheMenuOnTheLoopThread) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  Win32TrayIcon tray(loop);
  AgentMenu agent(tray);
  std::jthread tick([&] {
    tray.set_enabled(agent.start, false);
    tray.set_enabled(agent.stop, true);
    tray.set_checked(agent.pause, false);
    tray.set_checked(agent.privacy, true);
    tray.set_text(agent.quit, "Quit Pendulite");
    // Carried in order: the exit comes after every change.
    loop.exit(0);
  });
  EXPECT_EQ(loop.run(), 0);
  const std::vector<Row> rows = rows_of(tray.menu());
  EXPECT_TRUE(rows[0].grayed);
  EXPECT_FALSE(rows[1].grayed);
  EXPECT_FALSE(rows[4].checked);
  EXPECT_TRUE(rows[5].checked);
  EXPECT_EQ(rows[9].text, L"Quit Pendulite");
}

TEST(Win32TrayIcon, TheTooltipKeepsAt127UnitsAndNeverHalfASurrogatePair) {
  const std::string emoji = "\xF0\x9F\x95\x92";  // U+1F552, two UTF-16 units
  struct Case {
    std::string text;
    std::wstring units;
  };
  const Case cases[] = {
      {"Pendulite", L"Pendulite"},
      {"3:04:05 \xC2\xB7 Website", L"3:04:05 \u00B7 Website"},
      {std::string(127, 'a'), std::wstring(127, L'a')},
      {std::string(200, 'a'), std::wstring(127, L'a')},
      // The pair would straddle the limit: it goes whole.
      {std::string(126, 'a') + emoji, std::wstring(126, L'a')},
      {std::string(125, 'a') + emoji, std::wstring(125, L'a') + L"\U0001F552"},
      {std::string("a\0b", 3), L"ab"},
      {"bad \xFF byte", L"bad \uFFFD byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tray_tooltip_units(c.text), c.units);
  }
  EXPECT_EQ(menu_label_units("Tom & Jerry\tand more"), L"Tom && Jerry and more");
}

TEST(Win32TrayIcon, ShownTheIconTakesItsTooltipAndComesBackWhenTheShellRestarts) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  Win32TrayIcon tray(loop);
  AgentMenu agent(tray);
  const auto missing = tray.show(test::fixture_path(L"no-such.ico"), "Pendulite", [](std::string_view) {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot read the tray icon ")) << missing.error();
  const auto shown = tray.show(test::fixture_path(L"pendulite.ico"), "Pendulite", [](std::string_view) {});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(tray.tooltip(), L"Pendulite");
  std::jthread tick([&] {
    tray.set_tooltip(std::string(130, 'x'));
    tray.set_icon(test::fixture_path(L"pendulite-paused.ico"));
    tray.set_icon(test::fixture_path(L"no-such.ico"));
    loop.exit(0);
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(tray.tooltip(), std::wstring(127, L'x'));
  if (!tray.in_notification_area()) {
    GTEST_SKIP() << "no notification area took the icon (no shell window in this prefix)";
  }
  // The icon as the shell knows it: a change is accepted only for an icon it holds.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = static_cast<HWND>(loop.window());
  data.uID = 1;
  data.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // The shell loses it, as when explorer restarts, and announces itself again.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  SendMessageW(static_cast<HWND>(loop.window()), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "added again";
  EXPECT_TRUE(tray.in_notification_area());
  // A shell that only changed its scale announces itself with the icon still there: the tray keeps it,
  // and knows that it does, so later changes still reach it.
  SendMessageW(static_cast<HWND>(loop.window()), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_TRUE(tray.in_notification_area());
}

// The popup menu while TrackPopupMenu shows it: the one visible window of the menu class.
HWND open_menu_window() {
  HWND menu = nullptr;
  while ((menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
    if (IsWindowVisible(menu) != 0) return menu;
  }
  return nullptr;
}

// Clicks the icon the way the shell reports it, then types keys into the menu that opens; returns the
// ids the tray reported.
std::vector<std::string> click_and_type(bool left, const std::vector<WPARAM>& keys) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  Win32TrayIcon tray(loop);
  AgentMenu agent(tray);
  std::vector<std::string> clicked;
  EXPECT_TRUE(tray.show(test::fixture_path(L"pendulite.ico"), "Pendulite",
                        [&](std::string_view id) { clicked.emplace_back(id); }));
  auto* window = static_cast<HWND>(loop.window());
  // Version 4: the event in lParam's low word, the icon's id in its high word, the anchor in wParam.
  // Older shells: the mouse message itself.
  const LPARAM lparam = tray.version_4() ? MAKELPARAM(left ? NIN_SELECT : WM_CONTEXTMENU, 1)
                                         : static_cast<LPARAM>(left ? WM_LBUTTONUP : WM_RBUTTONUP);
  const UINT callback = tray.callback_message();
  std::atomic<bool> typed{false};
  std::jthread user([&, window, lparam, callback] {
    PostMessageW(window, callback, MAKEWPARAM(200, 200), lparam);
    HWND menu = nullptr;
    if (!test::wait_for([&] { return (menu = open_menu_window()) != nullptr; })) return;
    for (WPARAM key : keys) PostMessageW(menu, WM_KEYDOWN, key, 0);
    typed = test::wait_for([] { return open_menu_window() == nullptr; });
    loop.exit(0);
  });
  EXPECT_EQ(loop.run(), 0);
  user.join();
  EXPECT_TRUE(typed.load()) << "the menu did not open and close";
  return clicked;
}

TEST(Win32TrayIcon, ARightOrALeftClickOpensTheMenuAndTheChosenRowIsClicked) {
  EXPECT_EQ(click_and_type(false, {VK_DOWN, VK_RETURN}), std::vector<std::string>{"start"});
  EXPECT_EQ(click_and_type(true, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}), std::vector<std::string>{"continue"});
}

TEST(Win32TrayIcon, ADisabledRowOrEscapeClicksNothing) {
  EXPECT_EQ(click_and_type(false, {VK_ESCAPE}), std::vector<std::string>{});
  EXPECT_EQ(click_and_type(false, {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}), std::vector<std::string>{});
}

}  // namespace
}  // namespace pendulite
