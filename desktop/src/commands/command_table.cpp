#include "commands/command_table.hpp"

#include <exception>
#include <thread>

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
  if (running_workers_->fetch_add(1) >= kMaxWorkerTasks) {
    running_workers_->fetch_sub(1);
    reply(std::unexpected("too many commands are running; try again"));
    return;
  }
  // Worker tasks may block for minutes (sign-in waits for the browser); each has a thread of its own.
  try {
    std::thread([handler = found->second.handler, args = std::move(args), reply, running = running_workers_] {
      reply(run_handler(handler, args));
      running->fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    running_workers_->fetch_sub(1);
    reply(std::unexpected(std::string("cannot start a worker for the command")));
  }
}

}  // namespace pendulite
