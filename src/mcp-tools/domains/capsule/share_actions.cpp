#include "mcp-tools/domains/capsule/share_actions.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/text_share.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json_value.hpp"

namespace qx::tools {

using types::ClientError;

client::SablecrateShareRequest share_request_from_input(const CapsuleInput& input) {
  client::SablecrateShareRequest request;
  request.name = input.name;
  request.audience = input.audience;
  request.include_personal = input.include_personal;
  request.include_code = input.include_code;
  request.redaction_level = input.redaction_level;
  request.permissions = input.permissions;
  request.expires_in_days = input.expires_in_days;
  request.multi_use = input.multi_use;
  request.max_uses = input.max_uses;
  request.allow_risky_policy = input.allow_risky_policy;
  request.auto_install_skill = input.auto_install_skill;
  request.require_unlock_key = input.require_unlock_key;
  request.unlock_destinations = input.unlock_destinations;
  return request;
}

ToolOutcome run_capsule_share(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto capsule_id = require_capsule_id(input.capsule_id);
  if (!capsule_id) return qx::err(std::move(capsule_id).error());
  if (auto refused = check_token_share_audience(input.audience); !refused) {
    return qx::err(std::move(refused).error());
  }
  auto segment = capsule_path_segment(*capsule_id, "capsule_id");
  if (!segment) return qx::err(std::move(segment).error());
  const client::SablecrateShareRequest request =
      apply_share_defaults(share_request_from_input(input), call.now());
  auto share = client::client_create_capsule_share(call.client, *capsule_id, request);
  if (!share) return qx::err(std::move(share).error());
  std::string text = render_share_result(*capsule_id, *share);
  return tool_result_from_text_and_json(std::move(text), client::sablecrate_share_to_value(*share));
}

}  // namespace qx::tools
