// The hook runner: one short-lived process per agent event.
#pragma once

#include <string>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// What the invocation's environment says about the event.
struct HookInvocation {
  std::string name;        // as typed after `hook`
  std::string event_name;  // HOOK_EVENT_NAME
  bool managed = false;    // QUORVELANTRIX_MANAGED_HOOK_INVOCATION
  std::string args;        // QUORVELANTRIX_HOOK_ARGS, joined by 0x1F
};

HookInvocation read_hook_invocation(const std::string& name);

// Runs the hook named `name`; an error is printed after "Hook error: ".
Result<void, std::string> run_hook(const std::string& name);

}  // namespace qx::server::hooks
