/*
 * Backs FakeAppQueries: a test stores made-up process descriptions by pid, and open_process hands
 * out a Process holding a copy of one. Each Process counts its own destruction and every name
 * lookup on its owner, so a test can see how many handles were opened and closed and how often
 * names were asked for. The owner must outlive every Process, since each keeps a reference to it.
 */
#include "fake/fake_app_queries.hpp"

namespace pendulite {
namespace {

// A per-thread override. Empty means the thread follows the owner's shared shell_ready_ flag.
thread_local std::optional<bool> thread_shell_ready;

}  // namespace

class FakeAppQueries::Process final : public AppProcess {
public:
  Process(const FakeAppQueries& owner, FakeProcess info) : owner_(owner), info_(std::move(info)) {}
  // closed() therefore counts destroyed handles, to be compared with opened().
  ~Process() override { ++owner_.closed_; }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] std::optional<std::string> image_path() const override { return info_.image_path; }
  [[nodiscard]] std::optional<std::string> app_user_model_id() const override { return info_.app_user_model_id; }
  [[nodiscard]] std::optional<std::string> packaged_display_name(std::string_view id) const override {
    ++owner_.display_name_lookups_;
    // A lookup is counted even when it fails. Only the id this process itself reports gets a name.
    if (!info_.app_user_model_id || *info_.app_user_model_id != id) {
      return std::nullopt;
    }
    return info_.display_name;
  }
  [[nodiscard]] std::optional<std::string> file_description(std::string_view path) const override {
    ++owner_.description_lookups_;
    if (!info_.image_path || *info_.image_path != path) {
      return std::nullopt;
    }
    return info_.file_description;
  }

private:
  const FakeAppQueries& owner_;
  FakeProcess info_;
};

void FakeAppQueries::set_process(std::uint32_t pid, FakeProcess process) {
  std::lock_guard<std::mutex> held(mutex_);
  processes_[pid] = std::move(process);
}

void FakeAppQueries::remove_process(std::uint32_t pid) {
  std::lock_guard<std::mutex> held(mutex_);
  processes_.erase(pid);
}

void FakeAppQueries::set_shell_ready_on_this_thread(std::optional<bool> ready) { thread_shell_ready = ready; }

std::unique_ptr<AppProcess> FakeAppQueries::open_process(std::uint32_t pid) const {
  std::lock_guard<std::mutex> held(mutex_);
  const auto found = processes_.find(pid);
  if (found == processes_.end()) {
    return nullptr;
  }
  ++opened_;
  // The handle holds a copy, so later set_process or remove_process calls leave handles already
  // open unchanged.
  return std::make_unique<Process>(*this, found->second);
}

// The calling thread's own setting, when present, wins over the shared flag.
bool FakeAppQueries::shell_ready_on_this_thread() const { return thread_shell_ready.value_or(shell_ready_.load()); }

}  // namespace pendulite
