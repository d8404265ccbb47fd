// The memory tool's seven event actions: create_event, get_event,
// update_event, delete_event, distill_event, list_events, import_batch.
// Input checks refuse before any request; reads of one event list the
// workspace's events first (100, the type as a filter) so that a title can
// stand in for the id.
#pragma once

#include <memory>
#include <string_view>

#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;
struct MemoryCall;

struct EventActionServices {
  ScopeServices scope;  // the client and the caller's session
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  // The scoped-write wrapper's resolver; the real one when null.
  const ScopeRecoveryOps* recovery = nullptr;
};

inline constexpr std::string_view EVENT_NOT_FOUND_REASON = "not_found";

// One event action by its lower-cased name; a name that is none of the
// seven fails with Validation. `is_personal` is the input's, else the
// session's default.
Result<types::ToolResult, types::ClientError> run_event_action(std::string_view action,
                                                               const MemoryInput& input,
                                                               bool is_personal,
                                                               const EventActionServices& services);

// The dispatcher's entry: the call's input and handles handed to
// run_event_action.
Result<types::ToolResult, types::ClientError> run_memory_event_action(const MemoryCall& call);

}  // namespace qx::tools
