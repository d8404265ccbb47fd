/*
 * Picks the body out of a restore reply, lets its `restored` flag choose between the restore block
 * and the fallback, and builds the block from the source, summary and next step. The helpers
 * return references and pointers into the caller's reply, so nothing is copied until the text is
 * put together.
 */
#include "mcp-tools/domains/init/restore_render.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kNothingRestoredHint =
    "[POST_COMPACTION_RESTORE] No saved snapshot/transcript was found. Use "
    "`session(action=\"recall\", query=\"what were we doing before compaction\")`, then "
    "`memory(action=\"search_transcripts\", query=\"...\")` if recall is thin.";

// Only one level of "data" is unwrapped, whatever it holds.
const json& restore_body(const json& reply) {
  if (const json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

// A present `recommendation` that is a string decides even when it is
// blank; `next_step` is read only when it is missing or no string.
const std::string* restore_next_step(const json& body) {
  if (const std::string* recommendation = types::json_string_member(body, "recommendation")) {
    return recommendation;
  }
  return types::json_string_member(body, "next_step");
}

}  // namespace

std::optional<std::string> render_post_compaction_restore(const json& reply, bool include_hint) {
  const json& body = restore_body(reply);
  const json* restored = types::json_member(body, "restored");
  // Only a JSON true counts as restored: a missing flag, the string "true" and the number 1 all
  // take this branch.
  if (restored == nullptr || !restored->is_boolean() || !restored->get<bool>()) {
    if (include_hint) return std::string(kNothingRestoredHint);
    return std::nullopt;
  }
  const std::string* source = types::json_string_member(body, "source");
  const std::string* summary = types::json_string_member(body, "summary");
  std::string text = "[POST_COMPACTION_RESTORE]\nSource: ";
  // A source or summary that is present but empty is printed as it stands; the stock phrase
  // replaces only an absent one.
  text += source ? *source : "saved snapshots/transcripts";
  text += '\n';
  text += summary ? *summary : "Context restored.";
  if (const std::string* next = restore_next_step(body)) {
    // A blank recommendation ends here without a Next line, having already kept `next_step` from
    // being read.
    const std::string_view trimmed = types::trim_white_space(*next);
    if (!trimmed.empty()) {
      text += "\nNext: ";
      text += trimmed;
    }
  }
  return text;
}

}  // namespace qx::tools
