#include "mcp-server/setup/hooks/hook_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/process/simple_command.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrapperComment = "# Quorvelantrix hook wrapper for ";
constexpr std::string_view kWrapperStep = "hook wrapper";

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string path_text(const fs::path& path) { return types::utf8_lossy(path.native()); }

// How many times this thread's reading of a command looked at the file
// system (a program along PATH, a script's text): a reading that did is
// not kept, as the files may say otherwise the next time. And how many
// times it asked which executable runs: a reading that did is kept for
// that executable only.
thread_local std::uint64_t t_file_looks = 0;
thread_local std::uint64_t t_running_looks = 0;

// The managed copy's path as hook commands name it, made again only for
// other settings (another home folder): each reading of a command asks.
const std::string& managed_binary_text() {
  thread_local const types::Settings* made_for = nullptr;
  thread_local std::string text;
  const types::Settings* settings = &types::current_settings();
  if (made_for != settings) {
    text = path_text(managed_binary_path());
    made_for = settings;
  }
  return text;
}

// A marker-less wrapper names one of our executables.
bool wrapper_head_is_product(std::string_view head) {
  const std::string normal = slashed(trim_deleted_suffix(types::trim_white_space(head)));
  const std::size_t cut = normal.rfind('/');
  const std::string base =
      types::ascii_lowercase(cut == std::string::npos ? normal : normal.substr(cut + 1));
  if (base != "quorvelantrix-mcp" && base != "quorvelantrix-mcp.exe") return false;
  if (normal == slashed(managed_binary_text())) return true;
  if (auto running = running_executable_path(); running && normal == slashed(path_text(*running))) {
    return true;
  }
  return is_known_install_place(types::ascii_lowercase(normal));
}

bool carries_marker(std::string_view text) {
  return text.find(kManagedHookMarker) != std::string_view::npos;
}

// A command of ours read from its text, and whether it is in the form
// before the marker.
struct OwnedCommand {
  ManagedHookCommand command;
  bool marker_less = false;
};

// The shells whose words are not read as sh reads them: a marker in what
// they are given cannot be judged.
constexpr std::string_view kOtherShells[] = {"fish", "csh",    "tcsh",  "pwsh", "powershell",
                                             "nu",   "elvish", "xonsh", "rc"};

std::string_view base_name(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool marker_word(const types::ShellWord& word) {
  return word.value ? *word.value == kManagedHookMarker : carries_marker(word.written);
}

// Whether a simple command runs our program's `hook` with the marker
// among its own words: yes, no, or what only the shell running it could
// tell, with why.
enum class Verdict : unsigned char { No, Yes, Unjudged };
struct Reading {
  Verdict verdict = Verdict::No;
  std::string why;
};

Reading runs_our_hook(const types::ShellCommand& command) {
  const auto& words = command.words;
  if (words.size() >= 2 && words[0].value && command.program &&
      types::shell::is_one_of(base_name(*command.program), kOtherShells) &&
      std::any_of(words.begin() + 1, words.end(),
                  [](const auto& word) { return carries_marker(word.written); })) {
    return {Verdict::Unjudged, std::string(base_name(*command.program)) +
                                   " reads its words otherwise than sh, so doctor cannot tell "
                                   "what it runs"};
  }
  if (words.size() < 3 || words[1].value != "hook") return {};
  if (!std::any_of(words.begin() + 2, words.end(), marker_word)) return {};
  if (command.program) return {is_our_program(*command.program) ? Verdict::Yes : Verdict::No, {}};
  const auto& head = words[0].value;
  // A builtin, or a program of another name along a PATH the line sets,
  // is never ours; one of our name is, wherever the shell finds it.
  if (head) {
    if (types::shell::is_builtin(*head)) return {};
    return {is_product_executable_name(*head) ? Verdict::Yes : Verdict::No, {}};
  }
  // A folder only the shell expands, or a quote never closed, before our
  // own name written out is ours all the same.
  std::string written = words[0].written;
  std::erase_if(written, [](char c) { return c == '"' || c == '\'' || c == '\\'; });
  const std::string_view last = base_name(written);
  if (last.find_first_of("$`") == std::string_view::npos && is_product_executable_name(last)) {
    return {Verdict::Yes, {}};
  }
  return {Verdict::Unjudged, "the program is what the shell makes of " + words[0].written +
                                 ", which doctor cannot tell is ours"};
}

// `eval` runs its words joined as a line of its own: what that line runs
// is ours as a line's is, though doctor does not read how.
bool evals_our_hook(const types::ShellCommand& command, int depth);

bool line_runs_our_hook(const types::ShellWords& line, int depth) {
  return std::any_of(line.commands.begin(), line.commands.end(), [&](const auto& command) {
    return runs_our_hook(command).verdict == Verdict::Yes || evals_our_hook(command, depth);
  });
}

bool evals_our_hook(const types::ShellCommand& command, int depth) {
  // An eval of an eval is rare; past a few only the shell can tell.
  constexpr int kMostEvals = 4;
  const auto& words = command.words;
  if (depth >= kMostEvals || words.size() < 2 || words[0].value != "eval") return false;
  std::string text;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].value) return false;
    if (i > 1) text += ' ';
    text += *words[i].value;
  }
  if (!carries_marker(text)) return false;
  return line_runs_our_hook(hook_command_words(text), depth + 1);
}

