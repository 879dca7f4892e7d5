// The Win32 shortcuts against real Win32 (wine in CI): hot keys registered on the loop's window, a
// combination held twice or by another program, and presses reaching the handler on the loop thread.
#include "windows/win32_global_shortcuts.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32_test_support.hpp"
#include "windows/win32_virtual_keys.hpp"

namespace pendulite {
namespace {

using test::Watchdog;

constexpr std::uint8_t kControlShift = modifier::kControl | modifier::kShift;

TEST(Win32GlobalShortcuts, KeysMapToTheirVirtualKeyCodes) {
  const std::pair<Key, unsigned> cases[] = {
      {Key{'S'}, 0x53},
      {Key{'P'}, 0x50},
      {Key{'0'}, 0x30},
      {Key{'9'}, 0x39},
      {Key::Space, VK_SPACE},
      {Key::F1, VK_F1},
      {Key{0x100 + 12}, VK_F13},
      {Key{0x100 + 23}, VK_F24},
      {Key::Enter, VK_RETURN},
      {Key::Tab, VK_TAB},
      {Key::Escape, VK_ESCAPE},
      {Key::Backspace, VK_BACK},
      {Key::Delete, VK_DELETE},
      {Key::Insert, VK_INSERT},
      {Key::Home, VK_HOME},
      {Key::End, VK_END},
      {Key::PageUp, VK_PRIOR},
      {Key::PageDown, VK_NEXT},
      {Key::Up, VK_UP},
      {Key::Down, VK_DOWN},
      {Key::Left, VK_LEFT},
      {Key::Right, VK_RIGHT},
      {Key::PrintScreen, VK_SNAPSHOT},
      // Past F24 and outside printable ASCII there is no key.
      {Key{0x100 + 24}, 0},
      {Key{0x7f}, 0},
      {Key{0x1F}, 0},
  };
  for (const auto& [key, code] : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(key));
    EXPECT_EQ(virtual_key_of(key), code);
  }
  // Punctuation comes from the keyboard layout: a US layout here, whose '/' is VK_OEM_2.
  const unsigned slash = virtual_key_of(Key{'/'});
  if (LOWORD(GetKeyboardLayout(0)) == 0x0409) {
    EXPECT_EQ(slash, static_cast<unsigned>(VK_OEM_2));
  }
}

TEST(Win32GlobalShortcuts, ACombinationHeldTwiceOrByAnotherProgramIsRefusedWithItsReason) {
  Win32EventLoop loop;
  Win32GlobalShortcuts shortcuts(loop);
  EXPECT_TRUE(shortcuts.available());
  EXPECT_TRUE(shortcuts.has_key(Key{'S'}));
  const Shortcut main{kControlShift, Key{0x100 + 6}};  // Control+Shift+F7
  ASSERT_TRUE(shortcuts.register_shortcut(main).has_value());
  EXPECT_EQ(shortcuts.register_shortcut(main).error(), "the key combination is already registered");
  EXPECT_TRUE(shortcuts.register_shortcut(Shortcut{modifier::kControl, Key{0x100 + 6}}).has_value())
      << "other modifiers are another combination";

  // Another holder of Control+Alt+F8, here a window of a thread of its own.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::jthread other([&] {
    held = RegisterHotKey(nullptr, 0x4242, MOD_CONTROL | MOD_ALT, VK_F8) != 0;
    test::wait_for([&] { return release.load(); });
    UnregisterHotKey(nullptr, 0x4242);
  });
  ASSERT_TRUE(test::wait_for([&] { return held.load(); }));
  const auto taken = shortcuts.register_shortcut(Shortcut{modifier::kControl | modifier::kAlt, Key{0x100 + 7}});
  release = true;
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "another program already uses this key combination");
}

