#pragma once
// The commands of the main window as this agent provides them: the snapshot, capture pause and private
// mode, what was captured today, recording a span, and the account commands over sign-in and the
// token lifecycle. Commands of later parts of the agent are added to the same table beside these.
#include <functional>
#include <memory>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/main_window.hpp"
#include "platform/url_opener.hpp"
#include "sign_in.hpp"

namespace pendulite {

// What the handlers reach; everything borrowed outlives the table.
struct CommandContext {
  AppHandle& handle;
  MainWindow& window;
  UrlOpener& browser;
  Clock& clock;
  // Sets a tray item's check mark (the item's handle, checked), once the agent has a tray.
  std::function<void(int item, bool checked)> set_tray_check;
  std::function<void()> refresh_tray;
  SignInOptions sign_in;
};

// Adds the commands above to the table.
void register_desktop_commands(CommandTable& table, std::shared_ptr<const CommandContext> context);

// The text a command gets when it is called before start-up built the state.
inline constexpr const char* kStateMissingText = "the agent is still starting: its state is not ready";

}  // namespace pendulite
