#include "mcp-tools/request_scope.hpp"

#include "mcp-types/runtime.hpp"

namespace qx::tools {

void spawn_in_request_scope(std::function<void()> task) {
  auto* runtime = types::Runtime::current();
  if (runtime == nullptr) return;
  // The runtime copies the current context into the task.
  runtime->spawn(std::move(task)).detach();
}

}  // namespace qx::tools
