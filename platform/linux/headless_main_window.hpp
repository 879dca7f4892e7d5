#pragma once
#include "platform/main_window.hpp"

namespace pendulite {

// Until the window process exists: there is no window to show, and events have no listener.
class HeadlessMainWindow final : public MainWindow {
public:
  bool has_main_window() override { return false; }
  void unminimize() override {}
  void show() override {}
  void hide() override {}
  void focus() override {}
  void emit(std::string_view, std::string_view) override {}
};

}  // namespace pendulite
