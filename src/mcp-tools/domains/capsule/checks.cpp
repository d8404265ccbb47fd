/*
 * Checks and completes capsule input without sending a request or keeping state: raw optional
 * texts go in, and usable values or Validation errors come out. Most required members pass through
 * share_rule_required, which supplies the blank test and takes the message from its caller. Ids
 * bound for a path are tested in encoded form. For shares, check_token_share_audience decides
 * which audiences may have a token, and apply_share_defaults then fills gaps by audience; it
 * refuses nothing itself, so an unknown audience has to be stopped by the check.
 */
#include "mcp-tools/domains/capsule/checks.hpp"

#include <algorithm>
#include <utility>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// A token-gated share may live at most this long unless the caller accepts
// the risk explicitly.
constexpr std::int64_t kShareRuleMaxDays = 7;
// Seven days come to 604800 seconds, the unit in which the limit is added to a timestamp.
constexpr std::int64_t kShareRuleMaxSeconds = kShareRuleMaxDays * 24 * 60 * 60;

// Trimming serves the test alone: " abc " comes back with its spaces, while "   " fails just as an
// absent text does.
Result<std::string, types::ClientError> share_rule_required(const std::optional<std::string>& text,
                                                            std::string_view message) {
  auto given = non_blank_string(text);
  if (!given) return err(capsule_validation(std::string(message)));
  return std::move(*given);
}

bool share_rule_token_gated(std::string_view audience) {
  return audience == "support" || audience == "public_link" || audience == "external_agent";
}

// Caps the two expiry forms independently and only downwards: 30 days become 7, and 2 stay 2. A
// readable expires_at keeps its own spelling unless it lies beyond now plus seven days, in which
// case the limit replaces it.
void share_rule_cap_expiry(client::SablecrateShareRequest& request, const types::Timestamp& now) {
  if (request.expires_in_days) {
    request.expires_in_days = std::min(*request.expires_in_days, kShareRuleMaxDays);
  }
  if (request.expires_at) {
    auto at = types::Timestamp::parse_rfc3339(*request.expires_at);
    if (!at) return;  // the service judges a text it cannot read
    types::Timestamp limit = now;
    limit.seconds += kShareRuleMaxSeconds;
    if (at.value() > limit) request.expires_at = limit.to_rfc3339();
  }
}

}  // namespace

types::ClientError capsule_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

