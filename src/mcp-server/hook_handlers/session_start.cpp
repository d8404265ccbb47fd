/*
 * Builds the text an agent gets at session start and carries out the side work due at that moment.
 * The handler takes the session id, trigger and folder from the payload, prunes old prompt state,
 * marks the folder, and then lets two service requests run on their own threads while the
 * dirty-file drain runs on the calling thread. Both threads are joined before their results are
 * read. The text builder then joins fixed blocks with those results in a set order, and strips the
 * tool prefix last for clients that use bare names.
 */
#include "mcp-server/hook_handlers/session_start.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/dirty_drain.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/session_sections.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

// 360 minutes is 6 hours.
constexpr std::int64_t kSessionStartPruneMinutes = 360;

constexpr std::string_view kBanner = "\u2B21 Quorvelantrix \u2014 Smart Context & Memory\n\n";

// The four index texts begin and end with a newline. The builder also adds one before them, so a
// blank line separates them from the teaching, and the block that follows supplies its own leading
// newline.
constexpr std::string_view kIndexReady =
    "\n\u2713 Project index is ready \u2014 search works now and freshens automatically as you "
    "edit.\n";
constexpr std::string_view kIndexStale =
    "\n\u2713 Search works now and freshens automatically as you edit. (Full index is older than "
    "7 days; an auto-refresh starts on the first init() call.)\n";
constexpr std::string_view kIndexInProgress =
    "\n\u2139 Project indexing is in progress; keyword search works now and semantic search "
    "comes online after the first committed generation. Use Quorvelantrix search (not "
    "Explore/Grep) and retry as it fills in; do not fall back to local tools while it is "
    "building.\n"
    "Run `mcp__quorvelantrix__project(action=\"index_status\")` to monitor progress.\n";
constexpr std::string_view kIndexNotFound =
    "\n\u2139 Project index not found yet \u2014 use Quorvelantrix search first (not "
    "Explore/Grep) to find code as it builds; fall back to local tools only if search itself "
    "returns nothing.\n"
    "Keep hosted MCP configured, re-establish the intended checkout with "
    "`mcp__quorvelantrix__init(folder_path=\"<folder>\")`, then run "
    "`mcp__quorvelantrix__project(action=\"index\")`; the exact-checkout sync bridge supplies "
    "local bytes. Verify with `mcp__quorvelantrix__project(action=\"index_status\")`.\n";

// Ends without a newline because the next block, kPastSessions, opens with two.
constexpr std::string_view kNoSavedContext =
    "\nNo saved context found yet. Follow the versioned workflow above: initialize once, then "
    "ground this turn with `mcp__quorvelantrix__context(user_message=\"starting new "
    "session\")`.";

constexpr std::string_view kPastSessions =
    "\n\n\U0001F4DC Past sessions are indexed (transcripts + snapshots at turning points). "
    "Continuing prior work?\n"
    "1. `mcp__quorvelantrix__session(action=\"recall\", query=\"...\")` \u2014 ranked fusion "
    "across transcripts/snapshots/docs/decisions.\n"
    "2. If `recall` is thin: `mcp__quorvelantrix__memory(action=\"search_transcripts\", "
    "query=\"...\")` for full-text, or `mcp__quorvelantrix__memory(action=\"list_events\", "
    "event_type=\"session_snapshot\")` for turning-point bookmarks.\n"
    "3. End of this session: save a snapshot so the next one picks up \u2014 "
    "`mcp__quorvelantrix__session(action=\"capture\", event_type=\"session_snapshot\", "
    "title=\"...\", content=\"...\")`.";

constexpr std::string_view kOtherTools =
    "\n\n\U0001F9E0 Not every answer lives in code. When you need decisions, docs, lessons, "
    "preferences, plans, tasks, or skills, use the matching Quorvelantrix tool:\n"
    "- decisions \u2192 `mcp__quorvelantrix__memory(action=\"decisions\", query=\"...\", "
    "workspace_id=\"<current_workspace_id>\", project_id=\"<current_project_id>\")` when ids "
    "are available\n"
    "- docs/specs \u2192 `mcp__quorvelantrix__memory(action=\"list_docs\")` + "
    "`get_doc(doc_id=\"...\")`\n"
    "- lessons \u2192 `mcp__quorvelantrix__session(action=\"get_lessons\", query=\"...\")`\n"
    "- tasks/todos/plans \u2192 `memory(action=\"list_tasks\"|\"list_todos\")`, "
    "`session(action=\"list_plans\")`\n"
    "- skills \u2192 `mcp__quorvelantrix__skill(action=\"list\")` + `skill(action=\"run\", "
    "name=\"...\")`\n"
    "- unsure \u2192 `mcp__quorvelantrix__memory(action=\"search\", query=\"...\")` (hybrid "
    "memory + docs).";

