/*
 * Spawns child processes for tests and inspects other processes through /proc. Process builds argv
 * and environment arrays, points the child's standard streams at files or a pipe through
 * posix_spawn file actions, and keeps the pid, a cached exit status and the read end of an
 * optional stdout pipe. running, wait_exit and kill_and_reap all reap through waitpid and store
 * the decoded status once, so later calls see the ended state without waiting again. read_line
 * keeps unread bytes in pending_ between calls.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Declared here because the standard headers need not declare it; environment_with copies the
// current environment from it.
extern char** environ;

namespace pendulite::test {
namespace {

// A normal exit gives its code, and a signal gives 128 plus its number, so a child ended by
// SIGKILL (9) reports 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The command name, state and parent a process's /proc stat gives; none when it cannot be read.
struct ProcessStat {
  std::string name;
  std::string state;
  pid_t parent = 0;
};

std::optional<ProcessStat> read_stat(const std::filesystem::path& folder) {
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name sits in parentheses and may hold any byte, parentheses too: it ends at the last one.
  const auto open = line.find('('), close = line.rfind(')');
  // A ')' before the first '(' means the line cannot be split, so the whole record is refused.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat out;
  out.name = line.substr(open + 1, close - open - 1);
  // After the name come the state letter and then the parent pid, separated by spaces.
  std::istringstream rest(line.substr(close + 1));
  if (!(rest >> out.state >> out.parent)) return std::nullopt;
  return out;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts, and a zero timeout still asks once.
  return condition();
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  // The error_code form keeps an unreadable /proc from throwing; the loop then sees no entries and
  // returns an empty list.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid_text = entry.path().filename();
    // Only numeric entries are processes; names such as "self" are skipped.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_stat(entry.path());
    // The kernel keeps at most 15 bytes of a name, so the wanted name is cut the same way before
    // comparing; a zombie child (state Z) is left out.
    if (stat && stat->parent == parent && stat->name == name.substr(0, 15) && stat->state != "Z") {
      found.push_back(std::stoi(pid_text));
    }
  }
  return found;
}

bool has_ended(pid_t pid) {
  // An unset pid (-1) or zero never names one process, so it counts as ended.
  if (pid <= 0) return true;
  const auto stat = read_stat("/proc/" + std::to_string(pid));
  // No readable stat means the process is gone; Z is ended but not reaped, X is dying.
  return !stat || stat->state == "Z" || stat->state == "X";
}

std::vector<std::string> environment_with(std::initializer_list<std::string_view> removed,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> out;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    bool drop = false;
    for (std::string_view name : removed) {
      // Only the whole name followed by '=' matches: removing "PATH" drops "PATH=/bin" but keeps
      // "PATHS=x" and a bare "PATH".
      drop |= text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
    }
    if (!drop) out.emplace_back(text);
  }
  // Added entries are appended after the kept ones without any check for duplicate names.
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

Process::Process(const SpawnOptions& options) {
  // Everything is built before the spawn: the child of a threaded process may only exec.
  std::vector<std::string> argv_text = options.argv;
  std::vector<char*> argv;
  // The char* arrays point into argv_text and env_text, which stay alive until the constructor
  // returns, past the spawn.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.environment ? *options.environment : environment_with({});
  std::vector<char*> env;
  for (auto& variable : env_text) env.push_back(variable.data());
  env.push_back(nullptr);
  // An empty argv leaves pid_ at -1, so started() is false and signal, wait_exit and kill_and_reap
  // do nothing.
  if (argv_text.empty()) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out[2] = {-1, -1};
  // The pipe is close-on-exec, so the child keeps only the copy dup'd onto stdout; if pipe2 fails,
  // stdout_file is used instead when set.
  if (options.pipe_stdout && pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else if (options.stdout_file) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.stdin_file) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_file->c_str(), O_RDONLY, 0);
  }
  if (options.stderr_file) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read_line sees end of file once the child has closed
  // its stdout.
  if (out[1] >= 0) close(out[1]);
  if (spawned != 0) {
    if (out[0] >= 0) close(out[0]);
    return;
  }
  pid_ = pid;
  stdout_fd_ = out[0];
}

Process::~Process() {
  // A child that still runs is killed and reaped, so neither it nor a zombie outlives the test.
  kill_and_reap();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      pending_(std::move(other.pending_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The current child is ended first, since the moved-in one takes its place and nothing else
    // would reap it.
    kill_and_reap();
    if (stdout_fd_ >= 0) close(stdout_fd_);
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs; any result other than its pid leaves it counted as
  // running.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // The status is cached because a child can be reaped only once.
  status_ = decode_status(status);
  return false;
}

void Process::signal(int number) const {
  // Only a started, unreaped child is signalled, so a pid the system may reuse after reaping is
  // never hit.
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  // Polls running() every 10 ms through wait_until; running() reaps the child once it has ended.
  if (!wait_until([this] { return !running(); }, limit)) {
    // On timeout the child is killed and reaped, so it still leaves no zombie, but the caller gets
    // nothing.
    kill_and_reap();
    return std::nullopt;
  }
  return status_;
}

std::optional<std::string> Process::read_line() {
  for (;;) {
    // A complete line left over from an earlier read is returned before anything more is read.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    char chunk[256];
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    // End of file or a read error ends the output; a trailing partial line without '\n' stays in
    // pending_ and is never returned.
    if (got <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

void Process::kill_and_reap() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waits without WNOHANG; SIGKILL cannot be caught or ignored.
    if (waitpid(pid_, &status, 0) == pid_) status_ = decode_status(status);
  }
}

}  // namespace pendulite::test
