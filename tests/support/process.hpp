#pragma once
// Child processes for the integration tests (the agent, X servers, a D-Bus daemon, the stand-in) and the
// one way a test waits for something another process or thread does.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite::test {

// Asks `condition` every 10 ms until it holds or `timeout` passes, and gives its last answer. The time-out
// only bounds a failing test: a passing one never waits for it.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000));

// The running children of a process with the given command name (as the kernel keeps it, 15 bytes at
// most); ended children not yet reaped are left out.
[[nodiscard]] std::vector<pid_t> children_named(pid_t parent, const std::string& name);

// Whether a process is gone or has ended and waits to be reaped (by a parent that may not be this one).
[[nodiscard]] bool has_ended(pid_t pid);

// This process's environment without the variables named in `removed`, then `added` ("NAME=value").
[[nodiscard]] std::vector<std::string> environment_with(std::initializer_list<std::string_view> removed,
                                                        const std::vector<std::string>& added = {});

struct SpawnOptions {
  // argv[0] is the program, looked up on PATH when it holds no '/'.
  std::vector<std::string> argv{};
  // This process's environment when not set.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  // Standard output and error go to these files (created or truncated) when set; "/dev/null" silences.
  std::optional<std::filesystem::path> stdout_file = std::nullopt;
  std::optional<std::filesystem::path> stderr_file = std::nullopt;
  // Standard input reads this file when set; otherwise it is this process's own.
  std::optional<std::filesystem::path> stdin_file = std::nullopt;
  // Standard output becomes a pipe read with read_line; overrides stdout_file.
  bool pipe_stdout = false;
};

// A child process. Destroying one that still runs kills it (SIGKILL) and reaps it, so a failed
// assertion leaves nothing behind.
class Process {
public:
  Process() = default;
  explicit Process(const SpawnOptions& options);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether it has not yet ended; reaps it when it has.
  [[nodiscard]] bool running();
  void signal(int number) const;
  // The exit status (128 + the signal's number when a signal ended it), or nothing when it still runs
  // after `limit`; it is then killed.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(30'000));
  // One line of the piped standard output without its line break; nothing at its end.
  std::optional<std::string> read_line();

private:
  void kill_and_reap();

  pid_t pid_ = -1;
  std::optional<int> status_;
  int stdout_fd_ = -1;
  std::string pending_;
};

}  // namespace pendulite::test
