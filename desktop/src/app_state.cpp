#include "app_state.hpp"

namespace pendulite {

const char* accessibility_status_text(AccessibilityStatus status) {
  switch (status) {
    case AccessibilityStatus::not_requested: return "not_requested";
    case AccessibilityStatus::requested: return "requested";
    case AccessibilityStatus::granted: return "granted";
    case AccessibilityStatus::denied: return "denied";
  }
  return "not_requested";
}

void set_accessibility(AppState& state, AccessibilityStatus status) {
  if (auto held = state.accessibility.lock()) **held = status;
}

}  // namespace pendulite
