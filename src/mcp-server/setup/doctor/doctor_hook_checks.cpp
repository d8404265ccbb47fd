#include "mcp-server/setup/doctor/doctor_hook_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/setup/doctor/doctor_config_checks.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-types/process/executable_path.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<ManagedHookCommand> owned_hook_command(const json& command) {
  if (!command.is_string()) return std::nullopt;
  return read_managed_hook_command(command.get_ref<const std::string&>());
}

const json& hook_event_list(const json& hooks, std::string_view event) {
  static const json kNone = json::array();
  const auto list = hooks.find(std::string(event));
  return list != hooks.end() && list->is_array() ? *list : kNone;
}

// A command on one line, its line breaks shown.
std::string shown_command(const json& command) {
  std::string out;
  for (const char c : command.get_ref<const std::string&>()) {
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

// The command update-hooks writes for `hook`, as it stands in the file.
std::string current_hook_command(std::string_view hook) {
  return managed_hook_command(escape_double_quoted(resolve_hook_command_path()), hook);
}

// The entries of ours under an event for one hook: how many are current,
// and the entry the check does not accept (a second current one, else one
// of ours for that hook, or for none, that is not current), by its command.
struct HookRowEntries {
  std::size_t fitting = 0;
  std::string second;
  std::string stale;
  // The lines never rewritten that run the hook, and the first that names
  // it in a form not current: update-hooks mends neither.
  std::vector<std::string> users;
  std::string users_stale;
  // The first line of another shell's, which doctor cannot read, and why.
  std::string unread;
  std::string unread_why;

  // Our hook's words inside what another shell runs: doctor cannot tell
  // whether its program runs, nor which hook it names.
  static bool in_other_shell(const ManagedHookCommand& owned) {
    return !owned.unjudged.empty() && owned.command &&
           (owned.command->words.size() < 2 || owned.command->words[1].value != "hook");
  }

  void note(const json& entry, bool fits, std::string_view hook) {
    if (fits) {
      const auto owned = owned_hook_command(entry["command"]);
      if (owned && !is_ours_alone(*owned)) users.push_back(shown_command(entry["command"]));
      if (++fitting != 2) return;
      second = shown_command(entry["command"]);
      // One never rewritten is a second that update-hooks leaves: said why.
      if (owned && !is_ours_alone(*owned)) second += " (" + why_left(*owned) + ")";
      return;
    }
    if (!stale.empty() || !entry.is_object() || !entry.contains("command")) return;
    const auto owned = owned_hook_command(entry["command"]);
    if (!owned) return;
    // A shell that reads its words otherwise than sh (`fish -c '…'`) hides
    // which hook it runs, if any: its line stands beside every row of its
    // event, left as it is, and said.
    if (in_other_shell(*owned)) {
      stale = "set aside: " + shown_command(entry["command"]) + " (" + why_left(*owned) + ")";
      unread = shown_command(entry["command"]);
      unread_why = why_left(*owned);
      return;
    }
    if (owned->named && *owned->named != hook) return;
    // One that is never rewritten is named with why it was set aside.
    if (is_ours_alone(*owned)) {
      stale = "not current: " + shown_command(entry["command"]);
    } else {
      stale = "set aside: " + shown_command(entry["command"]) + " (" + why_left(*owned) + ")";
      users_stale = shown_command(entry["command"]);
    }
  }
  // The failure that names the entry doctor does not accept; none when
  // exactly one is current.
  std::optional<HookEntriesFault> failure(std::string_view hook, std::string_view event) const {
    if (fitting == 1) return std::nullopt;
    HookEntriesFault out;
    out.detail = "expected exactly one current managed " + std::string(hook) + " entry for event " +
                 std::string(event);
    const std::string current = "`" + current_hook_command(hook) + "`";
    if (fitting > 1) {
      out.detail += "; a second: " + second;
      // update-hooks takes out a second of ours, never a line of the
      // user's: where two of theirs run it, one of them is changed.
      if (users.size() > 1) {
        // The first few name the place; the rest are counted.
        constexpr std::size_t kNamed = 3;
        std::string lines;
        for (std::size_t i = 0; i < users.size() && i < kNamed; ++i) {
          lines += (i == 0 ? "`" : ", `") + users[i] + "`";
        }
        if (users.size() > kNamed)
          lines += " and " + std::to_string(users.size() - kNamed) + " more";
        out.by_hand = std::string(event) + " runs " + current + " from " +
                      std::to_string(users.size()) +
                      " entries that hold commands of the user's too: " + lines +
                      "; take it out of all of them but one, keeping the user's commands";
      }
    } else if (!stale.empty()) {
      out.detail += "; " + stale;
      if (!users_stale.empty()) {
        out.by_hand = "the " + std::string(event) + " entry `" + users_stale + "` runs our " +
                      std::string(hook) + " hook in a form that is not current; change that " +
                      "command of ours in it to " + current + ", keeping the user's commands";
      }
    }
    return out;
  }
  // With the one current entry: a line of the user's that also runs the
  // hook, from a program path not current. update-hooks never rewrites a
  // line of the user's, and leaves ours since that line is not current.
  std::optional<HookEntriesFault> warning(std::string_view hook, std::string_view event) const {
    if (fitting == 1 && users_stale.empty() && !unread.empty()) {
      return HookEntriesFault{"the " + std::string(event) + " entry `" + unread +
                                  "` beside the current entry is left as it is (" + unread_why +
                                  ")",
                              "if the entry `" + unread + "` runs our " + std::string(hook) +
                                  " hook too, take that command of ours out of it, keeping the "
                                  "user's commands"};
    }
    if (fitting != 1 || users_stale.empty()) return std::nullopt;
    return HookEntriesFault{
        "the " + std::string(event) + " entry `" + users_stale + "` runs our " + std::string(hook) +
            " hook in a form that is not current beside the current entry",
        "take that command of ours out of the entry `" + users_stale +
            "`, keeping the user's commands"};
  }
};

// Every owned command of a hooks object, with its event, and the entry and
// its group (none in a flat file): in the groups' `hooks` arrays of Claude
// Code's form, in the event arrays of the flat ones.
template <class Visit>
void for_each_owned_entry(const json& hooks, bool grouped, Visit visit) {
  const auto entries_of = [&](std::string_view event, const json* group, const json& list) {
    if (!list.is_array()) return;
    for (const json& entry : list) {
      if (!entry.is_object() || !entry.contains("command")) continue;
      const auto owned = owned_hook_command(entry["command"]);
      // A line never rewritten that runs none of ours is the user's.
      if (!owned ||
          (!is_ours_alone(*owned) && !(owned->hook && serves_hook(*owned, *owned->hook)))) {
        continue;
      }
      visit(event, *owned, group, entry);
    }
  };
  for (const auto& [event, list] : hooks.items()) {
    if (!list.is_array()) continue;
    if (!grouped) {
      entries_of(event, nullptr, list);
      continue;
    }
    for (const json& group : list) {
      if (!group.is_object()) continue;
      if (const auto entries = group.find("hooks"); entries != group.end()) {
        entries_of(event, &group, *entries);
      }
    }
  }
}

// How many commands are ours, and the first that is no row's current entry
// (`fits` given its event, group and entry), by its command.
struct OwnedEntries {
  std::size_t count = 0;
  std::string extra;
};
template <class Fits>
OwnedEntries owned_entries(const json& hooks, bool grouped, const Fits& fits) {
  OwnedEntries out;
  for_each_owned_entry(
      hooks, grouped,
      [&](std::string_view event, const ManagedHookCommand&, const json* group, const json& entry) {
        ++out.count;
        if (out.extra.empty() && !fits(event, group, entry)) {
          out.extra = shown_command(entry["command"]);
        }
      });
  return out;
}

std::string owned_count_failure(const OwnedEntries& owned, std::string_view what,
                                std::size_t rows) {
  std::string out = "found " + std::to_string(owned.count) + " owned " + std::string(what) +
                    " but the current schema requires " + std::to_string(rows);
  if (!owned.extra.empty()) out += "; not one of them: " + owned.extra;
  return out;
}

// Where an entry's command of ours stands in a line or script of the
// user's, which update-hooks never rewrites: what to change there by hand.
// Empty for one of ours alone, which update-hooks replaces.
std::string by_hand_step(const ManagedHookCommand& command, const fs::path& file,
                         const json& line) {
  if (command.script && command.script_line > 0) {
    return "by hand in " + display_path(*command.script) + ": take our command out of its line " +
           std::to_string(command.script_line) + " `" + command.script_text + "`";
  }
  if (is_ours_alone(command)) return {};
  return "by hand in " + display_path(file) + ": take our command out of the entry `" +
         shown_command(line) + "`";
}

// The commands a shell would refuse, run as a comment, never come to or
// fail to start, and those only the shell running them can judge: how
// many, and the first of each, where it is and why.
struct UnrunnableCommands {
  // `runs_in`: the folder the agent runs its hooks in; none for a hook it
  // runs in whatever folder it was started in.
  explicit UnrunnableCommands(std::optional<fs::path> runs_in) : runs_in(std::move(runs_in)) {}

  std::optional<fs::path> runs_in;
  std::size_t count = 0;
  std::string first_site;
  std::string first_reason;
  std::optional<std::string> first_program;
  std::size_t unjudged = 0;
  std::string unjudged_site;
  std::string unjudged_reason;
  // Where the first stands in a line or script of the user's, which
  // update-hooks leaves as it is: what to change in it by hand.
  std::string first_by_hand;
  std::string unjudged_by_hand;

  // The command of a line that runs `hook` of ours, judged where it
  // stands; run in the background and given its input by the hook, as our
  // git hooks run theirs so that git waits for none of it, it runs all the
  // same.
  template <class Site>
  void note(const types::ShellWords& line, std::string_view hook, Site site) {
    for (const types::ShellCommand& command : line.commands) {
      const auto& words = command.words;
      for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i].value != "hook" || words[i + 1].value != hook) continue;
        HookRun run = judge_shell_command(command, runs_in);
        if (run.kind == HookRun::Kind::Background || run.kind == HookRun::Kind::OtherInput ||
            run.kind == HookRun::Kind::PipedInput) {
          run.kind = HookRun::Kind::Runs;
        }
        note(run, site);
        return;
      }
    }
    note(line.fault == types::ShellLineFault::None
             ? HookRun{HookRun::Kind::Unread, {}, {}}
             : HookRun{HookRun::Kind::Refused, line.fault, line.refused},
         site);
  }
  // `by_hand`: where the command stands in what is the user's, what to
  // change there.
  template <class Site>
  void note(const ManagedHookCommand& command, Site site, const std::string& by_hand = {}) {
    note(judge_hook_run(command, runs_in), site, by_hand);
  }

  // `site` gives the command's place, asked only for the first.
  template <class Site>
  void note(const HookRun& run, Site site, const std::string& by_hand = {}) {
    using Kind = HookRun::Kind;
    switch (run.kind) {
      case Kind::Runs:
        return;
      case Kind::UnknownReach:
      case Kind::UnknownProgram:
      case Kind::Unread:
      case Kind::Background:
      case Kind::OtherInput:
      case Kind::PipedInput:
        if (unjudged++ > 0) return;
        unjudged_site = site();
        unjudged_by_hand = by_hand;
        if (run.kind == Kind::UnknownReach) {
          unjudged_reason =
              "whether the shell runs it depends on " + run.detail + ", which doctor cannot tell";
        } else if (run.kind == Kind::UnknownProgram) {
          unjudged_reason =
              "the program is what the shell makes of " + run.detail + ", which doctor cannot tell";
        } else if (run.kind == Kind::Background) {
          unjudged_reason =
              "the shell runs it in the background, waiting for none of it and giving it none of "
              "the agent's input";
        } else if (run.kind == Kind::OtherInput) {
          unjudged_reason =
              "the shell gives it its input from " + run.detail + ", not the agent's input";
        } else if (run.kind == Kind::PipedInput) {
          unjudged_reason = "it reads what " + run.detail +
                            " writes, which doctor cannot tell is the agent's input";
        } else {
          unjudged_reason =
              "the shell comes to it through what doctor does not read, so doctor cannot tell "
              "what runs";
        }
        return;
      default:
        break;
    }
    if (count++ > 0) return;
    first_site = site();
    first_by_hand = by_hand;
    if (run.kind == Kind::Skipped) {
      first_reason = "the shell never runs it: " + run.detail + " stands before it";
      return;
    }
    if (run.kind == Kind::Refused) {
      switch (run.fault) {
        case types::ShellLineFault::Comment:
          first_reason = "the command is a comment, so the shell runs nothing";
          break;
        case types::ShellLineFault::Dangling:
          first_reason = "the shell refuses the command: nothing follows its " + run.detail;
          break;
        case types::ShellLineFault::Unexpected:
          first_reason =
              "the shell refuses the command: its " + run.detail + " stands where none may";
          break;
        case types::ShellLineFault::NoFileNumber:
          first_reason =
              "the shell stops at the command: its " + run.detail + " names no file number";
          break;
        default:
          first_reason = "the shell refuses the command: its " + run.detail + " is never closed";
      }
      return;
    }
    const std::string& program = run.detail;
    if (run.bash_only) {
      first_reason =
          "the line fails where the agent's shell (sh) runs it: its exec takes no "
          "options, so it runs a program named " +
          program + " (status 127); only bash reads it as written";
      first_program = program;
      return;
    }
    // Found or not from where doctor runs, it is not there from most of
    // the folders the agent may start in.
    // (A quoted "~" is one too, but its fault is the quotes.)
    if (!runs_in && program.find('/') != std::string::npos && fs::path(program).is_relative() &&
        !types::names_home_folder(program)) {
      first_reason =
          "local binary is a relative path, taken from whatever folder the agent starts in: " +
          program;
    } else {
      first_reason = local_binary_failure(run.failure, program);
    }
    first_program = program;
  }

  // "{k} of {n} {what} cannot run ({site}[ first]): {reason}" when some
  // cannot; else the warning that some cannot be judged, when some cannot;
  // else none.
  std::optional<DoctorCheck> finding(std::string_view surface, const fs::path& path,
                                     std::size_t total, std::string_view what,
                                     std::string_view fix) const {
    const auto of_total = [&](std::size_t k) {
      return std::to_string(k) + " of " + std::to_string(total) + " " + std::string(what);
    };
    // update-hooks never rewrites a line of the user's, so it alone would
    // leave the finding as it is: ours comes out of that line by hand, and
    // then update-hooks writes the current entry beside it.
    const auto fix_for = [&](const std::string& by_hand) {
      if (by_hand.empty()) return std::string(fix);
      return by_hand + ", keeping the user's commands, which update-hooks leaves as they are;" +
             " then run " + std::string(fix);
    };
    if (count > 0) {
      DoctorCheck check =
          doctor_check_failed(surface, path,
                              of_total(count) + " cannot run (" + first_site +
                                  (count > 1 ? " first" : "") + "): " + first_reason,
                              fix_for(first_by_hand));
      check.unrunnable = first_program;
      return check;
    }
    if (unjudged == 0) return std::nullopt;
    return doctor_check_with_status(surface, path, CheckStatus::Warn,
                                    of_total(unjudged) + " cannot be judged (" + unjudged_site +
                                        (unjudged > 1 ? " first" : "") + "): " + unjudged_reason,
                                    fix_for(unjudged_by_hand));
  }
};

}  // namespace