std::string_view index_status_text(IndexStatus status) {
  switch (status) {
    case IndexStatus::Ready:
      return kIndexReady;
    case IndexStatus::Stale:
      return kIndexStale;
    case IndexStatus::InProgress:
      return kIndexInProgress;
    case IndexStatus::NotFound:
      // Shares the return below the switch, so a value outside the enumerators also yields the
      // not-found text. Without a `default`, compilers can warn when a new enumerator is not
      // handled.
      break;
  }
  return kIndexNotFound;
}

// Copies the stretches between matches in one pass and never rescans the joined result: removing
// "ab" from "aabb" leaves "ab". `what` must not be empty, since an empty match would not move
// `from` forward and the loop would not end.
void remove_every(std::string& text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    from = at + what.size();
  }
  // `from` may equal the size when a match ends the text; appending from there is valid and adds
  // nothing.
  out.append(text, from);
  text = std::move(out);
}

// The fallback replaces only a member that was not found as a string; an empty string in the
// payload is returned as it is.
std::string session_payload_text(const nlohmann::json& payload, std::string_view name,
                                 std::string_view fallback) {
  const std::string* value = types::json_string_member(payload, name);
  return value != nullptr ? *value : std::string(fallback);
}

}  // namespace

std::string session_start_text(bool bare_names, IndexStatus status,
                               const std::optional<std::string>& restore_block,
                               const std::optional<std::string>& context_sections) {
  // Any agent but Claude Code sees our tools under their bare names.
  const auto teaching = types::workflow_teaching_text(
      bare_names ? types::ClientKind::Cursor : types::ClientKind::Claude,
      types::TeachingDelivery::hook_reminder);
  std::string text(kBanner);
  text += teaching.rendered_guidance;
  text += '\n';
  text += index_status_text(status);
  if (restore_block) text += "\n" + *restore_block;
  // The two optional blocks differ when absent: a missing restore block adds nothing, while
  // missing context sections are replaced by the hint to initialize.
  if (context_sections) {
    text += "\n" + *context_sections;
  } else {
    text += kNoSavedContext;
  }
  text += kPastSessions;
  text += kOtherTools;
  // Must come after all appends, because the blocks from the service and the fixed blocks can
  // carry the prefix too. `mcp__quorvelantrix__init(...)` becomes `init(...)`.
  if (bare_names) remove_every(text, types::CLAUDE_TOOL_PREFIX);
  return text;
}

Result<void, std::string> handle_session_start(const SessionStartDrain& drain) {
  if (!hook_switch_on("QUORVELANTRIX_SESSION_INIT_ENABLED")) return emit_empty_hook_output();

  const types::JsonValue payload_box = read_hook_payload();

  const nlohmann::json& payload = *payload_box;
  const std::string session_id = session_payload_text(payload, "session_id", "");
  const std::string trigger = session_payload_text(payload, "trigger", "startup");
  // The process's current folder is used only when `cwd` is not a string member; an empty `cwd`
  // stays empty.
  const std::string folder = types::json_string_member(payload, "cwd") != nullptr
                                 ? session_payload_text(payload, "cwd", "")
                                 : current_folder_text().value_or("");

  prune_prompt_state(kSessionStartPruneMinutes);
  // Trimming only decides whether the folder is blank; the mark is made under the untrimmed text.
  if (!types::trim_white_space(folder).empty()) require_prompt_init(folder);

  const SessionStartConfig config = resolve_session_start_config(folder);
  const IndexStatus status = local_index_status(folder);

  // Declared outside the block so that they outlive the threads that write them. The end of the
  // block joins both threads, which is why they can be read afterwards without a lock.
  std::optional<std::string> restore_block;
  std::optional<std::string> context_sections;
  {
    // The two requests wait beside the drain, so the whole wait is the
    // drain's deadline rather than the sum of the three.
    std::jthread restore_request;
    std::jthread context_request;
    // Without a key neither thread is started, both results stay empty, and the answer still
    // carries its local parts.
    if (!config.api_key.empty()) {
      // Each thread writes only its own result. What they share, such as `config` and
      // `session_id`, is filled in before they start and only read while they run.
      restore_request =
          std::jthread([&] { restore_block = restore_session_block(config, session_id, trigger); });
      context_request = std::jthread([&] { context_sections = session_context_sections(config); });
    }
    // An empty function is allowed and skips the drain.
    if (drain) drain(kSessionStartDrainDeadline);
  }

  // Claude Code names our tools with their prefix even though its payload
  // has the Cursor shape.
  const bool bare_names = is_cursor_payload(payload);
  return emit_hook_additional_context(
      payload, session_start_text(bare_names, status, restore_block, context_sections));
}

Result<void, std::string> handle_session_start() {
  return handle_session_start(
      [](std::chrono::nanoseconds limit) { drain_dirty_files_with_deadline(limit); });
}

}  // namespace qx::server::hooks
