#pragma once
// The snapshot the window reads when it starts and after every change it is told about.
#include <expected>
#include <optional>
#include <string>

#include "app_state.hpp"

namespace pendulite {

// Members keep the names they have in the JSON the window reads.
// NOLINTBEGIN(readability-identifier-naming)
struct DesktopState {
  bool signedIn = false;
  std::string serverUrl;
  std::string deviceName;
  bool capturePaused = false;
  bool privateMode = false;
  bool captureSupported = true;
  AccessibilityStatus accessibility = AccessibilityStatus::NotRequested;
  std::optional<std::string> signedOutReason;
  // While captured spans cannot be written and wait in memory: why. Nothing while the store works.
  std::optional<std::string> storeError;

  bool operator==(const DesktopState&) const = default;
};
// NOLINTEND(readability-identifier-naming)

[[nodiscard]] std::expected<DesktopState, std::string> desktop_state(AppState& state);
// Compact JSON with the members in their fixed order.
[[nodiscard]] std::string desktop_state_json(const DesktopState& snapshot);

}  // namespace pendulite
