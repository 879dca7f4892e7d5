// A shortcut as KDE's shortcut service (Qt's numbers) and GNOME Shell (GTK accelerators) name it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "linux/keysyms.hpp"
#include "linux/kglobalaccel_shortcuts.hpp"

// Last: its macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace pendulite {
namespace {

TEST(ShortcutNames, EachKeyHasItsQtNumberAndItsAcceleratorName) {
  struct Case {
    Shortcut shortcut;
    std::optional<std::int32_t> qt;
    std::string accelerator;
  };
  const auto f = [](std::uint32_t n) { return Key{static_cast<std::uint32_t>(Key::F1) + n - 1}; };
  const Case cases[] = {
      {{modifier::kControl | modifier::kAlt, Key{'T'}}, 0x0C000054, "<Control><Alt>t"},
      {{modifier::kShift | modifier::kSuper, Key{'1'}}, 0x12000031, "<Shift><Super>1"},
      {{modifier::kControl, Key::Space}, 0x04000020, "<Control>space"},
      {{modifier::kControl, f(12)}, 0x04000000 | 0x0100003B, "<Control>F12"},
      {{modifier::kAlt, Key::PageDown}, 0x08000000 | 0x01000017, "<Alt>Next"},
      {{modifier::kControl, Key::PrintScreen}, 0x04000000 | 0x01000009, "<Control>Print"},
      {{modifier::kControl, Key{','}}, 0x0400002C, "<Control>comma"},
      {{modifier::kControl, Key{0x7F}}, std::nullopt, ""},  // no such key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(qt_key_code(c.shortcut), c.qt);
    EXPECT_EQ(accelerator_of(c.shortcut), c.accelerator);
  }
}

TEST(ShortcutNames, EachKeysymIsNamedAsXlibNamesIt) {
  int named = 0;
  for (std::uint32_t code = 0; code < 0x300; ++code) {
    const std::uint32_t keysym = keysym_of(Key{code});
    if (keysym == 0) continue;
    SCOPED_TRACE(code);
    const char* xlib = XKeysymToString(keysym);
    ASSERT_NE(xlib, nullptr);
    EXPECT_EQ(keysym_name(keysym), xlib);
    ++named;
  }
  // Printable ASCII (an upper-case letter gives its lower-case keysym), F1-F24 and the fifteen named keys.
  EXPECT_EQ(named, 95 + 24 + 15);
}

}  // namespace
}  // namespace pendulite