// The first command of a line but `ours`, as written: the user's.
std::string other_command(const types::ShellWords& line, const types::ShellCommand* ours) {
  for (const types::ShellCommand& command : line.commands) {
    if (&command == ours) continue;
    std::string out;
    for (const types::ShellWord& word : command.words) {
      if (!out.empty()) out += ' ';
      out += word.written;
    }
    return out;
  }
  return {};
}

// The command of ours among a line's: the first that runs our program's
// `hook` with the marker among its own words; else, without it, the first
// that is one of our executables (`is_ours`) with "hook" and a hook name
// alone; else one only the shell could tell is ours. The marker anywhere
// else (another program's argument, a string nothing runs, a comment
// after a command) is the user's mention of it.
template <class IsOurs>
std::optional<OwnedCommand> owned_command(const types::ShellWords& line, const IsOurs& is_ours) {
  const types::ShellCommand* found = nullptr;
  const types::ShellCommand* unjudged = nullptr;
  std::string why;
  bool marker_less = false;
  for (const types::ShellCommand& command : line.commands) {
    Reading read = runs_our_hook(command);
    if (read.verdict == Verdict::Yes) {
      found = &command;
      break;
    }
    if (read.verdict == Verdict::Unjudged && !unjudged) {
      unjudged = &command;
      why = std::move(read.why);
    }
  }
  for (std::size_t i = 0; !found && i < line.commands.size(); ++i) {
    const types::ShellCommand& command = line.commands[i];
    const auto& words = command.words;
    if (words.size() == 3 && words[1].value == "hook" && words[2].value && command.program &&
        is_ours(*command.program)) {
      found = &command;
      marker_less = true;
    }
  }
  ManagedHookCommand read;
  read.fault = line.fault;
  read.refused = line.refused;
  if (!found && unjudged) {
    found = unjudged;
    read.unjudged = std::move(why);
  }
  if (!found) {
    // Ours, though where the shell's words are not read.
    if (!line_runs_our_hook(line, 0)) return std::nullopt;
    if (line.commands.size() > 1) read.beside = other_command(line, nullptr);
    return OwnedCommand{std::move(read), false};
  }
  read.beside = other_command(line, found);
  OwnedCommand owned{std::move(read), marker_less};
  const auto& words = found->words;
  if (words.size() >= 3) owned.command.named = words[2].value;
  if (!marker_less && words.size() == 4 && words[1].value == "hook" &&
      words[3].value == kManagedHookMarker) {
    owned.command.hook = words[2].value;
  }
  owned.command.command = *found;
  return owned;
}

// A command of ours read from its text. A text of comments alone is read
// for one of its lines that, made a command again, is ours: a note may
// stand before a command of ours the user made a comment, as a wrapper's
// header does.
template <class IsOurs>
std::optional<OwnedCommand> read_owned_command(std::string_view text, types::ShellDialect dialect,
                                               const IsOurs& is_ours) {
  const types::ShellWords line = hook_command_words(text, dialect);
  if (auto owned = owned_command(line, is_ours)) return owned;
  if (line.fault == types::ShellLineFault::Comment) {
    for (std::string_view each : types::text_lines(text)) {
      if (auto owned = owned_command(hook_command_words(each, dialect), is_ours)) return owned;
    }
  }
  if (dialect != types::ShellDialect::Sh) return std::nullopt;
  // Written for bash (`exec -a`), where dash runs another program: ours,
  // and what dash runs is judged.
  const types::ShellWords bash = hook_command_words(text, types::ShellDialect::Bash);
  auto owned = owned_command(bash, is_ours);
  if (!owned || !owned->command.command || !owned->command.unjudged.empty() ||
      bash.commands.size() != line.commands.size()) {
    return std::nullopt;
  }
  const std::size_t at = static_cast<std::size_t>(
      std::find_if(bash.commands.begin(), bash.commands.end(),
                   [&](const types::ShellCommand& each) {
                     return each.words.size() == owned->command.command->words.size() &&
                            std::equal(each.words.begin(), each.words.end(),
                                       owned->command.command->words.begin(),
                                       [](const auto& a, const auto& b) {
                                         return a.written == b.written;
                                       });
                   }) -
      bash.commands.begin());
  if (at >= line.commands.size()) return std::nullopt;
  owned->command.command = line.commands[at];
  owned->command.bash_only = true;
  return owned;
}