TEST(Win32GlobalShortcuts, APressReachesTheHandlerOnTheLoopThread) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  Win32GlobalShortcuts shortcuts(loop);
  const DWORD loop_thread = GetCurrentThreadId();
  std::vector<std::pair<Shortcut, KeyState>> pressed;
  bool on_loop_thread = true;
  shortcuts.set_handler([&](const Shortcut& shortcut, KeyState state) {
    on_loop_thread = on_loop_thread && GetCurrentThreadId() == loop_thread;
    pressed.emplace_back(shortcut, state);
    if (pressed.size() == 2) loop.exit(0);
  });
  const Shortcut main{kControlShift, Key{'S'}};
  const Shortcut pause{kControlShift, Key{'P'}};
  ASSERT_TRUE(shortcuts.register_shortcut(main).has_value());
  ASSERT_TRUE(shortcuts.register_shortcut(pause).has_value());
  // WM_HOTKEY as the system posts it: the hot key's id, then the modifiers and the key. An id that
  // is not one of ours is ignored. (A real key press is the end-to-end test's, through XTest.)
  auto* window = static_cast<HWND>(loop.window());
  std::jthread system([window] {
    PostMessageW(window, WM_HOTKEY, 77, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 'Q'));
    PostMessageW(window, WM_HOTKEY, 2, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 'P'));
    PostMessageW(window, WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 'S'));
  });
  EXPECT_EQ(loop.run(), 0);
  ASSERT_EQ(pressed.size(), 2U);
  EXPECT_EQ(pressed[0].first, pause);
  EXPECT_EQ(pressed[1].first, main);
  EXPECT_EQ(pressed[0].second, KeyState::Pressed);
  EXPECT_EQ(pressed[1].second, KeyState::Pressed);
  EXPECT_TRUE(on_loop_thread);
}

INPUT key_input(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// Types the keys, then Control+Shift+F10, and returns the shortcuts pressed up to that one.
std::vector<Shortcut> type_keys(const std::vector<INPUT>& keys, const Shortcut& main) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  Win32GlobalShortcuts shortcuts(loop);
  const Shortcut last{kControlShift, Key{0x100 + 9}};
  std::vector<Shortcut> pressed;
  shortcuts.set_handler([&](const Shortcut& shortcut, KeyState state) {
    EXPECT_EQ(state, KeyState::Pressed);
    pressed.push_back(shortcut);
    if (shortcut == last) loop.exit(0);
  });
  EXPECT_TRUE(shortcuts.register_shortcut(main).has_value());
  EXPECT_TRUE(shortcuts.register_shortcut(last).has_value());
  // Input is read in order: whatever the keys press arrives before the last combination.
  std::jthread typist([keys] {
    std::vector<INPUT> inputs = keys;
    for (const INPUT& input : {key_input(VK_CONTROL, false), key_input(VK_SHIFT, false), key_input(VK_F10, false),
                               key_input(VK_F10, true), key_input(VK_SHIFT, true), key_input(VK_CONTROL, true)}) {
      inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  });
  EXPECT_EQ(loop.run(), 0);
  return pressed;
}

TEST(Win32GlobalShortcuts, KeysTypedThroughSendInputReachTheHotKey) {
  const Shortcut main{kControlShift, Key{0x100 + 8}};  // Control+Shift+F9
  const Shortcut last{kControlShift, Key{0x100 + 9}};
  EXPECT_EQ(type_keys({key_input(VK_CONTROL, false), key_input(VK_SHIFT, false), key_input(VK_F9, false),
                       key_input(VK_F9, true), key_input(VK_SHIFT, true), key_input(VK_CONTROL, true)},
                      main),
            (std::vector<Shortcut>{main, last}));
  // Without Shift it is not the combination.
  EXPECT_EQ(type_keys({key_input(VK_CONTROL, false), key_input(VK_F9, false), key_input(VK_F9, true),
                       key_input(VK_CONTROL, true)},
                      main),
            (std::vector<Shortcut>{last}));
}

TEST(Win32GlobalShortcuts, AHeldCombinationIsOnePress) {
  const Shortcut main{kControlShift, Key{0x100 + 8}};
  const Shortcut last{kControlShift, Key{0x100 + 9}};
  // F9 held: its key-down repeats, as a keyboard's does.
  const auto pressed = type_keys(
      {key_input(VK_CONTROL, false), key_input(VK_SHIFT, false), key_input(VK_F9, false), key_input(VK_F9, false),
       key_input(VK_F9, false), key_input(VK_F9, true), key_input(VK_SHIFT, true), key_input(VK_CONTROL, true)},
      main);
  if (test::running_on_wine() && pressed.size() > 2) {
    GTEST_SKIP() << "wine delivers a held hot key's repeats whatever MOD_NOREPEAT says";
  }
  EXPECT_EQ(pressed, (std::vector<Shortcut>{main, last}));
}

}  // namespace
}  // namespace pendulite
