#pragma once
// The upload driver of the tick loop: gathers the account, the token and the back-off state, and
// makes at most one attempt.
#include <optional>

#include "sync/service_context.hpp"
#include "upload/upload.hpp"

namespace pendulite {

// Nothing when no attempt could be made (signed out, no token, a poisoned lock). The tick loop
// drops the outcome: a 401 neither refreshes the token nor signs out.
std::optional<UploadOutcome> upload_tick(const ServiceContext& context);

}  // namespace pendulite
