// One call of the `async_job` tool: the handles its object keeps, the
// routing of a job id to the provider that owns it, the reply given when
// that provider is missing, and the action entry points.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/domains/async_job/input.hpp"
#include "mcp-tools/domains/async_job/providers.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

// The layers are never null (the tool's maker puts disabled ones in place);
// the session manager may be, and then no session workspace is known.
struct AsyncJobToolHandles {
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  std::shared_ptr<session::SessionManager> sessions;
};

types::ClientError job_validation(std::string message);

// Which layer's provider a job id belongs to: a UUID to the acceleration
// layer's while it has one, any other id to the product layer's while that
// one exists.
enum class JobOwner : std::uint8_t { Acceleration, Product };
JobOwner route_job_id(const AsyncJobToolHandles& handles, std::string_view job_id);

// What stands in when the provider a call needs is missing; a normal reply.
types::ToolResult jobs_disabled_reply(const AsyncJobToolHandles& handles);

// How a serving provider shows in the replies: the stage word (also the
// origin), the text prefix, and whether its replies carry the marker.
struct JobReplyStyle {
  std::string_view stage;
  std::string_view prefix;
  bool marked;
};
inline constexpr JobReplyStyle ACCELERATION_JOB_STYLE{"acceleration_jobs", "[ACCELERATION_JOB]",
                                                      true};
inline constexpr JobReplyStyle PRODUCT_JOB_STYLE{"async_jobs", "[JOB]", false};

// {"stages_used": [stage], "available": true}.
nlohmann::json job_reply_base(const JobReplyStyle& style);
// The base plus "error", the provider error's display text.
nlohmann::json job_error_reply_value(const JobReplyStyle& style, const std::string& shown);
// "+00:00", fraction digits only as many as needed.
std::string job_time_text(const types::Timestamp& t);

ToolOutcome submit_job_action(const AsyncJobToolHandles& handles, const VexalJobInput& input,
                              JobKind kind);
ToolOutcome poll_job_action(const AsyncJobToolHandles& handles, const VexalJobInput& input);
ToolOutcome job_result_action(const AsyncJobToolHandles& handles, const VexalJobInput& input);

}  // namespace qx::tools