Result<std::size_t, HookEntriesFault> check_claude_hook_groups(
    const json& hooks, std::optional<HookEntriesFault>* warning) {
  std::optional<HookEntriesFault> warned;
  const auto rows = claude_hook_rows();
  for (const ClaudeHookRow& row : rows) {
    // A group counts once, however many of its entries fit.
    HookRowEntries seen;
    for (const json& group : hook_event_list(hooks, row.event)) {
      if (!group.is_object()) continue;
      const auto entries = group.find("hooks");
      if (entries == group.end() || !entries->is_array()) continue;
      const auto fits = std::find_if(entries->begin(), entries->end(), [&](const json& entry) {
        return claude_entry_fits(group, entry, row) ||
               (claude_group_fits(group, row) && users_entry_serves(entry, row.hook));
      });
      if (fits != entries->end()) {
        seen.note(*fits, true, row.hook);
        continue;
      }
      for (const json& entry : *entries) seen.note(entry, false, row.hook);
    }
    if (auto failure = seen.failure(row.hook, row.event)) return qx::err(std::move(*failure));
    if (!warned) warned = seen.warning(row.hook, row.event);
  }
  const OwnedEntries owned =
      owned_entries(hooks, true, [&](std::string_view event, const json* group, const json& entry) {
        return std::any_of(rows.begin(), rows.end(), [&](const ClaudeHookRow& row) {
          return row.event == event &&
                 (claude_entry_fits(*group, entry, row) ||
                  (claude_group_fits(*group, row) && users_entry_serves(entry, row.hook)));
        });
      });
  if (owned.count != rows.size()) {
    return qx::err(HookEntriesFault{owned_count_failure(owned, "hook commands", rows.size())});
  }
  if (warning != nullptr) *warning = std::move(warned);
  return owned.count;
}

