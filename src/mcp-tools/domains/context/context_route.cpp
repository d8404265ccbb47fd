/*
 * Decides whether a turn can be answered without the full smart fetch, and builds that answer.
 * choose_fast_route picks a reason from the turn's mode, scope and message, and run_fast_route
 * uses it to ask the fast hook. try_warm_local_repeat answers a similar follow-up from the local
 * reply cache, after one hook call for urgent lines. An empty result means the route does not
 * apply or gave no answer, and the turn is left to the caller. Both answering functions count the
 * call on the session and pass it the reply's grounding handle.
 */
#include "mcp-tools/domains/context/context_route.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "mcp-client/calls/context_smart.hpp"
#include "mcp-client/records/context_response.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/context/context_delta.hpp"
#include "mcp-tools/domains/context/context_fast_hook.hpp"
#include "mcp-tools/domains/context/context_keys.hpp"
#include "mcp-tools/domains/context/context_reply_cache.hpp"
#include "mcp-tools/domains/context/context_team.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/init/routing_context.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// Measured on the trimmed message before it is normalized; exactly 160 bytes still passes.
constexpr std::size_t kMaxLookupBytes = 160;
constexpr std::size_t kMaxLookupWords = 20;
// Reuse counts 0, 1 and 2 give a short delta reply; at 3 the full pack is sent again.
constexpr std::uint64_t kMaxDeltaReuses = 3;

// The trailing space makes the verb a whole word, so "get " does not match "getting". The two
// version phrases have none and also match when they are the entire message.
constexpr std::string_view kLookupStarts[] = {"get ",     "list ",     "show ",
                                              "check ",   "display ",  "count ",
                                              "how many ", "what version", "which version"};
// Any of these vetoes the implicit fast route, even beside a lookup word: "list docs to update"
// starts like a lookup but "update" rules it out.
constexpr std::string_view kWorkWords[] = {
    "create",        "save",         "update",       "delete",    "remove",
    "add",           "change",       "fix",          "build",     "implement",
    "debug",         "diagnose",     "investigate",  "search",    "find",
    "explain",       "compare",      "recommend",    "why",       "how does",
    "how do",        "how should",   "continue",     "resume",    "previous session",
    "last session",  "last time",    "earlier",      "what did",  "what were",
    "code",          "file",         "files",        "function",  "functions",
    "symbol",        "symbols",      "class",        "classes",   "dependency",
    "dependencies",  "architecture", "design",       "implementation"};
constexpr std::string_view kLookupWords[] = {
    "lesson",      "lessons",     "decision",     "decisions",       "doc",
    "docs",        "document",    "documents",    "task",            "tasks",
    "todo",        "todos",       "plan",         "plans",           "event",
    "events",      "snapshot",    "snapshots",    "transcript",      "transcripts",
    "media",       "skill",       "skills",       "ticket",          "tickets",
    "incident",    "incidents",   "release",      "releases",        "experiment",
    "experiments", "goal",        "goals",        "sprint",          "sprints",
    "review",      "reviews",     "risk",         "risks",           "reminder",
    "reminders",   "workspace",   "workspaces",   "project",         "projects",
    "index status", "available tools", "tool list", "auth status",   "billing status",
    "team status", "mcp version", "server version"};
constexpr std::string_view kVersionWords[] = {"mcp", "server"};

// Starts with a newline because it is appended straight to the reply text.
constexpr std::string_view kFastCheckoutWarning =
    "\n[CHECKOUT_SCOPE] Fast context did not confirm the active checkout overlay. Do not infer "
    "that uncommitted worktree changes were included. Before diagnosing current production from "
    "local source, fetch upstream and either prove every inspected path matches the "
    "deployed/upstream ref or use that exact ref in a clean checkout; never declare stale drift "
    "irrelevant without that proof.";

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool blank = c == ' ';
    // Counts the step from blank to non-blank, so runs of spaces add nothing: "a  b" is 2. Only
    // the space character separates words here.
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> starts) {
  for (std::string_view s : starts) {
    if (text.starts_with(s)) return true;
  }
  return false;
}

FastContextHookRequest hook_request(const ContextTurnState& turn) {
  return FastContextHookRequest{turn.session_id, turn.input.user_message, turn.scope.folder,
                                turn.scope.workspace_id, turn.scope.project_id};
}

std::optional<ExpectedCheckout> expected_checkout(const ContextTurnState& turn) {
  if (!turn.checkout_locator) return std::nullopt;
  return ExpectedCheckout{turn.checkout_locator->installation_id,
                          turn.checkout_locator->checkout_locator};
}