// A shell script of the user's that an entry's line runs, read as our
// wrappers are: ours, where it runs our hook.
std::optional<ManagedHookCommand> script_command(const types::ShellWords& line);

bool is_managed_binary(const std::string& program) { return program == managed_binary_text(); }

// The shell a script's "#!" line names: bash, or a shell read as `sh`.
types::ShellDialect script_dialect(std::string_view text) {
  return shebang_program(text) == "bash" ? types::ShellDialect::Bash : types::ShellDialect::Sh;
}

// A wrapper script with its lines ended by a line feed alone.
std::string wrapper_script_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : types::text_lines(text)) {
    out += line;
    out += '\n';
  }
  return out;
}

// The line of a wrapper that holds our command, to say what was replaced.
std::string wrapper_command(std::string_view text) {
  std::string_view last;
  for (std::string_view line : types::text_lines(text)) {
    if (carries_marker(line)) return std::string(line);
    if (!types::trim_white_space(line).empty()) last = line;
  }
  return std::string(last);
}

std::string wrapper_script(std::string_view escaped_executable, std::string_view hook_name) {
  return "#!/bin/bash\n" + std::string(kWrapperComment) + std::string(hook_name) + "\nexec " +
         managed_hook_command(escaped_executable, hook_name) + "\n";
}

}  // namespace

std::string resolve_hook_command_path() {
  if (auto text = managed_or_running_executable_text()) return *text;
  if (auto found = find_on_search_path(kProductExecutable)) {
    if (auto text = executable_path_text(*found)) return *text;
  }
  return std::string(kProductExecutable);
}

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string managed_hook_command(std::string_view escaped_executable, std::string_view hook_name) {
  return "\"" + std::string(escaped_executable) + "\" hook " + std::string(hook_name) + " " +
         std::string(kManagedHookMarker);
}

types::ShellWords hook_command_words(std::string_view command, types::ShellDialect dialect) {
  // PowerShell hook commands start with its call operator.
  if (const std::size_t start = command.find_first_not_of(" \t\n");
      start != std::string_view::npos && command.substr(start).starts_with("& ")) {
    command.remove_prefix(start + 2);
  }
  return types::shell_words(command, client::user_home_folder(), dialect);
}

namespace {

// The readings of hook commands made from their text alone, for the
// settings (the home folder, PATH) and the running executable they were
// made under. An install reads each entry's command several times, once
// more in its rehearsal, and doctor reads the same ones again for every
// check; each read as the shell reads it costs tens of thousands of
// instructions. Bounded: past the counts it starts again.
class ReadingMemo {
 public:
  struct Kept {
    std::optional<ManagedHookCommand> reading;
    // The running executable the reading asked after, where it asked.
    std::optional<std::optional<std::string>> running;
  };

  std::optional<Kept> find(const types::Settings* settings, std::string_view command) {
    const std::lock_guard lock(mu_);
    if (settings != settings_) return std::nullopt;
    const auto found = readings_.find(std::string(command));
    if (found == readings_.end()) return std::nullopt;
    return found->second;
  }

  void keep(const types::Settings* settings, std::string_view command, Kept kept) {
    if (command.size() > kLongestKept) return;
    const std::lock_guard lock(mu_);
    if (settings != settings_ || readings_.size() >= kMostKept ||
        kept_bytes_ + command.size() > kMostBytes) {
      readings_.clear();
      kept_bytes_ = 0;
      settings_ = settings;
    }
    const auto [at, added] = readings_.insert_or_assign(std::string(command), std::move(kept));
    if (added) kept_bytes_ += command.size();
  }

