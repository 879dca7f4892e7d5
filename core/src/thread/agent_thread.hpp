#pragma once
// Every thread the agent starts goes through these helpers, so that the platform can prepare it
// for its whole life: on Linux the crash reporter gives each one a signal stack of its own (a stack
// overflow leaves no stack for the handler that writes the report) and a name the report carries.
#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace pendulite {

// What the platform does when a thread starts and ends; set once, before the first thread starts.
// `enter` gives back what `leave` is handed at the end.
struct ThreadHooks {
  void* (*enter)(std::string_view name) = nullptr;
  void (*leave)(void* state) = nullptr;
};
void set_thread_hooks(ThreadHooks hooks);

// Held at the top of a thread body for as long as the thread runs. `name` lives as long as the
// program (a literal); at most 15 bytes of it show.
class ThreadScope {
public:
  explicit ThreadScope(std::string_view name);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

private:
  void* state_ = nullptr;
  void (*leave_)(void*) = nullptr;
};

// A joining thread running body(args...), or body(stop_token, args...) when it takes one.
template <class Body, class... Args>
[[nodiscard]] std::jthread start_thread(std::string_view name, Body&& body, Args&&... args) {
  return std::jthread(
      [name, body = std::forward<Body>(body)](std::stop_token stop, std::decay_t<Args>... values) mutable {
        const ThreadScope scope(name);
        if constexpr (std::is_invocable_v<std::decay_t<Body>&, std::stop_token, std::decay_t<Args>&...>) {
          std::invoke(body, std::move(stop), values...);
        } else {
          std::invoke(body, values...);
        }
      },
      std::forward<Args>(args)...);
}

// A thread nobody joins; like std::thread, throws std::system_error when none can be started.
template <class Body>
void start_detached_thread(std::string_view name, Body&& body) {
  std::thread([name, body = std::forward<Body>(body)]() mutable {
    const ThreadScope scope(name);
    std::invoke(body);
  }).detach();
}

}  // namespace pendulite