Result<std::size_t, HookEntriesFault> check_flat_hook_entries(
    const json& hooks, std::span<const FlatHookRow> rows, bool windsurf,
    std::optional<HookEntriesFault>* warning) {
  std::optional<HookEntriesFault> warned;
  for (const FlatHookRow& row : rows) {
    HookRowEntries seen;
    for (const json& entry : hook_event_list(hooks, row.event)) {
      seen.note(entry, flat_entry_fits(entry, row, windsurf) || users_entry_serves(entry, row.hook),
                row.hook);
    }
    if (auto failure = seen.failure(row.hook, row.event)) return qx::err(std::move(*failure));
    if (!warned) warned = seen.warning(row.hook, row.event);
  }
  const OwnedEntries owned =
      owned_entries(hooks, false, [&](std::string_view event, const json*, const json& entry) {
        return std::any_of(rows.begin(), rows.end(), [&](const FlatHookRow& row) {
          return row.event == event &&
                 (flat_entry_fits(entry, row, windsurf) || users_entry_serves(entry, row.hook));
        });
      });
  if (owned.count != rows.size()) {
    return qx::err(HookEntriesFault{owned_count_failure(owned, "hook entries", rows.size())});
  }
  if (warning != nullptr) *warning = std::move(warned);
  return owned.count;
}

