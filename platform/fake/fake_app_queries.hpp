#pragma once
// Processes made up by a test: what each one reports, which can be opened, and whether the calling
// thread counts as COM-ready. Counts the name lookups so a test can see what was cached.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_queries.hpp"

namespace pendulite {

struct FakeProcess {
  std::optional<std::string> image_path;
  std::optional<std::string> app_user_model_id;
  std::optional<std::string> display_name;  // what the shell answers for the id
  std::optional<std::string> file_description;
};

class FakeAppQueries final : public AppQueries {
public:
  void set_process(std::uint32_t pid, FakeProcess process);
  void remove_process(std::uint32_t pid);
  // Applies to every thread unless a thread sets its own with set_shell_ready_on_this_thread.
  void set_shell_ready(bool ready) { shell_ready_ = ready; }
  static void set_shell_ready_on_this_thread(std::optional<bool> ready);

  [[nodiscard]] int opened() const { return opened_; }
  [[nodiscard]] int closed() const { return closed_; }
  [[nodiscard]] int display_name_lookups() const { return display_name_lookups_; }
  [[nodiscard]] int description_lookups() const { return description_lookups_; }

  [[nodiscard]] std::unique_ptr<AppProcess> open_process(std::uint32_t pid) const override;
  [[nodiscard]] bool shell_ready_on_this_thread() const override;

private:
  class Process;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, FakeProcess> processes_;
  std::atomic<bool> shell_ready_{true};
  mutable std::atomic<int> opened_{0};
  mutable std::atomic<int> closed_{0};
  mutable std::atomic<int> display_name_lookups_{0};
  mutable std::atomic<int> description_lookups_{0};
};

}  // namespace pendulite