Json response_json(const client::ContextResponse& response) {
  return client::context_response_to_value(response);
}

}  // namespace

std::string_view fast_route_reason_label(FastRouteReason reason) {
  return reason == FastRouteReason::ExplicitFastMode ? "explicit_fast_mode"
                                                     : "implicit_read_only_lookup";
}

bool is_implicit_read_only_lookup(std::string_view user_message) {
  const std::string_view trimmed = types::trim_white_space(user_message);
  if (trimmed.empty() || trimmed.size() > kMaxLookupBytes) return false;
  const std::string text = normalize_route_text(trimmed);
  // The word limit applies to the normalized text, which may also have become empty.
  if (text.empty() || word_count(text) > kMaxLookupWords) return false;
  if (text == "version" || text == "help") return true;
  if (!starts_with_any(text, kLookupStarts)) return false;
  // The added spaces give the first and last word the same borders as those in the middle.
  const std::string padded = " " + text + " ";
  if (contains_any_word(kWorkWords, padded)) return false;
  if (contains_any_word(kLookupWords, padded)) return true;
  const bool version_question = text.starts_with("what version") ||
                                text.starts_with("which version");
  // Reached when no lookup word matched. "which version of mcp" passes through "mcp", while "what
  // version of python" names neither word and is refused.
  return version_question && contains_any_word(kVersionWords, padded);
}

std::optional<FastRouteReason> choose_fast_route(const ContextTurnState& turn) {
  const ContextInput& in = turn.input;
  // A given mode settles the choice alone: "pack", or "fast" after a compaction or with
  // transcripts on, returns nothing and is never tried as an implicit lookup.
  if (in.mode) {
    if (*in.mode == "fast" && !turn.post_compaction && !turn.transcript_enabled) {
      return FastRouteReason::ExplicitFastMode;
    }
    return std::nullopt;
  }
  // The implicit route was not asked for, so it demands more than the explicit one: a confirmed
  // project, both ids and no assistant message. The text is examined last, once these cheap checks
  // have passed.
  if (turn.post_compaction || !turn.scope.project_confirmed || !turn.scope.workspace_id ||
      !turn.scope.project_id || in.assistant_message || turn.transcript_enabled) {
    return std::nullopt;
  }
  if (!is_implicit_read_only_lookup(in.user_message)) return std::nullopt;
  return FastRouteReason::ImplicitReadOnlyLookup;
}

void count_context_route(FastRouteReason reason, std::string_view outcome) {
  types::increment_counter(
      "mcp_context_route_total",
      {{"route", "hook_fast"}, {"reason", fast_route_reason_label(reason)}, {"outcome", outcome}});
}

std::optional<ContextReply> run_fast_route(const ContextHandles& h, ContextTurnState& turn,
                                           FastRouteReason reason) {
  // Set before the fetch and kept on failure; try_warm_local_repeat declines a turn that carries
  // it.
  turn.fast_attempted = true;
  turn.fast_implicit = reason == FastRouteReason::ImplicitReadOnlyLookup;
  // Each run counts "attempted" first and then either "served" or "fallback".
  count_context_route(reason, "attempted");
  auto answer = fetch_fast_context_hook(h.client, hook_request(turn));
  // Comes before the result is examined, so a turn that falls back has already been counted here.
  h.sessions->count_context_call();
  if (!answer) {
    count_context_route(reason, "fallback");
    spdlog::debug("context_fast failed, falling back to context_smart (reason={}, implicit={})",
                  fast_route_reason_label(reason), turn.fast_implicit);
    return std::nullopt;
  }
  count_context_route(reason, "served");
  Json value = std::move(answer->get());
  if (auto handle = grounding_handle_from_reply(value)) h.sessions->set_grounding_handle(*handle);

  const auto fast_text = fast_context_text(value);
  std::string text =
      normalize_search_mode_hints(fast_text ? *fast_text : "Context loaded (fast mode).");
  // Judged on the hook's reply before the annotations below are added to it.
  const bool confirmed =
      fast_context_checkout_confirmed(turn.checkout_requested, expected_checkout(turn), value);
  if (!confirmed) text += kFastCheckoutWarning;

  annotate_fast_route(value, turn.fast_implicit);
  insert_resolved_scope(value, turn.scope.workspace_id, turn.scope.project_id);
  // The text warning has this flag as its structured counterpart. The object test is needed
  // because setting a key on a JSON array or string throws.
  if (!confirmed && value.is_object()) value["checkout_scope_unconfirmed"] = true;
  return ContextReply{std::move(text), std::move(value)};
}

