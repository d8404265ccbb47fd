/*
 * Merges a table of hook rows into each editor's JSON hooks file, and takes those entries out
 * again for uninstall. install_editor_hooks leads to install_json_hooks, which reads the file,
 * merges into a copy of its root, writes the result, and only after success clears the editor's
 * uninstalled mark. Inside a merge, HookMerge first settles which existing entries stay, a strip
 * pass then removes the leftovers, and the rows still missing are appended last; that order
 * matters, since the entries that stay are known by their address. The state kept between calls is
 * g_handed, a mutex-guarded list that lets a run reuse what a rehearsal found. Cline and Roo
 * bypass the JSON path and get wrapper scripts.
 */
#include "mcp-server/setup/hooks/hook_files.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_removal.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/guarded_read.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// In the order the merge appends them; groups of one event keep row order.
constexpr ClaudeHookRow kClaudeHooks[] = {
    {"PreToolUse", "pre-tool-use", "", 5},
    {"PostToolUse", "post-tool-use",
     "Edit|Write|NotebookEdit|mcp__quorvelantrix__init|mcp__quorvelantrix__project", 10},
    {"PostToolUse", "git-bash-observed", "Bash", 5},
    {"PostToolUseFailure", "post-tool-use-failure", "", 10},
    {"InstructionsLoaded", "instructions-loaded", "", 10},
    {"UserPromptSubmit", "user-prompt-submit", "", 5},
    {"UserPromptSubmit", "on-save-intent", "", 5},
    {"SessionStart", "session-start", "startup|resume|compact", 15},
    {"Stop", "stop", "", 15},
    {"StopFailure", "stop-failure", "", 10},
    {"SessionEnd", "session-end", "", 10},
    {"PreCompact", "pre-compact", "", 30},
    {"PostCompact", "post-compact", "", 15},
    {"SubagentStart", "subagent-start", "Explore|Plan|general-purpose|custom", 10},
    {"SubagentStop", "subagent-stop", "Plan", 15},
    {"TaskCreated", "task-created", "", 10},
    {"TaskCompleted", "task-completed", "", 10},
    {"TeammateIdle", "teammate-idle", "", 10},
    {"Notification", "notification", "", 10},
    {"PermissionRequest", "permission-request", "", 10},
    {"ConfigChange", "config-change", "", 10},
    {"CwdChanged", "cwd-changed", "", 10},
    {"FileChanged", "file-changed", ".*", 10},
    {"WorktreeCreate", "worktree-create", "", 15},
    {"WorktreeRemove", "worktree-remove", "", 15},
    {"Elicitation", "elicitation", ".*", 10},
    {"ElicitationResult", "elicitation-result", ".*", 10},
};

// One hook may serve several events: pre-tool-use stands under four of them here, and each event
// gets its own entry. merge_flat recognises Cursor by the address of this array, so rows copied
// elsewhere would be written in the Windsurf form.
constexpr FlatHookRow kCursorHooks[] = {
    {"preToolUse", "pre-tool-use", 5, "*", {}},
    {"beforeSubmitPrompt", "user-prompt-submit", 5, "", {}},
    {"beforeMCPExecution", "pre-tool-use", 5, "*", {}},
    {"postToolUse", "post-tool-use", 10, "*", {}},
    {"afterMCPExecution", "post-tool-use", 10, "*", {}},
    {"beforeShellExecution", "pre-tool-use", 5, "*", {}},
    {"afterShellExecution", "post-tool-use-failure", 10, "*", {}},
    {"beforeReadFile", "pre-tool-use", 5, "*", {}},
    {"afterFileEdit", "post-tool-use", 10, "*", {}},
    {"sessionStart", "session-start", 15, "*", {}},
    {"sessionEnd", "session-end", 10, "*", {}},
    {"preCompact", "pre-compact", 15, "*", {}},
    {"stop", "stop", 10, "*", {}},
    {"subagentStart", "subagent-start", 10, "*", {}},
    {"subagentStop", "subagent-stop", 10, "*", {}},
    {"taskCompleted", "task-completed", 10, "*", {}},
    {"teammateIdle", "teammate-idle", 10, "*", {}},
    {"notification", "notification", 10, "*", {}},
    {"permissionRequest", "permission-request", 10, "*", {}},
};

