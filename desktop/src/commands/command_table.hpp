#pragma once
// The commands the main window may invoke: each with its argument keys and JSON types, checked before
// its handler runs, and the thread it runs on. Handlers on the event-loop thread run to completion
// before the next window, tray or shortcut event; worker handlers run beside everything and are
// answered when done.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/main_window.hpp"

namespace pendulite {

enum class ArgType { String, Boolean, StringOrNull, Object, ObjectOrArray };

struct ArgSpec {
  std::string name;
  ArgType type;
};

enum class CommandThread { EventLoop, Worker };

// Results keep their members in the order they were written.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

struct Command {
  std::vector<ArgSpec> args;
  CommandThread thread = CommandThread::EventLoop;
  CommandHandler handler;
};

class CommandTable {
public:
  CommandTable();
  // A second command of the same name replaces the first.
  void add(std::string name, std::vector<ArgSpec> args, CommandThread thread, CommandHandler handler);
  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> names() const;

  // Checks the call and runs its handler on its thread; the reply is called exactly once. Called on
  // the event-loop thread.
  void dispatch(const std::string& name, std::string_view args_json, InvokeReply reply) const;

  // The arguments' error text, or nothing when they fit the command.
  [[nodiscard]] static std::expected<void, std::string> check_args(std::string_view name, const Command& command,
                                                                   const nlohmann::json& args);

  // How many worker handlers may run at once; further calls wait their turn, in order, up to
  // kMaxQueuedWorkerTasks of them, and only beyond that are refused.
  static constexpr int kMaxWorkerTasks = 16;
  static constexpr std::size_t kMaxQueuedWorkerTasks = 1024;

  struct WorkerPool;

private:
  std::map<std::string, Command, std::less<>> commands_;
  std::shared_ptr<WorkerPool> workers_;
};

}  // namespace pendulite
