/*
 * Answers in place of a hook's handler when the editor behind the run is marked as uninstalled,
 * and otherwise supplies readers of payloads, replies, timestamps and git's lines that the
 * handlers call on their own. The uninstall check goes from the installation state to the payload
 * and reads standard input only when a mark is found, then hands it back for the handler that may
 * still run. Telling editors apart rests on which members a payload has, so the member list given
 * to the parser and the tests made on its result must change together. The readers mostly give an
 * empty value for members that are missing or of another type, which lets callers fall through to
 * their next source.
 */
#include "mcp-server/hook_handlers/common.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/key_marks.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/key_check/secret_content.hpp"

namespace qx::server::hooks {

namespace {

// Only the first entry counts: an empty array or a first entry that is not a string gives nothing,
// even when a later entry is a string, and the caller moves on to its next source.
std::optional<std::string> first_root(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* roots = types::json_member(payload, key);
  if (roots == nullptr || !roots->is_array() || roots->empty() || !roots->front().is_string()) {
    return std::nullopt;
  }
  return roots->front().get<std::string>();
}

// The pointer leads into `reply`, so it holds only as long as the reply does; response_record_id
// copies the text at once.
const std::string* nested_id(const nlohmann::json& reply, std::string_view member) {
  const nlohmann::json* inner = types::json_member(reply, member);
  return inner != nullptr ? types::json_string_member(*inner, "id") : nullptr;
}

// No line feed here, because parse_pre_push_updates has already split at it; the carriage return
// is included so that a line ending in CR LF does not keep the CR in its last token.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

using types::ClientKind;

// The editors that run hooks of ours, each its own dialect but for the
// Cline-like pair, which run the same wrappers.
constexpr ClientKind kHookEditors[] = {ClientKind::Claude, ClientKind::Cursor, ClientKind::Windsurf,
                                       ClientKind::Cline, ClientKind::Roo};

// The members that tell the editors' payloads apart; nothing else of a
// payload is built to tell them.
constexpr std::string_view kEditorKeys[] = {
    "hook_event_name", "hookEventName",   "agent_action_name", "tool_info",      "mcp_tool_name",
    "trajectory_id",   "hookName",        "toolName",          "workspaceRoots", "clineVersion",
    "cursor_version",  "conversation_id", "tool_name"};

// The underscore is part of the test: "pre_run_command" matches, while "PreToolUse" and
// "pre-tool-use" do not.
bool names_windsurf_event(const nlohmann::json& payload) {
  for (std::string_view key : {"hook_event_name", "hookEventName", "agent_action_name"}) {
    const std::string* event = types::json_string_member(payload, key);
    // Windsurf's events alone are written in snake case.
    if (event != nullptr && (event->starts_with("pre_") || event->starts_with("post_"))) {
      return true;
    }
  }
  return false;
}

// The editors a payload may come from: one, the Cline-like pair, or none
// where it names no editor.
std::vector<ClientKind> payload_editors(const nlohmann::json& payload) {
  // The empty object that stands in for an unparsable payload ends here too, and the caller then
  // takes the payload for any of the hook editors.
  if (!payload.is_object() || payload.empty()) return {};
  // The order of the tests decides where members overlap: a payload with both `tool_info` and
  // `tool_name` is Windsurf's, and one with `conversation_id` and `tool_name` is Cursor's, since
  // `tool_name` alone is the weakest sign and comes last. A member tested here must also stand in
  // kEditorKeys, or the parse drops it and the test cannot match.
  if (names_windsurf_event(payload) || payload.contains("agent_action_name") ||
      payload.contains("tool_info") || payload.contains("mcp_tool_name") ||
      payload.contains("trajectory_id")) {
    return {ClientKind::Windsurf};
  }
  if (payload.contains("hookName") || payload.contains("toolName") ||
      payload.contains("workspaceRoots") || payload.contains("clineVersion")) {
    // Nothing in the payload separates these two, so both are given and the caller weighs the
    // state of each.
    return {ClientKind::Cline, ClientKind::Roo};
  }
  if (is_cursor_payload(payload) || payload.contains("cursor_version") ||
      payload.contains("conversation_id")) {
    return {ClientKind::Cursor};
  }
  if (names_claude_code_event(payload) || payload.contains("tool_name")) {
    return {ClientKind::Claude};
  }
  return {};
}

EditorHookDialect editor_dialect(ClientKind editor) {
  switch (editor) {
    case ClientKind::Claude:
      return EditorHookDialect::claude;
    case ClientKind::Cursor:
      return EditorHookDialect::cursor;
    case ClientKind::Windsurf:
      return EditorHookDialect::windsurf;
    case ClientKind::Cline:
    case ClientKind::Roo:
      return EditorHookDialect::cline_like;
    // payload_editors gives no kind that lands here; any other kind would be answered in Claude's
    // dialect.
    default:
      return EditorHookDialect::claude;
  }
}

// What each hook answers when it has nothing to do: the tool gate lets the
// tool run, the prompt and session hooks add no context, the others say
// nothing.
Result<HookAnswer, std::string> nothing_to_do_answer(std::string_view hook,
                                                     EditorHookDialect dialect) {
  // This must come before the dialect test below, which would otherwise give a Cline-like or
  // Windsurf tool gate a context answer in place of the verdict that lets the tool run.
  if (hook == "pre-tool-use") return pre_tool_use_verdict_answer(dialect, HookVerdict::allow());
  if (hook == "user-prompt-submit" || hook == "session-start" || hook == "session-init" ||
      dialect == EditorHookDialect::cline_like || dialect == EditorHookDialect::windsurf) {
    // For Cline-like editors and Windsurf this covers each remaining hook, whatever its name; for
    // Claude and Cursor only the three named ones, so their other hooks get the empty output line
    // below.
    return lifecycle_context_answer(dialect, std::nullopt);
  }
  auto line = hook_output_line(HookOutput{});
  if (!line) return err(std::move(line).error());
  return HookAnswer{std::move(*line), {}, std::nullopt};
}

}  // namespace

// An empty optional tells the caller to run the handler; a value, even one holding an error, means
// the run is over. The tests go from cheap to costly, and each that finds no reason to stop the
// hook leaves early.
std::optional<Result<void, std::string>> answer_if_uninstalled(std::string_view hook_name) {
  if (hook_name.starts_with("git-")) return std::nullopt;
  // The one read a hook run makes of the mark; a state file that cannot be
  // read marks nothing, as a missing one does.
  auto state = client::read_installation_state(client::installation_state_path());
  if (!state || !*state) return std::nullopt;
  const auto member = (*state)->extra.find(kHooksUninstalledMember);
  if (member == (*state)->extra.end() || !member->second->is_array()) return std::nullopt;
  std::vector<ClientKind> marked;
  for (const nlohmann::json& id : *member->second) {
    // An entry that is not a string or names no known client is skipped, so one odd entry does not
    // void the rest, and a list of nothing else counts as no mark.
    if (!id.is_string()) continue;
    if (auto kind = types::client_kind_from_name(id.get_ref<const std::string&>())) {
      marked.push_back(*kind);
    }
  }
  if (marked.empty()) return std::nullopt;
  std::vector<ClientKind> configured;
  for (const std::string& id : (*state)->configured_clients) {
    if (auto kind = types::client_kind_from_name(id)) configured.push_back(*kind);
  }

  // Only now is the payload needed: it is read once, and the handler that
  // runs after all reads it as its own.
  StdinRead input = read_standard_input();
  // A payload that cannot be parsed becomes an empty object, not an error, and is treated as
  // naming no editor.
  nlohmann::json payload =
      parse_hook_payload_keeping(input.bytes, kEditorKeys).value_or(nlohmann::json::object());
  // Must follow the parse, which reads `input.bytes`, as the move gives the bytes away. It must
  // also come before the returns below, or the handler would find standard input already used up.
  keep_standard_input(std::move(input));
  std::vector<ClientKind> editors = payload_editors(payload);
  // Chosen before the list is widened below; afterwards the front would be Claude for each payload
  // that names no editor. For the Cline-like pair the front is enough, as both map to one dialect.
  const EditorHookDialect dialect =
      editors.empty() ? detect_prompt_dialect(payload) : editor_dialect(editors.front());
  if (editors.empty()) editors.assign(std::begin(kHookEditors), std::end(kHookEditors));
  const auto holds = [](const std::vector<ClientKind>& list, ClientKind kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
  };
  // Uninstalled for one of the editors it may come from, and set up for
  // none of the others.
  bool uninstalled = false;
  // With a Cline-like payload, Cline marked and Roo configured, the hook runs on, since Roo may be
  // the one calling. With Cline marked and Roo neither marked nor configured, it is answered here.
  // An editor in both lists counts as uninstalled, because the mark is tested first.
  for (ClientKind editor : editors) {
    if (holds(marked, editor)) {
      uninstalled = true;
    } else if (holds(configured, editor)) {
      return std::nullopt;
    }
  }
  if (!uninstalled) return std::nullopt;
  auto answer = nothing_to_do_answer(hook_name, dialect);
  // Returned as a value holding the error, not as an empty optional, so that a failure to build
  // the answer does not let the uninstalled hook run.
  if (!answer) return Result<void, std::string>(err(std::move(answer).error()));
  return emit(*answer);
}

std::string private_keys_marked(std::string text) {
  if (auto marked = types::without_private_keys(text)) return std::move(*marked);
  return text;
}

std::string json_text_keys_marked(const nlohmann::json& value) {
  // Judged as the text it becomes, so that a key whose lines lie in several
  // strings (a plan's steps) is whole; the marked text stays JSON.
  std::string text = types::json::dump(value);
  if (auto marked = client::body_without_private_keys(text)) return std::move(*marked);
  return text;
}

// The keys are taken by position, so reordering kWorkingFolderKeys would break this: the first is
// read as a string, the other two as arrays. A `cwd` that is an empty string still wins over the
// roots.
std::string hook_working_folder(const nlohmann::json& payload) {
  if (const std::string* cwd = types::json_string_member(payload, kWorkingFolderKeys[0])) {
    return *cwd;
  }
  if (auto root = first_root(payload, kWorkingFolderKeys[1])) return *root;
  if (auto root = first_root(payload, kWorkingFolderKeys[2])) return *root;
  return current_folder_text().value_or("");
}

// The reply's own `id` wins, then the nested objects in the listed order:
// {"task":{"id":"b"},"data":{"id":"a"}} gives "a".
std::optional<std::string> response_record_id(const nlohmann::json& reply) {
  if (const std::string* id = types::json_string_member(reply, "id")) return *id;
  for (std::string_view member : {"data", "task", "plan"}) {
    if (const std::string* id = nested_id(reply, member)) return *id;
  }
  return std::nullopt;
}

std::vector<nlohmann::json> response_task_items(const nlohmann::json& reply) {
  const nlohmann::json* data = types::json_member(reply, "data");
  const nlohmann::json* candidates[] = {
      &reply,
      types::json_member(reply, "items"),
      data != nullptr ? types::json_member(*data, "items") : nullptr,
      data,
      types::json_member(reply, "tasks"),
  };
  for (const nlohmann::json* c : candidates) {
    // An empty array ends the search as well: with `items` empty and `tasks` filled, the result is
    // empty. The elements are copied, so they outlive the reply.
    if (c != nullptr && c->is_array()) return std::vector<nlohmann::json>(c->begin(), c->end());
  }
  return {};
}

std::string captured_age_suffix(const nlohmann::json& item) {
  return captured_age_suffix(item, types::Timestamp::now());
}

std::string captured_age_suffix(const nlohmann::json& item, const types::Timestamp& now) {
  const std::string* captured = types::json_string_member(item, "captured_at");
  if (captured == nullptr) return {};
  auto at = types::Timestamp::parse_rfc3339(*captured);
  if (!at) return {};
  std::int64_t age = now.seconds - at->seconds;
  // Borrows for the fraction so that only whole elapsed seconds count: from 40.5 s to 100.2 s is
  // 60 by the seconds alone, but 59 in truth.
  if (now.nanos < at->nanos) --age;
  // A capture time ahead of `now`, as clocks that differ can give, counts as just captured and is
  // labelled "1m".
  if (age < 0) age = 0;
  std::string label;
  // Each unit rounds down, and days run to two weeks and weeks to ninety days before the next unit
  // takes over: 13 days is "13d", 14 days "2w", 89 days "12w" and 90 days "3mo", a month being 30
  // days. Under a minute the division gives 0, which is raised to "1m".
  if (age < 3600) {
    label = std::to_string(std::max<std::int64_t>(1, age / 60)) + "m";
  } else if (age < 86400) {
    label = std::to_string(age / 3600) + "h";
  } else if (age < 1209600) {
    label = std::to_string(age / 86400) + "d";
  } else if (age < 7776000) {
    label = std::to_string(age / 604800) + "w";
  } else {
    label = std::to_string(age / 2592000) + "mo";
  }
  return " (" + label + " old)";
}

// The pointer only selects the overload and is not read. The record and its fields are static, so
// the returned reference stays valid.
const types::json::Record& describe(const HookTranscriptBody*) {
  namespace j = types::json;
  using R = HookTranscriptBody;
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"),
      j::field<&R::messages>("messages"),
      j::field<&R::started_at>("started_at"),
      j::field<&R::source_type>("source_type"),
      j::field<&R::title>("title"),
      j::field<&R::metadata>("metadata"),
      j::field<&R::tags>("tags"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"HookTranscriptBody", fields};
  return record;
}

const types::json::Record& describe(const HookContextBody*) {
  namespace j = types::json;
  using R = HookContextBody;
  static constexpr j::Field fields[] = {
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::session_id>("session_id"),
      j::field<&R::hook_type>("hook_type"),
      j::field<&R::folder_path>("folder_path"),
      j::field<&R::editor>("editor"),
      j::field<&R::source>("source"),
      j::field<&R::agent_type>("agent_type"),
  };
  static constexpr j::Record record{"HookContextBody", fields};
  return record;
}

// No text and empty text differ: an array without a text part gives nothing, while [""] gives an
// empty string. Parts without text are skipped and leave no blank line: ["a", {"type":"image"},
// {"text":"b"}] gives "a", a line feed and "b".
std::optional<std::string> message_content_text(const nlohmann::json* content) {
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (content->is_object()) {
    if (const std::string* text = types::json_string_member(*content, "text")) return *text;
    return std::nullopt;
  }
  if (!content->is_array()) return std::nullopt;
  std::optional<std::string> out;
  for (const nlohmann::json& part : *content) {
    const std::string* text = part.is_string() ? part.get_ptr<const std::string*>()
                                               : types::json_string_member(part, "text");
    if (text == nullptr) continue;
    // Tests whether a part was taken, not whether the text is empty, so ["", "b"] keeps its
    // leading line feed.
    if (out) {
      out->push_back('\n');
      *out += *text;
    } else {
      out = *text;
    }
  }
  return out;
}

PrePushUpdates parse_pre_push_updates(std::string_view text) {
  PrePushUpdates out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After a last line without a line feed this lands one past the end, which ends the loop.
    start = end + 1;
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      const std::size_t from = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      if (i > from) tokens.push_back(line.substr(from, i - from));
    }
    // A local sha of zeros alone is how git announces a deleted ref, so "(delete) 0000
    // refs/heads/old 9a1c" is passed over. Blank and short lines go the same way, and tokens
    // beyond the fourth are ignored.
    if (tokens.size() < 4 || tokens[1].find_first_not_of('0') == std::string_view::npos) continue;
    out.remote_refs.emplace_back(tokens[2]);
    // Set together with the first kept ref, so when present it belongs to `remote_refs.front()`.
    if (!out.local_sha) out.local_sha = std::string(tokens[1]);
  }
  return out;
}

}  // namespace qx::server::hooks