bool windsurf_entries_use_known_fields(const json& hooks) {
  if (!hooks.is_object()) return false;
  for (const auto& [event, list] : hooks.items()) {
    if (!list.is_array()) continue;
    for (const json& entry : list) {
      if (!entry.is_object() || !entry.contains("command") ||
          !owned_hook_command(entry["command"])) {
        continue;
      }
      if (!windsurf_entry_keys_known(entry)) return false;
    }
  }
  return true;
}

DoctorCheck doctor_check_hooks(Editor editor, const fs::path& path, std::string_view fix) {
  constexpr std::string_view surface = "hooks";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return doctor_check_failed(surface, path, "hooks file missing", fix);
  }
  auto text = read_doctor_file(path);
  if (!text) return doctor_check_failed(surface, path, "unreadable: " + text.error(), fix);
  // update-hooks refuses what follows until the user mends it.
  auto parsed = parse_json_like(*text);
  if (!parsed) {
    return doctor_check_failed(surface, path, "does not parse: " + parsed.error(),
                               by_hand_then(kCorrectSyntax, path, fix));
  }
  if (auto skipped = agent_skips_file(editor, surface, path, *text)) return std::move(*skipped);
  constexpr std::string_view kNoHooks = "hooks is missing or is not an object";
  if (!parsed->is_object()) {
    return doctor_check_failed(surface, path, std::string(kNoHooks),
                               by_hand_then("make a JSON object of", path, fix));
  }
  const auto hooks_at = parsed->find("hooks");
  if (hooks_at == parsed->end() || hooks_at->is_null()) {
    return doctor_check_failed(surface, path, std::string(kNoHooks), fix);
  }
  if (!hooks_at->is_object()) {
    return doctor_check_failed(surface, path, std::string(kNoHooks),
                               by_hand_then("make \"hooks\" an object in", path, fix));
  }
  const json* hooks = &*hooks_at;
  const auto events_are_lists = [&](const auto& rows) {
    return std::all_of(rows.begin(), rows.end(), [&](const auto& row) {
      const auto list = hooks->find(std::string(row.event));
      return list == hooks->end() || list->is_array();
    });
  };
  if (editor == Editor::Claude
          ? !events_are_lists(claude_hook_rows())
          : !events_are_lists(editor == Editor::Cursor ? cursor_hook_rows()
                                                       : windsurf_hook_rows())) {
    return doctor_check_failed(
        surface, path, "an event of ours under hooks is not a list",
        by_hand_then("make every event under \"hooks\" a list in", path, fix));
  }
  Result<std::size_t, HookEntriesFault> owned = std::size_t{0};
  std::optional<HookEntriesFault> warning;
  if (editor == Editor::Claude) {
    owned = check_claude_hook_groups(*hooks, &warning);
  } else if (editor == Editor::Cursor) {
    owned = check_flat_hook_entries(*hooks, cursor_hook_rows(), false, &warning);
  } else {
    owned = check_flat_hook_entries(*hooks, windsurf_hook_rows(), true, &warning);
  }
  if (!owned) {
    const HookEntriesFault& fault = owned.error();
    if (!fault.by_hand) return doctor_check_failed(surface, path, fault.detail, fix);
    return doctor_check_failed(surface, path, fault.detail,
                               "by hand in " + display_path(path) + ": " + *fault.by_hand +
                                   "; then run " + std::string(fix));
  }
  // A user-scope hook runs in whatever folder the agent was started in.
  UnrunnableCommands unrunnable{std::nullopt};
  for_each_owned_entry(
      *hooks, editor == Editor::Claude,
      [&](std::string_view event, const ManagedHookCommand& command, const json*,
          const json& entry) {
        unrunnable.note(
            command, [&] { return command.hook.value_or("") + " for " + std::string(event); },
            by_hand_step(command, path, entry["command"]));
      });
  if (auto found = unrunnable.finding(surface, path, *owned, "managed hook commands", fix)) {
    return std::move(*found);
  }
  if (warning) {
    return doctor_check_with_status(surface, path, CheckStatus::Warn, warning->detail,
                                    "by hand in " + display_path(path) + ": " +
                                        *warning->by_hand + "; then run " + std::string(fix));
  }
  return doctor_check_passed(surface, path,
                             std::to_string(*owned) + " current managed hook entries installed");
}

