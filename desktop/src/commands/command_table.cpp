#include "commands/command_table.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "json/bounded_json.hpp"
#include "thread/agent_thread.hpp"

namespace pendulite {
namespace {

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::StringOrNull:
      return "a string or null";
    case ArgType::Object:
      return "an object";
    case ArgType::ObjectOrArray:
      return "an object or an array";
  }
  return "";
}

bool fits(ArgType type, const nlohmann::json& value) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::StringOrNull:
      return value.is_string() || value.is_null();
    case ArgType::Object:
      return value.is_object();
    case ArgType::ObjectOrArray:
      return value.is_object() || value.is_array();
  }
  return false;
}

// Results leave as JSON text; a handler that fails by throwing still answers, with a text.
std::expected<std::string, std::string> run_handler(const CommandHandler& handler, const nlohmann::json& args) {
  try {
    auto result = handler(args);
    if (!result) return std::unexpected(result.error());
    return result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("the command failed: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("the command failed"));
  }
}

}  // namespace

// Worker tasks may block for minutes (sign-in waits for the browser), so each runs on a thread of its
// own; a burst beyond the running limit (every service call of the page asks for the access token)
// waits in a queue rather than being refused.
struct CommandTable::WorkerPool : std::enable_shared_from_this<WorkerPool> {
  std::mutex mutex;
  std::deque<std::function<void()>> queued;
  int running = 0;

  // Runs `task` now or once a running one ends; `refuse` says why when neither can be.
  void submit(std::function<void()> task, const InvokeReply& refuse) {
    std::unique_lock<std::mutex> hold(mutex);
    if (running >= kMaxWorkerTasks) {
      if (queued.size() < kMaxQueuedWorkerTasks) {
        queued.push_back(std::move(task));
        return;
      }
      hold.unlock();
      refuse(std::unexpected(std::string("too many commands are running; try again")));
      return;
    }
    ++running;
    if (start(std::move(task))) return;
    --running;
    hold.unlock();
    refuse(std::unexpected(std::string("cannot start a worker for the command")));
  }

  // Runs the task, then whatever waits, on a new thread; false when no thread could be made.
  bool start(std::function<void()> task) {
    try {
      start_detached_thread("command", [pool = shared_from_this(), task = std::move(task)]() mutable {
        while (task) {
          task();
          std::lock_guard<std::mutex> hold(pool->mutex);
          if (pool->queued.empty()) {
            --pool->running;
            task = nullptr;
          } else {
            task = std::move(pool->queued.front());
            pool->queued.pop_front();
          }
        }
      });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

CommandTable::CommandTable() : workers_(std::make_shared<WorkerPool>()) {}

void CommandTable::add(std::string name, std::vector<ArgSpec> args, CommandThread thread, CommandHandler handler) {
  commands_.insert_or_assign(std::move(name), Command{std::move(args), thread, std::move(handler)});
}

bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

std::expected<void, std::string> CommandTable::check_args(std::string_view name, const Command& command,
                                                          const nlohmann::json& args) {
  if (!args.is_object()) {
    return std::unexpected("invalid args for command " + std::string(name) + ": the arguments must be an object");
  }
  for (const ArgSpec& arg : command.args) {
    const auto value = args.find(arg.name);
    if (value == args.end()) {
      return std::unexpected("invalid args for command " + std::string(name) + ": missing key `" + arg.name + "`");
    }
    if (!fits(arg.type, *value)) {
      return std::unexpected("invalid args for command " + std::string(name) + ": `" + arg.name + "` must be " +
                             type_name(arg.type));
    }
  }
  return {};
}

void CommandTable::dispatch(const std::string& name, std::string_view args_json, InvokeReply reply) const {
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(std::unexpected("unknown command: " + name));
    return;
  }
  if (!json_depth_within(args_json)) {
    reply(std::unexpected("invalid args for command " + name + ": " + json_too_deep_text()));
    return;
  }
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    reply(std::unexpected("invalid args for command " + name + ": not JSON"));
    return;
  }
  if (auto checked = check_args(name, found->second, args); !checked) {
    reply(std::unexpected(checked.error()));
    return;
  }
  if (found->second.thread == CommandThread::EventLoop) {
    reply(run_handler(found->second.handler, args));
    return;
  }
  workers_->submit(
      [handler = found->second.handler, args = std::move(args), reply] { reply(run_handler(handler, args)); }, reply);
}

}  // namespace pendulite
