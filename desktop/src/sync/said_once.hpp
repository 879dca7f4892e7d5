#pragma once
// Lines about a condition that the periodic work meets again and again (an answer the agent cannot
// read, a redirect it will not follow) are said when the condition starts or its text changes, not
// on every pass.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pendulite {

class SaidOnce {
public:
  // True when `line` is not what was last said about `topic`; it then counts as said.
  [[nodiscard]] bool first_time(std::string_view topic, std::string_view line);
  // The condition behind `topic` is over: its next line is said again, even if it is the same.
  void forget(std::string_view topic);

private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> said_;
};

}  // namespace pendulite
