/*
 * Keeps the last line said about each topic under one mutex, so a repeated line stays silent until
 * its text changes or the topic is forgotten.
 */
#include "sync/said_once.hpp"

namespace pendulite {

bool SaidOnce::first_time(std::string_view topic, std::string_view line) {
  const std::lock_guard<std::mutex> held(mutex_);
  const auto it = said_.find(topic);
  if (it != said_.end()) {
    // An unchanged line stays silent and is not stored again.
    if (it->second == line) return false;
    it->second = line;
    return true;
  }
  said_.emplace(std::string(topic), std::string(line));
  return true;
}

void SaidOnce::forget(std::string_view topic) {
  const std::lock_guard<std::mutex> held(mutex_);
  if (const auto it = said_.find(topic); it != said_.end()) said_.erase(it);
}

}  // namespace pendulite