 private:
  static constexpr std::size_t kLongestKept = 4096;
  static constexpr std::size_t kMostKept = 512;
  static constexpr std::size_t kMostBytes = 256U << 10;
  std::mutex mu_;
  const types::Settings* settings_ = nullptr;
  std::unordered_map<std::string, Kept> readings_;
  std::size_t kept_bytes_ = 0;
};

std::optional<std::string> running_executable_text() {
  auto running = running_executable_path();
  if (!running) return std::nullopt;
  return path_text(*running);
}

ReadingMemo& reading_memo() {
  static ReadingMemo memo;
  return memo;
}

std::optional<ManagedHookCommand> read_managed_hook_command_afresh(std::string_view command) {
  auto owned = read_owned_command(command, types::ShellDialect::Sh, is_managed_binary);
  if (owned) return std::move(owned->command);
  return script_command(hook_command_words(command));
}

}  // namespace

std::optional<ManagedHookCommand> read_managed_hook_command(std::string_view command) {
  const types::Settings* settings = &types::current_settings();
  if (auto known = reading_memo().find(settings, command)) {
    if (!known->running || *known->running == running_executable_text()) {
      return std::move(known->reading);
    }
  }
  const std::uint64_t file_looks = t_file_looks;
  const std::uint64_t running_looks = t_running_looks;
  ReadingMemo::Kept kept{read_managed_hook_command_afresh(command), std::nullopt};
  if (t_file_looks == file_looks) {
    if (t_running_looks != running_looks) kept.running = running_executable_text();
    reading_memo().keep(settings, command, kept);
  }
  return std::move(kept.reading);
}

