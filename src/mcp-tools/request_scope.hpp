// Fire-and-forget work that runs inside the task-local values of the request
// that started it (credential, model, overrides, session id, ...), so what it
// sends to the service is attributed to that request.
#pragma once

#include <functional>

namespace qx::tools {

// Starts `task` on the process runtime with a copy of the caller's
// task-local context and drops its handle: nobody waits for it. Without a
// runtime (a process that never started one) the task is dropped.
void spawn_in_request_scope(std::function<void()> task);

}  // namespace qx::tools