std::optional<ContextReply> try_warm_local_repeat(const ContextHandles& h,
                                                  ContextTurnState& turn) {
  const bool pack_mode = turn.input.mode && *turn.input.mode == "pack";
  // The first context call of a session never takes this path, and neither does a turn without a
  // workspace. A missing project is allowed and is simply part of the cache key.
  if (turn.scope.snapshot.context_calls < 1 || turn.fast_attempted || !turn.scope.workspace_id ||
      pack_mode || turn.post_compaction || !turn.cache_eligible || !turn.caller_identity) {
    return std::nullopt;
  }
  const std::string& caller = *turn.caller_identity;
  const auto& workspace = turn.scope.workspace_id;
  const auto& project = turn.scope.project_id;
  auto hit = lookup_local_context_pack(caller, turn.base_request_identity, workspace, project,
                                       turn.input.user_message);
  if (!hit) return std::nullopt;
  const client::ContextResponse& cached = hit->response;
  // No smart reply is fetched on this path, so the session's handle is taken from the cached one.
  if (auto handle = client::reply_grounding_handle(cached.extra)) {
    h.sessions->set_grounding_handle(*handle);
  }

  std::optional<std::string> overlay;
  // A failed hook call is not an error here: the overlay stays empty and the turn counts as not
  // urgent.
  if (auto answer = fetch_fast_context_hook(h.client, hook_request(turn))) {
    overlay = fast_context_text(answer->get());
  }
  std::optional<std::string_view> overlay_text;
  // Only a view into overlay, which must stay alive and unchanged while it is used.
  if (overlay) overlay_text = *overlay;
  const bool urgent = has_urgent_overlay_marker(overlay_text).value_or(false);
  const std::uint64_t reuses = hit->hit_count;
  const std::uint64_t turn_number = turn.scope.snapshot.context_calls + 1;

  // An urgent overlay skips the delta even on the first reuse, because its lines are added to the
  // full text below.
  if (!urgent && reuses < kMaxDeltaReuses) {
    h.sessions->count_context_call();
    // Raises the count on the cached entry, which is what moves the next similar turn towards the
    // full pack. It does not renew the entry's age.
    note_local_pack_reuse(workspace, project, caller, turn.base_request_identity);
    std::string text = render_context_delta_reply(
        cached, turn.scope.project_confirmed,
        routing_notice_key(turn.scope.workspace_id, turn.scope.project_id, turn.scope.folder));
    Json structured = response_json(cached);
    insert_resolved_scope(structured, turn.scope.workspace_id, turn.scope.project_id);
    if (structured.is_object()) structured["delta_emit"] = true;
    spdlog::debug("context warm-cache delta emit (turn {}, delta #{}/{})", turn_number,
                  reuses + 1, kMaxDeltaReuses);
    return ContextReply{std::move(text), std::move(structured)};
  }

  h.sessions->count_context_call();
  std::string text = hit->rendered_text;
  if (urgent && overlay) {
    text += "\n[WARM_OVERLAY]";
    std::size_t start = 0;
    const std::string& lines = *overlay;
    // The <= lets the last line through without a closing newline. For "a\nb" the starts are 0 and
    // 2, then 4 exceeds the size of 3 and the loop ends; a trailing newline only yields one empty
    // line.
    while (start <= lines.size()) {
      std::size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      std::string_view line(lines.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = types::trim_white_space(line);
      // Other overlay lines are dropped, since the cached pack already forms the body of the
      // reply.
      if (line.starts_with("[FLASH]") || line.starts_with("[ACTION_REQUIRED]")) {
        text += '\n';
        text += line;
      }
      start = end + 1;
    }
  }
  spdlog::debug("context warm-cache hit (turn {}, full emit after {} deltas)", turn_number,
                reuses);
  Json structured = response_json(cached);
  insert_resolved_scope(structured, turn.scope.workspace_id, turn.scope.project_id);
  // Replaces the entry, so the reuse count starts again at 0, the 30 seconds start anew and later
  // turns are compared with this message. It has to run before text is moved into the reply.
  store_local_context_pack(workspace, project, caller, turn.base_request_identity,
                           turn.input.user_message, cached, text);
  return ContextReply{std::move(text), std::move(structured)};
}

}  // namespace qx::tools