DoctorCheck doctor_check_hook_wrappers(const fs::path& folder, std::string_view fix) {
  // A user-scope hook runs in whatever folder the agent was started in.
  UnrunnableCommands unrunnable{std::nullopt};
  for (const HookWrapper& wrapper : kHookWrappers) {
    auto text = read_doctor_file(folder / std::string(wrapper.file_name));
    if (!text) {
      return doctor_check_failed(
          "hooks", folder,
          "managed wrapper " + std::string(wrapper.file_name) + " is missing or unreadable", fix);
    }
    const auto command = read_managed_hook_wrapper(*text, wrapper.hook_name);
    if (!command && !is_managed_hook_wrapper(*text)) {
      // update-hooks never overwrites a script of the user's, so it alone
      // would fail.
      return doctor_check_failed(
          "hooks", folder,
          "wrapper " + std::string(wrapper.file_name) + " is a script of the user's, not ours",
          "move " + display_path(folder / std::string(wrapper.file_name)) + " aside, then run " +
              std::string(fix));
    }
    if (!command) {
      return doctor_check_failed("hooks", folder,
                                 "wrapper " + std::string(wrapper.file_name) +
                                     " does not match the current managed template",
                                 fix);
    }
    unrunnable.note(*command, [&] { return std::string(wrapper.file_name); });
  }
  if (auto found = unrunnable.finding("hooks", folder, std::size(kHookWrappers),
                                      "managed wrapper scripts", fix)) {
    return std::move(*found);
  }
  return doctor_check_passed(
      "hooks", folder,
      std::to_string(std::size(kHookWrappers)) + " current managed wrapper scripts installed");
}

