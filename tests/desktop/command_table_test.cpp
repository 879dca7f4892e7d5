// The command table's worker pool: a burst of worker calls beyond the running limit waits its turn and
// is answered, in full; only a queue over its bound is refused.
#include "commands/command_table.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

// A worker command whose calls all wait until the test lets them go.
class HeldWorkers {
public:
  explicit HeldWorkers(CommandTable& table) {
    table.add("get_access_token", {}, CommandThread::Worker, [this](const nlohmann::json&) -> CommandResult {
      std::unique_lock<std::mutex> hold(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return released_; });
      return nlohmann::ordered_json("token");
    });
  }
  int started() {
    std::lock_guard<std::mutex> hold(mutex_);
    return started_;
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

struct Answers {
  std::mutex mutex;
  std::vector<std::expected<std::string, std::string>> received;
  std::size_t size() {
    std::lock_guard<std::mutex> hold(mutex);
    return received.size();
  }
};

void burst(const CommandTable& table, const std::shared_ptr<Answers>& answers, std::size_t calls) {
  for (std::size_t i = 0; i < calls; ++i) {
    table.dispatch("get_access_token", "{}", [answers](std::expected<std::string, std::string> result) {
      std::lock_guard<std::mutex> hold(answers->mutex);
      answers->received.push_back(std::move(result));
    });
  }
}

TEST(CommandTableWorkers, ABurstBeyondTheRunningLimitWaitsAndIsAnsweredInFull) {
  CommandTable table;
  HeldWorkers held(table);
  auto answers = std::make_shared<Answers>();
  burst(table, answers, 64);
  // The running limit is reached and nothing is refused while the rest wait.
  ASSERT_TRUE(test::wait_until([&] { return held.started() == CommandTable::kMaxWorkerTasks; }, 60s));
  EXPECT_EQ(answers->size(), 0u);
  held.release();
  ASSERT_TRUE(test::wait_until([&] { return answers->size() == 64; }, 60s)) << answers->size();
  std::lock_guard<std::mutex> hold(answers->mutex);
  for (const auto& answer : answers->received) EXPECT_EQ(answer, "\"token\"");
  EXPECT_EQ(held.started(), 64);
}

TEST(CommandTableWorkers, OnlyCallsBeyondTheQueuesBoundAreRefused) {
  CommandTable table;
  HeldWorkers held(table);
  auto answers = std::make_shared<Answers>();
  const std::size_t limit = CommandTable::kMaxWorkerTasks + CommandTable::kMaxQueuedWorkerTasks;
  burst(table, answers, limit + 2);
  ASSERT_TRUE(test::wait_until([&] { return answers->size() == 2; }, 60s));
  {
    std::lock_guard<std::mutex> hold(answers->mutex);
    for (const auto& answer : answers->received) {
      EXPECT_EQ(answer, std::unexpected(std::string("too many commands are running; try again")));
    }
  }
  held.release();
  ASSERT_TRUE(test::wait_until([&] { return answers->size() == limit + 2; }, 120s)) << answers->size();
  EXPECT_EQ(held.started(), static_cast<int>(limit));
}

}  // namespace
}  // namespace pendulite
