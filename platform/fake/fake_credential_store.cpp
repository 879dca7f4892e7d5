/*
 * Backs FakeCredentialStore: entries live in a map guarded by one mutex, and every read, write and
 * remove is first logged to calls_. Each is then checked against the failures a test registered,
 * and read and remove also fail on existing entries while the store is set locked. request_unlock
 * stores a callback that report_change later runs, as a store announcing a change would. set and
 * get let a test seed and inspect entries without logging, failures or the lock.
 */
#include "fake/fake_credential_store.hpp"

namespace pendulite {

// Callers hold mutex_. The first registered failure for the operation wins, and an empty entry
// matches every entry.
const FakeCredentialStore::Failure* FakeCredentialStore::failure_locked(Operation operation,
                                                                        std::string_view entry) const {
  for (const auto& failure : failures_) {
    if (failure.operation == operation && (failure.entry.empty() || failure.entry == entry)) return &failure;
  }
  return nullptr;
}

namespace {

std::string locked_text(std::string_view entry) {
  // The message starts with kCredentialNoAccess and names the entry.
  return std::string(kCredentialNoAccess) + "the keyring holding \"" + std::string(entry) + "\" is locked";
}

}  // namespace

std::expected<std::optional<std::string>, std::string> FakeCredentialStore::read(std::string_view entry) {
  const std::lock_guard<std::mutex> held(mutex_);
  // Logged before any failure check, so failed calls also appear in calls().
  calls_.push_back("read " + std::string(entry));
  if (const auto* failure = failure_locked(Operation::Read, entry)) return std::unexpected(failure->message);
  // Only existing entries are refused: reading a missing entry while locked still gives an empty
  // optional.
  if (locked_ && entries_.contains(entry)) return std::unexpected(locked_text(entry));
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> FakeCredentialStore::write(std::string_view entry, std::string_view secret) {
  const std::lock_guard<std::mutex> held(mutex_);
  calls_.push_back("write " + std::string(entry));
  if (const auto* failure = failure_locked(Operation::Write, entry)) return std::unexpected(failure->message);
  // Writes ignore the lock and succeed on a locked store.
  entries_.insert_or_assign(std::string(entry), std::string(secret));
  return {};
}

std::expected<bool, std::string> FakeCredentialStore::remove(std::string_view entry) {
  const std::lock_guard<std::mutex> held(mutex_);
  calls_.push_back("remove " + std::string(entry));
  if (const auto* failure = failure_locked(Operation::Remove, entry)) return std::unexpected(failure->message);
  if (locked_ && entries_.contains(entry)) return std::unexpected(locked_text(entry));
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

bool FakeCredentialStore::is_locked(std::string_view entry) {
  const std::lock_guard<std::mutex> held(mutex_);
  return locked_ && entries_.contains(entry);
}

void FakeCredentialStore::request_unlock(std::function<bool()> changed) {
  const std::lock_guard<std::mutex> held(mutex_);
  // Replaces any callback given earlier.
  changed_ = std::move(changed);
}

void FakeCredentialStore::set_locked(bool locked) {
  const std::lock_guard<std::mutex> held(mutex_);
  locked_ = locked;
}

bool FakeCredentialStore::unlock_requested() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return static_cast<bool>(changed_);
}

bool FakeCredentialStore::report_change() {
  std::function<bool()> changed;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    // The callback is copied under the lock and run without it, so it may call back into the store
    // without deadlocking on the non-recursive mutex.
    changed = changed_;
  }
  if (!changed) return false;
  // A callback that returns true stays registered for the next change. One that returns false is
  // dropped, and later calls return false.
  if (changed()) return true;
  const std::lock_guard<std::mutex> held(mutex_);
  changed_ = nullptr;
  return false;
}

void FakeCredentialStore::set(std::string_view entry, std::string secret) {
  const std::lock_guard<std::mutex> held(mutex_);
  entries_.insert_or_assign(std::string(entry), std::move(secret));
}

std::optional<std::string> FakeCredentialStore::get(std::string_view entry) const {
  const std::lock_guard<std::mutex> held(mutex_);
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeCredentialStore::size() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return entries_.size();
}

void FakeCredentialStore::fail(Operation operation, std::string_view entry, std::string message) {
  const std::lock_guard<std::mutex> held(mutex_);
  failures_.push_back({operation, std::string(entry), std::move(message)});
}

void FakeCredentialStore::stop_failing() {
  const std::lock_guard<std::mutex> held(mutex_);
  failures_.clear();
}

std::vector<std::string> FakeCredentialStore::calls() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return calls_;
}

void FakeCredentialStore::forget_calls() {
  const std::lock_guard<std::mutex> held(mutex_);
  calls_.clear();
}

}  // namespace pendulite