DoctorCheck doctor_check_git_hooks(const fs::path& checkout, std::string_view fix) {
  constexpr std::string_view surface = "git_hooks";
  const auto folder = resolve_git_hooks_dir(checkout);
  if (!folder) {
    return doctor_check_failed(surface, checkout, "git cannot say where the checkout's hooks are",
                               fix);
  }
  // git runs a hook from the top of the work tree.
  UnrunnableCommands unrunnable{checkout};
  for (std::string_view name : kManagedGitHookFiles) {
    const fs::path file = *folder / std::string(name);
    const std::string hook(name);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      return doctor_check_failed(surface, *folder, "managed git hook " + hook + " is missing", fix);
    }
    auto text = read_doctor_file(file);
    if (!text) {
      return doctor_check_failed(surface, *folder,
                                 "git hook " + hook + " is unreadable: " + text.error(), fix);
    }
    if (!types::is_executable_file(file)) {
      return doctor_check_failed(
          surface, *folder, "git hook " + hook + " is not executable, so git does not run it", fix);
    }
    const auto command = managed_git_hook_command(*text, name);
    if (!command) {
      return doctor_check_failed(surface, *folder,
                                 "git hook " + hook + " has no current Quorvelantrix block", fix);
    }
    unrunnable.note(hook_command_words(*command), "git-" + hook, [&] { return hook; });
  }
  if (auto found = unrunnable.finding(surface, *folder, kManagedGitHookFiles.size(),
                                      "managed git hooks", fix)) {
    return std::move(*found);
  }
  return doctor_check_passed(
      surface, *folder,
      std::to_string(kManagedGitHookFiles.size()) + " managed git hooks installed");
}

}  // namespace qx::server::setup
