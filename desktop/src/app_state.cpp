#include "app_state.hpp"

namespace pendulite {

const char* accessibility_status_text(AccessibilityStatus status) {
  switch (status) {
    case AccessibilityStatus::NotRequested:
      return "not_requested";
    case AccessibilityStatus::Requested:
      return "requested";
    case AccessibilityStatus::Granted:
      return "granted";
    case AccessibilityStatus::Denied:
      return "denied";
  }
  return "not_requested";
}

void set_accessibility(AppState& state, AccessibilityStatus status) {
  if (auto held = state.accessibility.lock()) **held = status;
}

}  // namespace pendulite
