#include "mcp-server/hook_handlers/pre_tool_index.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/dirty_drain.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

constexpr std::uint32_t kIndexWaitDefault = 20;
constexpr std::uint32_t kIndexWaitLeast = 15;

}  // namespace

std::uint32_t index_wait_seconds() {
  const auto value = hook_text_variable("QUORVELANTRIX_INDEX_WAIT_SECONDS");
  return index_wait_seconds_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::uint32_t index_wait_seconds_from(std::optional<std::string_view> value) {
  if (!value) return kIndexWaitDefault;
  std::string_view digits = types::trim_white_space(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kIndexWaitDefault;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars takes no sign, so only a run of digits gets through.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kIndexWaitDefault;
  if (n < kIndexWaitLeast + 1) return kIndexWaitLeast;
  if (n >= kIndexWaitDefault) return kIndexWaitDefault;
  return static_cast<std::uint32_t>(n);
}

std::string stale_index_guidance_text(EditorHookDialect dialect, std::string_view search_call,
                                      std::string_view tool_name) {
  std::string text =
      "Project index exists and remains usable even if it may be older than local edits. Use ";
  text.append(search_call).append(" before broad ").append(tool_name);
  text.append(". Use targeted local ").append(tool_name);
  text.append(
      " only after search misses a recently edited or newly created file. Refresh in background "
      "with ");
  text.append(own_tool_name(dialect, "project"));
  text.append("(action=\"index\") when accuracy matters.");
  return text;
}

void drain_before_own_search(const PreToolUseCall& call) {
  if (!call.own || (call.normalised_name != "context" && call.normalised_name != "search")) return;
  const std::string_view folder = types::trim_white_space(call.folder);
  if (folder.empty()) return;
  DrainContext context;
  context.cut.deadline = types::Deadline::after(kOwnSearchDrainLimit);
  drain_dirty_files(DrainRequest{std::string(folder), true}, context);
}

HookVerdict index_warming_wait(const PreToolUseCall& call) {
  const std::uint32_t seconds = index_wait_seconds();
  if (!is_broad_discovery_call(call.lower_name, *call.tool_input)) return HookVerdict::allow();
  const bool was_open = prompt_index_wait_remaining(call.folder).has_value();
  start_prompt_index_wait(call.folder, seconds);
  const auto remaining = prompt_index_wait_remaining(call.folder);
  const std::string search = types::build_search_call_suggestion(
      call.dialect != EditorHookDialect::claude, types::SuggestedSearchMode::Hybrid, "");
  if (remaining && was_open) {
    return HookVerdict::context("Project index is still warming up (~" +
                                std::to_string(*remaining) + "s). Run " + search +
                                " first — it returns committed results now and fills in as "
                                "indexing completes. Use local discovery only if search itself "
                                "returns nothing.");
  }
  if (remaining) {
    return HookVerdict::deny("Project index is warming up (~" + std::to_string(*remaining) +
                             "s). Use " + search +
                             " — it returns committed results now and fills in as indexing "
                             "completes. Use local discovery only if search itself returns "
                             "nothing.");
  }
  return HookVerdict::context("Indexing is still catching up (~" + std::to_string(seconds) +
                              "s elapsed). Prefer Quorvelantrix search; use local discovery only "
                              "if search itself returns nothing — don't skip Quorvelantrix.");
}

}  // namespace qx::server::hooks