namespace {

// A stretch of a line the shell reads as one: a pipeline of the line's own
// lists, or the operator after it.
struct LineSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
struct ListedLine {
  std::vector<LineSpan> pipelines;
  // After each pipeline: "&&", "||", a run of ";", "&" and line feeds, or
  // nothing at the line's end.
  std::vector<std::string> operators;
  std::vector<LineSpan> operator_spans;
  // Why the line cannot be split so; empty where it can.
  std::string unread;
};

// The end of what an opener at `at` opens (a quote, a backquote, "$(",
// "${", a subshell's "("), just past its closer; npos where it is never
// closed.
std::size_t past_closer(std::string_view text, std::size_t at);

std::size_t past_closer(std::string_view text, std::size_t at) {
  const char opener = text[at];
  if (opener == '\'') {
    const std::size_t close = text.find('\'', at + 1);
    return close == std::string_view::npos ? close : close + 1;
  }
  const bool dollar = opener == '$';
  const char kind = dollar ? text[at + 1] : opener;
  const char closer = kind == '"' ? '"' : kind == '`' ? '`' : kind == '{' ? '}' : ')';
  std::size_t i = at + (dollar ? 2 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == closer) return i + 1;
    if (kind == '`') {
      ++i;
      continue;
    }
    if (c == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
      i = past_closer(text, i);
    } else if (c == '"' || c == '`' || (c == '\'' && kind != '"') || (c == '(' && kind == '(')) {
      i = past_closer(text, i);
    } else {
      ++i;
    }
    if (i == std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// The line's own lists, as sh splits them: at "&&", "||", ";", "&" and
// line feeds outside quotes, substitutions and subshells. A pipe stays
// inside its pipeline.
ListedLine listed_line(std::string_view text) {
  ListedLine out;
  std::size_t start = 0;
  const auto close_pipeline = [&](std::size_t end, std::string op, std::size_t op_end) {
    std::string_view fragment = text.substr(start, end - start);
    const std::size_t lead = fragment.size() - types::trim_white_space_start(fragment).size();
    const std::size_t kept = types::trim_white_space(fragment).size();
    if (kept == 0) {
      // Nothing between two list operators: a run of them, or the line's
      // leading or trailing ones.
      if (op == "&&" || op == "||" ||
          (!out.operators.empty() &&
           (out.operators.back() == "&&" || out.operators.back() == "||"))) {
        out.unread = "the shell refuses the line, so what runs in it cannot be told apart";
      } else if (!out.operators.empty()) {
        out.operators.back() += op;
        out.operator_spans.back().end = op_end;
      }
    } else {
      out.pipelines.push_back({start + lead, start + lead + kept});
      out.operators.push_back(std::move(op));
      out.operator_spans.push_back({end, op_end});
    }
    start = op_end;
  };
  bool word_start = true;
  std::size_t i = 0;
  while (i < text.size() && out.unread.empty()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\') {
      i += 2;
      word_start = false;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '(' ||
        (c == '$' && (next == '(' || next == '{'))) {
      const std::size_t past = past_closer(text, i);
      if (past == std::string_view::npos) {
        out.unread = "the shell refuses the line, so what runs in it cannot be told apart";
        break;
      }
      i = past;
      word_start = false;
      continue;
    }
    if (c == '#' && word_start) {
      const std::size_t feed = text.find('\n', i);
      i = feed == std::string_view::npos ? text.size() : feed;
      continue;
    }
    if (c == ')') {
      // Only a case command's patterns close what nothing opened.
      out.unread = "the line holds a case command, which is left whole";
      break;
    }
    if (c == '<' && next == '<') {
      out.unread = "the line holds a here-document, which is left whole";
      break;
    }
    if ((c == '<' || c == '>') && (next == '&' || next == '|' || next == '>')) {
      i += 2;
      word_start = true;
      continue;
    }
    if (c == '&' && next == '&') {
      close_pipeline(i, "&&", i + 2);
      i += 2;
    } else if (c == '|' && next == '|') {
      close_pipeline(i, "||", i + 2);
      i += 2;
    } else if (c == ';' && next == ';') {
      out.unread = "the line holds a case command, which is left whole";
    } else if (c == ';' || c == '&' || c == '\n') {
      close_pipeline(i, std::string(1, c), i + 1);
      ++i;
    } else {
      ++i;
    }
    word_start = c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' ||
                 c == '<' || c == '>';
  }
  if (out.unread.empty()) close_pipeline(text.size(), "", text.size());
  return out;
}

bool separates_lists(const std::string& op) { return op != "&&" && op != "||"; }

// What is left of a line runs nothing worth an entry: `true`, `:` and `cd`.
bool runs_nothing_worth_keeping(std::string_view rest) {
  const types::ShellWords words = hook_command_words(rest);
  return std::all_of(words.commands.begin(), words.commands.end(), [](const auto& command) {
    const auto& head = command.words.empty() ? std::nullopt : command.words.front().value;
    return head && (*head == "true" || *head == ":" || *head == "cd");
  });
}

// `sh -c '…'` (or bash's, dash's, zsh's or ksh's, with `-lc`) whose
// single-quoted string runs ours: that string with ours taken out, the
// fragment as it would then be written, or why it stays; none for any other
// fragment.
std::optional<LineWithoutOurs> shell_string_without_ours(std::string_view fragment) {
  const std::size_t space = fragment.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view head = fragment.substr(0, space);
  constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh"};
  if (head.find_first_of("'\"\\$`") != std::string_view::npos ||
      std::find(std::begin(kShells), std::end(kShells), base_name(head)) == std::end(kShells)) {
    return std::nullopt;
  }
  std::string_view after = types::trim_white_space_start(fragment.substr(space));
  const std::size_t flag_end = after.find(' ');
  if (flag_end == std::string_view::npos) return std::nullopt;
  const std::string_view flag = after.substr(0, flag_end);
  if (flag != "-c" && flag != "-lc") return std::nullopt;
  const std::string_view quoted = types::trim_white_space(after.substr(flag_end));
  if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'' ||
      quoted.substr(1, quoted.size() - 2).find('\'') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  const auto read = read_managed_hook_command(inner);
  if (!read) return std::nullopt;
  LineWithoutOurs out;
  if (is_ours_alone(*read)) return out;
  auto without = line_without_ours(inner);
  if (!without) return std::nullopt;
  if (!without->left.empty() || without->rest.empty()) return without;
  out.rest = std::string(head) + " " + std::string(flag) + " '" + without->rest + "'";
  return out;
}

}  // namespace

std::optional<LineWithoutOurs> line_without_ours(std::string_view line) {
  const auto ours = read_managed_hook_command(line);
  if (!ours || is_ours_alone(*ours)) return std::nullopt;
  LineWithoutOurs out;
  const auto leave = [&](std::string why) {
    out.left = std::move(why);
    return out;
  };
  if (!ours->unjudged.empty()) return leave(why_left(*ours));
  if (ours->fault != types::ShellLineFault::None && ours->fault != types::ShellLineFault::Comment) {
    return leave("the shell refuses the line, so what runs in it cannot be told apart");
  }
  const ListedLine listed = listed_line(line);
  if (!listed.unread.empty()) {
    return leave(listed.unread);
  }
  // Each pipeline is ours alone, the user's, or holds ours among the
  // user's, which is left whole.
  const std::size_t count = listed.pipelines.size();
  std::vector<bool> is_ours(count, false);
  // The user's fragments that a shell's string of ours was taken out of.
  std::vector<std::pair<LineSpan, std::string>> rewritten;
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    const LineSpan span = listed.pipelines[i];
    const std::string_view fragment = line.substr(span.begin, span.end - span.begin);
    const types::ShellWords words = hook_command_words(fragment);
    if (words.fault != types::ShellLineFault::None &&
        words.fault != types::ShellLineFault::Comment) {
      // `if`, `while`, `{` and a function's body hold lists of their own,
      // which only the whole command makes sense of.
      return leave("the line holds a compound command, which is left whole");
    }
    const auto read = read_managed_hook_command(fragment);
    if (!read) continue;
    if (read->script) {
      out.script = read->script;
      continue;
    }
    if (!read->unjudged.empty()) return leave(why_left(*read));
    if (auto inner = shell_string_without_ours(fragment)) {
      if (!inner->left.empty()) return leave(std::move(inner->left));
      if (inner->rest.empty()) {
        is_ours[i] = true;
        any = true;
      } else {
        rewritten.push_back({span, std::move(inner->rest)});
      }
      continue;
    }
    if (!is_ours_alone(*read)) {
      // A pipeline, a group, a subshell or a shell's string: what the
      // user's part of it does without ours only the user can say.
      const bool whole = fragment == types::trim_white_space(line);
      return leave("ours stands in " +
                   (whole ? std::string("one command") : std::string(fragment)) +
                   " with the user's " + read->beside + ", which is left whole");
    }
    is_ours[i] = true;
    any = true;
  }
  if (!any && rewritten.empty()) return leave(why_left(*ours));