std::optional<std::string> non_blank_string(const std::optional<std::string>& text) {
  if (!text || types::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

Result<std::string, types::ClientError> require_capsule_id(
    const std::optional<std::string>& capsule_id) {
  return share_rule_required(capsule_id, "capsule_id is required");
}

Result<std::string, types::ClientError> require_chunk_id(
    const std::optional<std::string>& chunk_id) {
  return share_rule_required(chunk_id, "chunk_id is required");
}

// A blank text counts as given here, so it fails in the parse and yields "Invalid share_id", not
// the "required" message that a blank capsule_id gets.
Result<types::Uuid, types::ClientError> require_share_id(
    const std::optional<std::string>& share_id) {
  if (!share_id) return err(capsule_validation("share_id is required"));
  auto id = types::Uuid::parse(*share_id);
  if (!id) return err(capsule_validation("Invalid share_id"));
  return id.value();
}

// Tests presence alone. The caller must turn a blank kind into an absent one first, as
// run_capsule_graph does, because an empty string would pass here; that action also decides
// whether the kind is a known one.
Result<std::string, types::ClientError> require_graph_kind(
    const std::optional<std::string>& graph_kind) {
  if (!graph_kind) {
    return err(capsule_validation("graph is required for action=graph (explorer|knowledge|code)"));
  }
  return *graph_kind;
}

Result<std::string, types::ClientError> require_from_capsule_id(
    const std::optional<std::string>& from_capsule_id) {
  return share_rule_required(from_capsule_id, "from_capsule_id is required for action=diff");
}

Result<std::string, types::ClientError> require_to_capsule_id(
    const std::optional<std::string>& to_capsule_id) {
  return share_rule_required(to_capsule_id, "to_capsule_id is required for action=diff");
}

Result<std::string, types::ClientError> require_schedule_id(
    const std::optional<std::string>& schedule_id) {
  return share_rule_required(schedule_id, "schedule_id is required for action=schedule_delete");
}

Result<std::string, types::ClientError> require_cron(const std::optional<std::string>& cron) {
  return share_rule_required(cron,
                             "cron is required for action=schedule (e.g. \"0 14 * * 1-5\")");
}

Result<std::string, types::ClientError> require_ack_share_token(
    const std::optional<std::string>& share_token) {
  return share_rule_required(share_token, "share_token (or url) is required for action=ack");
}

Result<std::string, types::ClientError> require_graph_share_token(
    const std::optional<std::string>& share_token) {
  return share_rule_required(share_token, "share_token or url is required for action=graph");
}

// Absence is a success that holds an empty optional, so a caller has to test the inner value as
// well as the result.
Result<std::optional<types::Uuid>, types::ClientError> parse_optional_uuid_field(
    const std::optional<std::string>& text, std::string_view field) {
  if (!text) return std::optional<types::Uuid>{};
  auto id = types::Uuid::parse(*text);
  if (!id) return err(capsule_validation("Invalid " + std::string(field)));
  return std::optional<types::Uuid>{id.value()};
}

Result<std::string, types::ClientError> capsule_path_segment(std::string_view id,
                                                             std::string_view field) {
  auto segment = client::encode_path_segment(id);
  if (!segment) return err(capsule_validation("Invalid " + std::string(field)));
  return std::move(*segment);
}

Result<void, types::ClientError> check_capsule_locator(const client::CapsuleLocator& locator) {
  // The empty suffix keeps the id at the very end of the path, which is what lets the test of the
  // ending below judge the id. An id of ".." gives a path ending in "/..", while "a.." ends in
  // "/a.." and passes.
  auto path = client::capsule_locator(locator, "");
  if (!path) return err(std::move(path).error());
  // Every id is one encoded segment, the path's last: an empty, "." or ".."
  // one would name no segment, or one a server folds into the path around
  // it.
  const std::string_view p = *path;
  if (!p.ends_with("/") && !p.ends_with("/.") && !p.ends_with("/..")) return {};
  // The order matches the locator's own precedence, so the message names the member that supplied
  // the id even when several are given.
  const std::string_view field = locator.capsule_id    ? "capsule_id"
                                 : locator.share_token ? "share_token"
                                                       : "url";
  return err(capsule_validation("Invalid " + std::string(field)));
}

// An absent audience passes because apply_share_defaults turns it into external_agent, which is
// accepted here too.
Result<void, types::ClientError> check_token_share_audience(
    const std::optional<std::string>& audience) {
  if (!audience) return {};
  const std::string_view a = *audience;
  if (a == "team" || a == "bootstrap_link" || share_rule_token_gated(a)) return {};
  if (a == "self") {
    return err(capsule_validation(
        "audience=self does not mint share tokens; use authenticated capsule endpoints instead"));
  }
  return err(capsule_validation(
      "capsule token shares only support audiences: team, external_agent, public_link, support"));
}

// Fills in absent members according to the audience and keeps explicit choices, apart from the
// "read" alias and the expiry cap on token-gated shares. An audience outside the three branches
// gets no further defaults.
client::SablecrateShareRequest apply_share_defaults(client::SablecrateShareRequest request,
                                                    const types::Timestamp& now) {
  if (!request.audience) request.audience = "external_agent";
  const bool permissions_missing = !request.permissions.has_value();
  if (request.permissions == "read") request.permissions = "read_only";
  const std::string& audience = *request.audience;
  // Either form counts as an expiry, so a default number of days is not added beside a given
  // expires_at.
  const bool expiry_missing = !request.expires_in_days && !request.expires_at;

  if (audience == "team") {
    if (permissions_missing) request.permissions = "read_only";
  } else if (share_rule_token_gated(audience)) {
    if (!request.include_personal) request.include_personal = false;
    if (!request.include_code) request.include_code = "none";
    if (!request.redaction_level) request.redaction_level = "strict";
    if (!request.permissions) request.permissions = "read_only";
    // An absent allow_risky_policy counts as not accepted: a given 30 days become 7, and stay 30
    // only when the flag is true. The default of 3 days applies whatever the flag says.
    if (expiry_missing) {
      request.expires_in_days = 3;
    } else if (request.allow_risky_policy != true) {
      share_rule_cap_expiry(request, now);
    }
    // multi_use has to be settled before max_uses is looked at: an absent flag becomes false and
    // so brings a limit of 1. A given max_uses of 5 is kept even with multi_use=false, and
    // multi_use=true gets no limit here.
    if (!request.multi_use) request.multi_use = false;
    if (request.multi_use == false && !request.max_uses) request.max_uses = 1;
  } else if (audience == "bootstrap_link") {
    // The seven-day cap does not reach this audience: the default is 14 days, and a longer expiry
    // given by the caller stays as it is.
    if (expiry_missing) request.expires_in_days = 14;
    if (!request.multi_use) request.multi_use = true;
    if (permissions_missing) request.permissions = "read_only";
  }
  return request;
}

// Case and spaces count: "TXT" and " text" do not match.
bool is_text_format(const std::optional<std::string>& format) {
  if (!format) return false;
  const std::string_view f = *format;
  return f == "txt" || f == "text" || f == "plain" || f == "markdown";
}

std::optional<std::string> ascii_lowercase_copy(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return types::ascii_lowercase(*text);
}

// Trimming makes " abc " and "abc" meet on one entry, although require_capsule_id hands the id on
// with its spaces. Without a scope label, the part after the workspace reads
// ":shared:capsule:abc".
std::string capsule_warm_cache_key(const types::Uuid& workspace,
                                   const std::optional<std::string>& scope_label,
                                   std::string_view capsule_id) {
  std::string key = workspace.to_string();
  key += ':';
  key += scope_label ? std::string_view(*scope_label) : std::string_view("shared");
  key += ":capsule:";
  key += types::trim_white_space(capsule_id);
  return key;
}

}  // namespace qx::tools