// The zero timeouts and empty matchers are not written to the file. A row without a show_output
// value writes no such key and fits an entry that has no boolean there.
constexpr FlatHookRow kWindsurfHooks[] = {
    {"pre_mcp_tool_use", "pre-tool-use", 0, "", true},
    {"pre_user_prompt", "user-prompt-submit", 0, "", {}},
    {"pre_read_code", "pre-tool-use", 0, "", true},
    {"pre_write_code", "pre-tool-use", 0, "", true},
    {"pre_run_command", "pre-tool-use", 0, "", true},
    {"post_write_code", "post-tool-use", 0, "", false},
    {"post_mcp_tool_use", "post-tool-use", 0, "", false},
    {"post_cascade_response_with_transcript", "session-end", 0, "", {}},
};

}  // namespace

// These spans look into constant tables that live as long as the program, so callers may keep
// them, and pointers to their rows, without copying.
std::span<const ClaudeHookRow> claude_hook_rows() { return kClaudeHooks; }
std::span<const FlatHookRow> cursor_hook_rows() { return kCursorHooks; }
std::span<const FlatHookRow> windsurf_hook_rows() { return kWindsurfHooks; }

namespace {

// Ours: its command runs our hook, read or inside an `eval`.
std::optional<ManagedHookCommand> entry_command(const json& entry) {
  // Anything that is not an object with a string command counts as not ours, which makes the strip
  // passes leave it where it is.
  if (!entry.is_object()) return std::nullopt;
  const auto command = entry.find("command");
  if (command == entry.end() || !command->is_string()) return std::nullopt;
  return read_managed_hook_command(command->get_ref<const std::string&>());
}

// Ours to take out: nothing of the user's stands in its line.
bool is_managed_entry(const json& entry) {
  const auto command = entry_command(entry);
  return command && is_ours_alone(*command);
}

bool hook_command_names(const json& entry, std::string_view hook) {
  const auto command = entry.find("command");
  if (command == entry.end() || !command->is_string()) return false;
  const auto ours = read_managed_hook_command(command->get_ref<const std::string&>());
  return ours && serves_hook(*ours, hook, true);
}

// Compares whole numbers only: for a row of 5, a stored 5 fits and 5.0 does not. A missing key
// does not fit either, not even for 0.
bool hook_timeout_is(const json& entry, unsigned timeout) {
  const auto value = entry.find("timeout");
  if (value == entry.end() || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == timeout;
  const auto signed_value = value->get<std::int64_t>();
  // The sign is tested before the cast, as a negative value would otherwise turn into a huge
  // unsigned one.
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == timeout;
}

// Looks at key names, not values, and does not ask that the allowed keys be there: an empty object
// passes.
bool hook_entry_only_keys(const json& entry, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : entry.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

// A string matcher must be the row's; without one the row must have none.
bool hook_matcher_fits(const json& object, std::string_view row_matcher) {
  // The text must match exactly: for the row \"Bash\" a matcher of \"Bash|Edit\" does not fit. A
  // matcher that is not a string counts as absent, while an empty string fits no row, not even one
  // without a matcher.
  const auto matcher = object.find("matcher");
  if (matcher != object.end() && matcher->is_string()) {
    return !row_matcher.empty() && matcher->get_ref<const std::string&>() == row_matcher;
  }
  return row_matcher.empty();
}

// Unlike the check for flat files, this one lets further keys stand, so an entry with an extra
// member is still kept. The matcher is not looked at, since it belongs to the group around the
// entry.
bool claude_command_entry_fits(const json& entry, const ClaudeHookRow& row) {
  if (!entry.is_object()) return false;
  const auto type = entry.find("type");
  return type != entry.end() && *type == "command" && hook_timeout_is(entry, row.timeout) &&
         hook_command_names(entry, row.hook);
}

// `executable` goes into the command as it is given; the merges pass it already escaped for double
// quotes.
json claude_entry(const std::string& executable, const ClaudeHookRow& row) {
  return {{"command", managed_hook_command(executable, row.hook)},
          {"timeout", row.timeout},
          {"type", "command"}};
}

// Each new row gets a group of its own, even where the user has a group with the same matcher.
json claude_group(const std::string& executable, const ClaudeHookRow& row) {
  json group = {{"hooks", json::array({claude_entry(executable, row)})}};
  // No key is written for an empty matcher, because hook_matcher_fits would refuse an empty string
  // and the next install would not know its own entry again.
  if (!row.matcher.empty()) group["matcher"] = row.matcher;
  return group;
}

// The members written here must be the ones flat_entry_fits accepts, or each install would rewrite
// what the last one wrote. That is why Windsurf entries get no type, matcher or timeout:
// windsurf_entry_keys_known would refuse them.
json flat_entry(const std::string& executable, const FlatHookRow& row, bool cursor) {
  json entry = {{"command", managed_hook_command(executable, row.hook)}};
  if (cursor) {
    entry["type"] = "command";
    if (!row.matcher.empty()) entry["matcher"] = row.matcher;
    if (row.timeout != 0) entry["timeout"] = row.timeout;
  }
  if (row.show_output) entry["show_output"] = *row.show_output;
  return entry;
}

// The events of a table in the order of their first row.
template <class Row>
std::vector<std::pair<std::string, json>> grouped(std::span<const Row> rows,
                                                  const auto& make_entry) {
  std::vector<std::pair<std::string, json>> out;
  for (const Row& row : rows) {
    auto slot = std::find_if(out.begin(), out.end(),
                             [&](const auto& event) { return event.first == row.event; });
    // The first row of an event opens its slot and later ones join it: the two PostToolUse rows of
    // the Claude table give one pair holding two groups. Inserting may move the vector's storage,
    // so `slot` takes the iterator that insert returns.
    if (slot == out.end()) slot = out.insert(out.end(), {std::string(row.event), json::array()});
    slot->second.push_back(make_entry(row));
  }
  return out;
}

// Every entry that `drop` (given its event) says to take out, taken out;
// a group or an event left with none goes, an empty one stays.
template <class Drop>
void strip_claude_entries(json& hooks, const Drop& drop) {
  if (!hooks.is_object()) return;
  // The keys are copied first because events are erased in the loop below, which would break an
  // iteration over the object itself.
  std::vector<std::string> keys;
  for (const auto& [key, value] : hooks.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    json& groups = hooks[key];
    if (!groups.is_array() || groups.empty()) continue;
    json kept = json::array();
    for (json& group : groups) {
      const auto inner = group.is_object() ? group.find("hooks") : group.end();
      // A group that is not in the expected form, or whose list was empty to begin with, is kept
      // as it stands.
      if (!group.is_object() || inner == group.end() || !inner->is_array() || inner->empty()) {
        kept.push_back(std::move(group));
        continue;
      }
      json commands = json::array();
      for (json& entry : *inner) {
        // `drop` sees the entry at its original address, by which HookMerge knows the ones that
        // stay; it is moved only after the answer. `drop` may also rewrite the entry, and the
        // rewritten form is then what is kept.
        if (!drop(key, entry)) commands.push_back(std::move(entry));
      }
      // Reached with an empty list only when every entry was dropped, so the group goes along with
      // its matcher and any other keys.
      if (commands.empty()) continue;
      group["hooks"] = std::move(commands);
      kept.push_back(std::move(group));
    }
    if (kept.empty()) {
      hooks.erase(key);
    } else {
      groups = std::move(kept);
    }
  }
}

// The same for files whose events hold their entries directly, with no groups between. Events that
// are not arrays, or are empty already, are left alone.
template <class Drop>
void strip_flat_entries(json& hooks, const Drop& drop) {
  if (!hooks.is_object()) return;
  std::vector<std::string> keys;
  for (const auto& [key, value] : hooks.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    json& entries = hooks[key];
    if (!entries.is_array() || entries.empty()) continue;
    json kept = json::array();
    for (json& entry : entries) {
      if (!drop(key, entry)) kept.push_back(std::move(entry));
    }
    if (kept.empty()) {
      hooks.erase(key);
    } else {
      entries = std::move(kept);
    }
  }
}

// Which of a file's entries of ours stay. For each row: the first entry
// placed as its own whose command the shell runs as the current one stays
// byte for byte; else the current command takes the place of the first
// entry of ours that names its hook where the row's entry may stand. The
// rows neither gives are missing; every other entry of ours is taken out.
class HookMerge {
 public:
  // `changes` may be null when no report is wanted, and is not owned. The calls have an order:
  // settle fills taken_, drops reads it and fills dropped_ and left_, and appended reads those
  // two.
  explicit HookMerge(HookChanges* changes) : changes_(changes) {}

  // `places(row)`: the entries where the row's may stand, in order;
  // `fits`: placed as the row's; `fresh`: the row's entry as written new.
  template <class Row, class Places, class Fits, class Fresh>
  std::vector<const Row*> settle(std::span<const Row> rows, const Places& places, const Fits& fits,
                                 const Fresh& fresh) {
    // Three full passes over the rows, not three tries per row: entries that can stay as they are
    // get claimed for all rows before any entry is rewritten.
    std::vector<bool> filled(rows.size(), false);
    // A line of the user's that runs the row's hook stands for it before
    // one of ours alone: it is never rewritten, and both would run the
    // hook twice.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (json* entry : places(rows[i])) {
        // An entry in taken_ already stands for a row and cannot fill a second one.
        if (taken_.contains(entry) || !users_entry_serves(*entry, rows[i].hook)) continue;
        taken_.insert(entry);
        filled[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (filled[i]) continue;
      for (json* entry : places(rows[i])) {
        // `fits` judges the entry's members and place, serves_hook whether its command still does
        // what the row asks. An entry failing either is left to the next pass.
        if (taken_.contains(entry) || !fits(*entry, rows[i])) continue;
        const auto command = entry_command(*entry);
        if (!command || !serves_hook(*command, rows[i].hook)) continue;
        taken_.insert(entry);
        filled[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (filled[i]) continue;
      for (json* entry : places(rows[i])) {
        if (taken_.contains(entry)) continue;
        const auto command = entry_command(*entry);
        // For example, an entry of ours alone that names pre-tool-use but has a timeout of 30 does
        // not fit the row's 5, so it is rewritten here. A line that also holds the user's commands
        // is passed over.
        if (!command || !is_ours_alone(*command) || command->named != rows[i].hook) continue;
        // Noted before the assignment below, which overwrites the old command the report has to
        // show. The new entry takes the same slot in the array, so its neighbours keep their order
        // and its address stays valid for taken_.
        note(rows[i].event, *entry, true);
        *entry = fresh(rows[i]);
        taken_.insert(entry);
        filled[i] = true;
        break;
      }
    }
    // The pointers lead into the caller's `rows`, so they last as long as that table does.
    std::vector<const Row*> missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!filled[i]) missing.push_back(&rows[i]);
    }
    return missing;
  }

  // Whether an entry of `event` is to be taken out: ours, and no row's.
  bool drops(const std::string& event, const json& entry) {
    // Not a plain question: each call for an entry of ours records something, so it must be asked
    // once per entry.
    if (taken_.contains(&entry)) return false;
    const auto command = entry_command(entry);
    if (!command) return false;
    if (!is_ours_alone(*command)) {
      // Remembered so that appended can report a new entry that ends up beside this line.
      left_.emplace_back(event, command->named);
      if (changes_)
        changes_->push_back(
            {event, entry["command"].get<std::string>(), false, false, why_left(*command)});
      return false;
    }
    dropped_.push_back({note(event, entry, false), command->named});
    return true;
  }

  // A row's entry written new.
  void added(std::string_view event, const json& entry) {
    if (changes_) changes_->push_back({std::string(event), entry["command"], false, true});
  }

  // A row written new where an entry of ours that named its hook under
  // its event was taken out: that entry was replaced.
  void appended(std::string_view event, std::string_view hook, const json& entry) {
    if (!changes_) return;
    // Example: a git-bash-observed entry in a group with the matcher \"Edit\" is not among the
    // places of its \"Bash\" row. It is taken out, the row is written new, and the removal is
    // marked here as a replacement. Testing `replaced` keeps one removal from being matched with
    // two rows.
    for (const auto& [index, named] : dropped_) {
      HookEntryChange& change = (*changes_)[index];
      if (!change.replaced && change.event == event && named == hook) {
        change.replaced = true;
        return;
      }
    }
    // Beside a line of the user's that holds ours, the entry written new
    // is said too: the hook may now run from both.
    if (std::find(left_.begin(), left_.end(),
                  std::pair(std::string(event), std::optional<std::string>(hook))) != left_.end()) {
      added(event, entry);
    }
  }

 private:
  // Returns an index and not a pointer, since the vector may move its elements as it grows.
  // Without a report the 0 means nothing, and appended returns before using it. The entry must
  // have a string command, which the callers have checked through entry_command.
  std::size_t note(std::string_view event, const json& entry, bool replaced) {
    if (!changes_) return 0;
    changes_->push_back({std::string(event), entry["command"].get<std::string>(), replaced});
    return changes_->size() - 1;
  }

  HookChanges* changes_;
  // Addresses of the entries that stay, good only until the arrays holding them are changed.
  std::set<const json*> taken_;
  // The index of each removal in *changes_, with the hook its command named.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> dropped_;
  // The event and named hook of each user's line that was left in place.
  std::vector<std::pair<std::string, std::optional<std::string>>> left_;
};

// Every element of the array under `event`, or none.
std::vector<json*> event_entries(json& hooks, std::string_view event) {
  // The pointers break as soon as the array grows or shrinks; settle only writes through them and
  // does not resize.
  std::vector<json*> out;
  const auto list = hooks.find(std::string(event));
  if (list == hooks.end() || !list->is_array()) return out;
  for (json& entry : *list) out.push_back(&entry);
  return out;
}

Result<json, std::string> merge_flat(const ConfigEditRecord& record,
                                     std::span<const FlatHookRow> rows,
                                     std::string_view editor_name, HookChanges* changes) {
  // Works on a copy: the record stays as read, and is needed beside the result when the file is
  // written.
  json document = record.root;
  const bool cursor = rows.data() == kCursorHooks;
  if (cursor && !document.contains("version")) document["version"] = 1;
  auto hooks = document.find("hooks");
  // A null value is treated like a missing key. Any other value that is not an object is the
  // user's, so the merge refuses it and does not overwrite it.
  if (hooks == document.end() || hooks->is_null()) {
    document["hooks"] = json::object();
  } else if (!hooks->is_object()) {
    return qx::err("Refusing to modify " + std::string(editor_name) +
                   " hooks: \"hooks\" is not an object.");
  }
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  json& merged = document["hooks"];
  HookMerge merge(changes);
  const auto missing = merge.settle(
      rows, [&](const FlatHookRow& row) { return event_entries(merged, row.event); },
      [&](const json& entry, const FlatHookRow& row) {
        return flat_entry_fits(entry, row, !cursor);
      },
      [&](const FlatHookRow& row) { return flat_entry(executable, row, cursor); });
  // Must come before the append: the new entries are not in taken_, so `drops` would take them for
  // leftovers and remove them.
  strip_flat_entries(merged, [&](const std::string& event, const json& entry) {
    return merge.drops(event, entry);
  });
  std::vector<FlatHookRow> added;
  for (const FlatHookRow* row : missing) {
    // The entry built here serves the report alone; the one that goes into the file is built again
    // below.
    merge.appended(row->event, row->hook, flat_entry(executable, *row, cursor));
    added.push_back(*row);
  }
  // On failure `changes` may already hold notes about a merge that is thrown away, so it should be
  // read only after success.
  if (auto done = merge_flat_hook_events(
          merged,
          grouped(std::span<const FlatHookRow>(added),
                  [&](const FlatHookRow& row) { return flat_entry(executable, row, cursor); }),
          editor_name);
      !done) {
    return qx::err(std::move(done.error()));
  }
  return document;
}

// What a rehearsal found of an editor's hooks file it would leave as it is,
// for the run after it (rehearsal.hpp): the bytes it judged and what it
// said of our entries. A no-change run then reads the file once more to
// compare, where judging it again costs a parse, a merge and a reading of
// every command as the shell reads it.
struct HandedHooks {
  // Ties the finding to one rehearsal; 0 stands for no rehearsal.
  std::uint64_t serial = 0;
  Editor editor{};
  std::string path;
  // Where `path` led when it was judged. A link that has since been pointed elsewhere makes the
  // finding useless, even if the text is the same.
  fs::path resolved;
  std::string text;
  bool not_plain_json = false;
  HookChanges changes;
};

std::mutex g_handed_mu;
// Guarded by g_handed_mu, and holds the findings of one rehearsal at a time.
std::vector<HandedHooks> g_handed;

void hand_to_run(HandedHooks handed) {
  const std::lock_guard lock(g_handed_mu);
  // Drops what other rehearsals left behind, and an earlier finding for the same file, so a lookup
  // has at most one match.
  std::erase_if(g_handed, [&](const HandedHooks& each) {
    return each.serial != handed.serial ||
           (each.editor == handed.editor && each.path == handed.path);
  });
  g_handed.push_back(std::move(handed));
}

// The rehearsal's finding for the file, taken once, where the file still
// holds the bytes it judged, through the same link.
std::optional<HandedHooks> handed_from_rehearsal(const fs::path& path, Editor editor) {
  const std::uint64_t serial = rehearsal_serial();
  // A dry run has to judge the file itself, and outside a rehearsal there is nothing to take.
  if (serial == 0 || is_dry_run()) return std::nullopt;
  std::optional<HandedHooks> handed;
  {
    const std::lock_guard lock(g_handed_mu);
    const auto found = std::find_if(g_handed.begin(), g_handed.end(), [&](const HandedHooks& each) {
      return each.serial == serial && each.editor == editor && each.path == path.string();
    });
    if (found == g_handed.end()) return std::nullopt;
    // Taken out of the list before the checks below, so a finding that turns out stale is not
    // tried again. The lock ends with this block and is not held while the file is read.
    handed = std::move(*found);
    g_handed.erase(found);
  }
  auto resolved = resolve_config_path(path);
  if (!resolved || *resolved != handed->resolved) return std::nullopt;
  // Compares the full text. A failed read or any difference gives nothing back, and the caller
  // falls through to the full read and merge.
  auto text = types::read_guarded(*resolved, {.limit = kUserFileLimit});
  if (!text || *text != handed->text) return std::nullopt;
  return handed;
}

void warn_not_plain_json(const fs::path& path) {
  spdlog::warn(
      "{} contains comments or trailing commas. Quorvelantrix preserves them, but the editor "
      "itself may not parse this file.",
      path.string());
}

Result<HookChanges, std::string> install_json_hooks(const std::optional<fs::path>& path,
                                                    std::string_view missing_message,
                                                    Editor editor) {
  if (!path) return qx::err(std::string(missing_message));
  // Nothing is written on this path: the rehearsal found the file needs no change and its bytes
  // are still the same. The warning is given again so that the run says what a full pass would.
  if (auto handed = handed_from_rehearsal(*path, editor)) {
    if (handed->not_plain_json) warn_not_plain_json(*path);
    return std::move(handed->changes);
  }
  auto record = read_config_for_edit(*path, false);
  if (!record) return qx::err(std::move(record.error()));
  if (record->not_plain_json) warn_not_plain_json(*path);
  HookChanges changes;
  // Any editor but Claude and Cursor is merged as Windsurf, so this must be called for those three
  // alone, as install_hooks_of does.
  auto merged = editor == Editor::Claude   ? merge_claude_hooks(*record, *path, &changes)
                : editor == Editor::Cursor ? merge_cursor_hooks(*record, &changes)
                                           : merge_windsurf_hooks(*record, &changes);
  if (!merged) return qx::err(std::move(merged.error()));
  auto written = write_json_config(*path, *record, *merged);
  if (!written) return qx::err(std::move(written.error()));
  // Handed on only when a rehearsal finds an existing file that would stay unchanged; a file that
  // would change is merged anew by the run. `changes` is copied, as it is also the return value.
  if (!*written && record->exists && is_dry_run() && rehearsal_serial() != 0) {
    hand_to_run({rehearsal_serial(), editor, path->string(), record->path, record->text,
                 record->not_plain_json, changes});
  }
  return changes;
}

}  // namespace

std::optional<fs::path> claude_settings_path() { return path_under_home({".claude", "settings.json"}); }
std::optional<fs::path> cursor_hooks_path() { return path_under_home({".cursor", "hooks.json"}); }
std::optional<fs::path> windsurf_hooks_path() {
  return path_under_home({".codeium", "windsurf", "hooks.json"});
}
// Cline and Roo give no path here, because their hooks are wrapper scripts.
std::optional<fs::path> editor_hooks_path(Editor editor) {
  switch (editor) {
    case Editor::Claude:
      return claude_settings_path();
    case Editor::Cursor:
      return cursor_hooks_path();
    case Editor::Windsurf:
      return windsurf_hooks_path();
    default:
      return std::nullopt;
  }
}

std::string naming_hooks_file(Editor editor, std::string why) {
  const auto path = editor_hooks_path(editor);
  // A message that already holds the path is returned unchanged, as with the refusal of a Claude
  // \"hooks\" value that is not an object. One that names only the event gets the path in front.
  if (!path || why.find(path->string()) != std::string::npos) return why;
  return path->string() + ": " + why;
}

bool claude_group_fits(const json& group, const ClaudeHookRow& row) {
  return group.is_object() && hook_matcher_fits(group, row.matcher);
}

bool claude_entry_fits(const json& group, const json& entry, const ClaudeHookRow& row) {
  return claude_group_fits(group, row) && claude_command_entry_fits(entry, row);
}

bool users_entry_serves(const json& entry, std::string_view hook) {
  const auto command = entry_command(entry);
  return command && !is_ours_alone(*command) && serves_hook(*command, hook);
}

bool windsurf_entry_keys_known(const json& entry) {
  return hook_entry_only_keys(entry, {"command", "powershell", "show_output", "working_directory"});
}

bool flat_entry_fits(const json& entry, const FlatHookRow& row, bool windsurf) {
  if (!entry.is_object() || !hook_command_names(entry, row.hook)) return false;
  if (windsurf) {
    // An extra key makes the entry unfit, and one that is ours alone is then rewritten by the
    // merge without it.
    if (!windsurf_entry_keys_known(entry)) return false;
    const auto shown = entry.find("show_output");
    const bool has_bool = shown != entry.end() && shown->is_boolean();
    // A row with false asks for a written false, so an entry lacking the key does not fit. Where
    // the row has no value, a show_output that is not a boolean counts as absent.
    if (row.show_output) return has_bool && shown->get<bool>() == *row.show_output;
    return !has_bool;
  }
  if (!hook_entry_only_keys(entry, {"type", "command", "timeout", "matcher"})) return false;
  const auto type = entry.find("type");
  if (type == entry.end() || *type != "command") return false;
  return hook_timeout_is(entry, row.timeout) && hook_matcher_fits(entry, row.matcher);
}

void strip_our_commands(json& hooks, bool grouped, HookChanges& changes) {
  // Takes the entry by mutable reference, since a line shared with the user is rewritten in place
  // and then kept.
  const auto drop = [&](const std::string& event, json& entry) {
    const auto command = entry_command(entry);
    if (!command) return false;
    // An entry that is ours alone goes without a note in `changes`.
    if (is_ours_alone(*command)) return true;
    const std::string line = entry["command"].get<std::string>();
    const auto without = line_without_ours(line);
    // If ours cannot be taken out, or something of it would remain, the whole line stays untouched
    // and the reason is recorded.
    if (!without || !without->left.empty()) {
      changes.push_back({event, line, false, false, without ? without->left : why_left(*command)});
      return false;
    }
    changes.push_back({event, line, true, false, {}, without->rest});
    // Nothing of the user's is left to run, so the entry itself goes too.
    if (without->rest.empty()) return true;
    entry["command"] = without->rest;
    // What is left still starts our hook through a script of the user's.
    if (const auto still = entry_command(entry); still && still->script) {
      changes.push_back({event, without->rest, false, false, why_left(*still)});
    }
    return false;
  };
  if (grouped) {
    strip_claude_entries(hooks, drop);
  } else {
    strip_flat_entries(hooks, drop);
  }
}

// Removes only entries that are ours alone and reports nothing; a line shared with the user's
// commands stays whole, where strip_our_commands would cut ours out of it.
void strip_managed_claude_hooks(json& hooks) {
  strip_claude_entries(
      hooks, [](const std::string&, const json& entry) { return is_managed_entry(entry); });
}

void strip_managed_flat_hooks(json& hooks) {
  strip_flat_entries(hooks,
                     [](const std::string&, const json& entry) { return is_managed_entry(entry); });
}

// Checks each event as it comes to it, so on failure earlier events have already been extended in
// `hooks`. The caller must then discard the object, as merge_flat does with its copy.
Result<void, std::string> merge_flat_hook_events(
    json& hooks, const std::vector<std::pair<std::string, json>>& entries,
    std::string_view editor_name) {
  for (const auto& [event, added] : entries) {
    const auto existing = hooks.find(event);
    // Also the usual case after a strip: an event that held nothing but dropped entries was
    // erased, and is created again here.
    if (existing == hooks.end()) {
      hooks[event] = added;
      continue;
    }
    if (!existing->is_array()) {
      return qx::err("Refusing to modify " + std::string(editor_name) + " hook event '" + event +
                     "': its value is not an array.");
    }
    for (const json& entry : added) existing->push_back(entry);
  }
  return {};
}

Result<json, std::string> merge_claude_hooks(const ConfigEditRecord& record, const fs::path& path,
                                             HookChanges* changes) {
  json document = record.root;
  // A copy apart from `document`, put back only at the end. With no hooks in the file it stays an
  // empty object to be filled.
  json hooks = json::object();
  if (const auto found = document.find("hooks"); found != document.end() && !found->is_null()) {
    if (!found->is_object()) {
      return qx::err("Refusing to modify " + path.string() + ": \"hooks\" is not a JSON object.");
    }
    hooks = *found;
  }
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  HookMerge merge(changes);
  const auto missing = merge.settle(
      std::span<const ClaudeHookRow>(kClaudeHooks),
      [&](const ClaudeHookRow& row) {
        // The entries of the groups of the row's matcher.
        std::vector<json*> out;
        // Narrowing by matcher here is what lets claude_command_entry_fits ignore it. An entry of
        // ours in a group of another matcher is not offered to the row, so the strip pass removes
        // it and the row is written new.
        for (json* group : event_entries(hooks, row.event)) {
          if (!group->is_object() || !hook_matcher_fits(*group, row.matcher)) continue;
          const auto inner = group->find("hooks");
          if (inner == group->end() || !inner->is_array()) continue;
          for (json& entry : *inner) out.push_back(&entry);
        }
        return out;
      },
      claude_command_entry_fits,
      [&](const ClaudeHookRow& row) { return claude_entry(executable, row); });
  // Runs after settle has claimed its entries and before the new groups go in, which taken_ does
  // not know.
  strip_claude_entries(hooks, [&](const std::string& event, const json& entry) {
    return merge.drops(event, entry);
  });
  std::vector<ClaudeHookRow> added;
  for (const ClaudeHookRow* row : missing) {
    merge.appended(row->event, row->hook, claude_entry(executable, *row));
    added.push_back(*row);
  }
  const auto groups = grouped(std::span<const ClaudeHookRow>(added), [&](const ClaudeHookRow& row) {
    return claude_group(executable, row);
  });
  for (const auto& [event, new_groups] : groups) {
    const auto existing = hooks.find(event);
    if (existing == hooks.end()) {
      hooks[event] = new_groups;
      continue;
    }
    // Reached when the user's event value is, say, a string: the strip pass leaves such values
    // alone, and appending would have to destroy it.
    if (!existing->is_array()) {
      return qx::err("Refusing to modify hook event '" + event + "': its value is not an array.");
    }
    for (const json& group : new_groups) existing->push_back(group);
  }
  document["hooks"] = std::move(hooks);
  return document;
}

Result<json, std::string> merge_cursor_hooks(const ConfigEditRecord& record, HookChanges* changes) {
  return merge_flat(record, kCursorHooks, "Cursor", changes);
}

Result<json, std::string> merge_windsurf_hooks(const ConfigEditRecord& record,
                                               HookChanges* changes) {
  return merge_flat(record, kWindsurfHooks, "Windsurf", changes);
}

namespace {

Result<HookChanges, std::string> install_hooks_of(Editor editor) {
  switch (editor) {
    case Editor::Claude:
      return install_json_hooks(claude_settings_path(),
                                "Could not determine Claude Code settings path", editor);
    case Editor::Cursor:
      return install_json_hooks(cursor_hooks_path(), "Could not determine Cursor hooks path",
                                editor);
    case Editor::Windsurf:
      return install_json_hooks(windsurf_hooks_path(), "Could not determine Windsurf hooks path",
                                editor);
    case Editor::Cline:
    case Editor::Roo: {
      HookChanges changes;
      if (auto written = write_hook_wrappers(editor, &changes); !written) {
        return qx::err(std::move(written.error()));
      }
      return changes;
    }
    // Editors without hook files succeed with an empty report.
    default:
      return HookChanges{};
  }
}

}  // namespace

Result<HookChanges, std::string> install_editor_hooks(Editor editor) {
  auto installed = install_hooks_of(editor);
  if (!installed) return installed;
  // Installed again: the hook runs for this editor once more.
  if (auto cleared = mark_hooks_uninstalled(editor, false); !cleared) {
    return qx::err(std::move(cleared.error()));
  }
  return installed;
}

}  // namespace qx::server::setup