  // Each of ours goes with the operator that joins it to the user's part
  // of its list: the one before it, or the one after it where it leads the
  // list; a list of ours alone goes with its own separator.
  std::vector<LineSpan> cut;
  std::size_t first = 0;
  while (first < count) {
    std::size_t last = first;
    while (last + 1 < count && !separates_lists(listed.operators[last])) ++last;
    bool all_ours = true;
    for (std::size_t i = first; i <= last; ++i) all_ours = all_ours && is_ours[i];
    if (all_ours) {
      const bool trailing = last + 1 == count;
      if (!trailing) {
        cut.push_back({listed.pipelines[first].begin, listed.pipelines[last + 1].begin});
      } else if (first > 0 && listed.operators[first - 1].find('&') == std::string::npos) {
        cut.push_back({listed.pipelines[first - 1].end, line.size()});
      } else {
        cut.push_back({listed.pipelines[first].begin, line.size()});
      }
    } else {
      bool kept_before = false;
      for (std::size_t i = first; i <= last; ++i) {
        if (!is_ours[i]) {
          kept_before = true;
          continue;
        }
        if (kept_before) {
          cut.push_back({listed.pipelines[i - 1].end, listed.pipelines[i].end});
        } else {
          cut.push_back({listed.pipelines[i].begin, listed.pipelines[i + 1].begin});
        }
      }
    }
    first = last + 1;
  }
  // Cuts and rewritten fragments never overlap: a cut ends where a fragment of
  // the user's starts, or starts where one ends.
  std::vector<std::pair<LineSpan, std::string>> edits = std::move(rewritten);
  for (const LineSpan& span : cut) edits.push_back({span, {}});
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  std::string rest;
  std::size_t at = 0;
  for (const auto& [span, text] : edits) {
    if (span.begin > at) rest.append(line.substr(at, span.begin - at));
    if (span.end > at) rest.append(text);
    at = std::max(at, span.end);
  }
  if (at < line.size()) rest.append(line.substr(at));
  const std::string_view trimmed = types::trim_white_space_end(rest);
  rest.resize(trimmed.size());

  const types::ShellWords left = hook_command_words(rest);
  if (left.fault != types::ShellLineFault::None && left.fault != types::ShellLineFault::Comment) {
    return leave("taking ours out would leave a line the shell refuses");
  }
  if (runs_nothing_worth_keeping(rest)) rest.clear();
  out.rest = std::move(rest);
  return out;
}

bool is_ours_alone(const ManagedHookCommand& command) {
  return command.beside.empty() && command.unjudged.empty() && !command.script;
}

std::string why_left(const ManagedHookCommand& command) {
  if (command.script && command.script_line > 0) {
    return "it runs " + path_text(*command.script) + ", a script of the user's, whose line " +
           std::to_string(command.script_line) + " runs ours: " + command.script_text;
  }
  if (command.script) return "it runs " + path_text(*command.script) + ", a script of the user's";
  if (!command.unjudged.empty()) return "cannot judge: " + command.unjudged;
  return "the line runs the user's " + command.beside + " too, which is never removed";
}

bool is_our_program(std::string_view program) {
  const std::string text(program);
  if (is_managed_binary(text)) return true;
  ++t_running_looks;
  if (auto running = running_executable_path(); running && text == path_text(*running)) {
    return true;
  }
  // Our name, wherever it stands (moved, gone, along PATH), or a name
  // the shell finds our executable by.
  if (is_product_executable_name(text)) return true;
  // What new commands name is the managed copy only once it stands there.
  ++t_file_looks;
  if (text == resolve_hook_command_path()) return true;
  auto found = types::find_program_as_shell(text, types::current_settings().path,
                                            client::user_home_folder(), std::nullopt);
  if (!found) return false;
  std::error_code ec;
  const fs::path file = fs::canonical(*found, ec);
  if (ec) return false;
  const auto same = [&](const fs::path& ours) {
    std::error_code other;
    const fs::path canonical = fs::canonical(ours, other);
    return !other && canonical == file;
  };
  const auto running = running_executable_path();
  return same(managed_binary_path()) || (running && same(*running));
}

bool is_managed_hook_command(std::string_view command) {
  return read_managed_hook_command(command).has_value();
}

std::optional<std::string> parse_managed_hook_command(std::string_view command) {
  auto ours = read_managed_hook_command(command);
  if (!ours) return std::nullopt;
  return std::move(ours->hook);
}

HookRun judge_shell_command(const types::ShellCommand& command,
                            const std::optional<fs::path>& runs_in) {
  using Kind = HookRun::Kind;
  switch (command.reach) {
    case types::ShellReach::Refused:
      return {Kind::Refused, command.fault, command.refused};
    case types::ShellReach::Never:
      return {Kind::Skipped, {}, command.decided_by};
    case types::ShellReach::Unknown:
      return {Kind::UnknownReach, {}, command.decided_by};
    case types::ShellReach::Runs:
      break;
  }
  if (!command.program) {
    return {Kind::UnknownProgram, {}, command.words.empty() ? "" : command.words.front().written};
  }
  const auto& settings = types::current_settings();
  const auto home = client::user_home_folder();
  const auto starts = [&](const std::string& program) -> std::optional<HookRun> {
    auto found = types::find_program_as_shell(program, settings.path, home, runs_in);
    if (found) return std::nullopt;
    return HookRun{Kind::Fails, {}, program, found.error()};
  };
  for (const std::string& runner : command.runners) {
    if (auto fails = starts(runner)) return std::move(*fails);
  }
  if (auto fails = starts(*command.program)) return std::move(*fails);
  if (command.background) return {Kind::Background, {}, {}};
  if (!command.input.empty()) {
    return {command.input_piped ? Kind::PipedInput : Kind::OtherInput, {}, command.input};
  }
  return {Kind::Runs, {}, {}};
}

HookRun judge_hook_run(const ManagedHookCommand& command, const std::optional<fs::path>& runs_in) {
  if (command.command) {
    HookRun run = judge_shell_command(*command.command, runs_in);
    run.bash_only = command.bash_only && run.kind == HookRun::Kind::Fails;
    return run;
  }
  if (command.fault != types::ShellLineFault::None) {
    return {HookRun::Kind::Refused, command.fault, command.refused};
  }
  return {HookRun::Kind::Unread, {}, {}};
}

bool runs_current_hook(const ManagedHookCommand& command, std::string_view hook) {
  return command.hook == hook && judge_hook_run(command, std::nullopt).kind == HookRun::Kind::Runs;
}

namespace {

std::optional<ManagedHookCommand> script_command(const types::ShellWords& line) {
  // A script stands for a line of its own: one of a few kilobytes is all
  // an entry's wrapper needs.
  constexpr std::size_t kMostScript = 256U << 10;
  const auto& settings = types::current_settings();
  const auto home = client::user_home_folder();
  for (const types::ShellCommand& each : line.commands) {
    if (!each.program || is_our_program(*each.program)) continue;
    ++t_file_looks;
    auto found = types::find_program_as_shell(*each.program, settings.path, home, std::nullopt);
    if (!found) continue;
    auto text = types::read_guarded(*found, {.limit = kMostScript});
    if (!text || !text->starts_with("#!") || !git_hook_is_shell_script(*text)) continue;
    auto owned =
        read_owned_command(wrapper_script_lines(*text), script_dialect(*text),
                           [](const std::string& program) { return is_our_program(program); });
    // A script of the user's is never ours to change: what is ours in it
    // counts only as the command it runs.
    if (!owned || !owned->command.command) continue;
    ManagedHookCommand command = std::move(owned->command);
    if (owned->marker_less) command.hook = command.named;
    command.script = *found;
    // The line to name where the user is told the script still runs ours.
    const types::ShellDialect dialect = script_dialect(*text);
    std::size_t number = 0;
    for (std::string_view script_line : types::text_lines(*text)) {
      ++number;
      if (number == 1 && script_line.starts_with("#!")) continue;
      if (owned_command(hook_command_words(script_line, dialect),
                        [](const std::string& program) { return is_our_program(program); })) {
        command.script_line = number;
        command.script_text = std::string(types::trim_white_space(script_line));
        break;
      }
    }
    return command;
  }
  return std::nullopt;
}

}  // namespace

bool serves_hook(const ManagedHookCommand& command, std::string_view hook, bool form_only) {
  if (command.hook != hook) return false;
  if (is_ours_alone(command)) return form_only || runs_current_hook(command, hook);
  const HookRun::Kind kind = judge_hook_run(command, std::nullopt).kind;
  return kind != HookRun::Kind::Skipped && kind != HookRun::Kind::Refused &&
         kind != HookRun::Kind::Fails;
}

std::optional<ManagedHookCommand> read_managed_hook_wrapper(std::string_view text,
                                                            std::string_view hook_name) {
  if (!text.starts_with("#!") || !git_hook_is_shell_script(text)) return std::nullopt;
  auto owned =
      read_owned_command(wrapper_script_lines(text), script_dialect(text), wrapper_head_is_product);
  if (!owned) return std::nullopt;
  ManagedHookCommand& command = owned->command;
  // The form before the marker was the wrapper's current one.
  if (owned->marker_less) command.hook = command.named;
  if (command.hook != hook_name) return std::nullopt;
  return std::move(command);
}

bool is_managed_hook_wrapper(std::string_view text) {
  // Whatever became of its command, a wrapper that still carries the
  // marker is the one we wrote.
  return carries_marker(text) || read_owned_command(wrapper_script_lines(text),
                                                    script_dialect(text), wrapper_head_is_product)
                                     .has_value();
}

std::vector<std::string> hook_wrapper_user_lines(std::string_view text) {
  std::vector<std::string> out;
  const types::ShellDialect dialect = script_dialect(text);
  bool head = true;
  for (std::string_view line : types::text_lines(text)) {
    const bool first = std::exchange(head, false);
    if (first && line.starts_with("#!")) continue;
    if (types::trim_white_space(line).empty() || line.starts_with(kWrapperComment)) continue;
    if (owned_command(hook_command_words(line, dialect), wrapper_head_is_product)) continue;
    out.emplace_back(line);
  }
  return out;
}

std::optional<fs::path> hook_wrapper_dir(Editor editor) {
  auto home = client::user_home_folder();
  if (!home) return std::nullopt;
  if (editor == Editor::Cline) return *home / "Documents" / "Cline" / "Rules" / "Hooks";
  if (editor == Editor::Roo) return *home / ".roo" / "hooks";
  return std::nullopt;
}

Result<void, std::string> write_hook_wrappers(Editor editor, HookChanges* changes) {
  const auto dir = hook_wrapper_dir(editor);
  if (!dir) {
    return qx::err("Could not determine hooks path for " +
                   std::string(editor_display_name(editor)));
  }
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  for (const HookWrapper& wrapper : kHookWrappers) {
    const fs::path file = *dir / std::string(wrapper.file_name);
    auto current = read_file_if_exists(file);
    if (!current)
      return qx::err("Could not inspect existing hook " + file.string() + ": " + current.error());
    // Judged so by the rehearsal, and unchanged since (rehearsal.hpp).
    if (*current && left_as_it_is_in_rehearsal(kWrapperStep, file.string(), **current)) continue;
    if (*current && !is_managed_hook_wrapper(**current)) {
      return qx::err("Refusing to overwrite user-owned hook wrapper " + file.string());
    }
    if (*current) {
      const auto ours = read_managed_hook_wrapper(**current, wrapper.hook_name);
      // The user's own spelling of a wrapper that runs: left as it is.
      if (ours && runs_current_hook(*ours, wrapper.hook_name)) {
        note_left_as_it_is(kWrapperStep, file.string(), **current);
        continue;
      }
      if (changes) changes->push_back({file.string(), wrapper_command(**current), true});
    }
    auto written = write_file_safely(
        file, wrapper_script(executable, wrapper.hook_name), PreImage::expected(*current),
        {.make_backup = true, .owner_only = false, .mode = 0755, .within = std::nullopt});
    if (!written) return qx::err(std::move(written.error()));
  }
  return {};
}

}  // namespace qx::server::setup
