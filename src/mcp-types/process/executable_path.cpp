#include "mcp-types/process/executable_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "mcp-types/settings/settings.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// The folder a PATH entry names; none for an entry that would depend on the
// current folder (which for a child is wherever it was asked to work)
// unless the lookup says which folder that is.
std::optional<fs::path> path_entry_folder(std::string_view entry,
                                          const std::optional<fs::path>& home,
                                          const std::optional<fs::path>& relative_from) {
  if (names_home_folder(entry) || entry.starts_with('/')) return expand_home_folder(entry, home);
  if (!relative_from) return std::nullopt;
  return entry.empty() ? *relative_from : *relative_from / fs::path(std::string(entry));
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What exec would search with no PATH at all.
std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string out(size, '\0');
  ::confstr(_CS_PATH, out.data(), out.size());
  out.resize(size - 1);
  return out;
}

// Lookups of the same names repeat for every git query a hook makes.
class ResolvedPrograms {
 public:
  using Key = std::tuple<std::string, std::string, std::optional<std::string>>;

  std::optional<fs::path> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto it = hits_.find(key);
    if (it == hits_.end()) return std::nullopt;
    return it->second;
  }
  void remember(Key key, fs::path found) {
    const std::lock_guard lock(mutex_);
    // A handful of names is all a process starts; a test that keeps
    // changing PATH must not grow this without end.
    if (hits_.size() >= kMaxEntries) hits_.clear();
    hits_.insert_or_assign(std::move(key), std::move(found));
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  std::mutex mutex_;
  std::map<Key, fs::path> hits_;
};

ResolvedPrograms& resolved_programs() {
  static ResolvedPrograms programs;
  return programs;
}

fs::path absolute_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& component : path) {
    if (!component.empty()) out.push_back(component);
  }
  return out;
}

bool is_shell_blank(char c) { return c == ' ' || c == '\t'; }
// A blank, a line break or an operator's first character ends a word.
bool ends_shell_word(char c) {
  return is_shell_blank(c) || std::string_view("\n;&|<>()").find(c) != std::string_view::npos;
}
bool is_name_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_shell_digit(char c) { return c >= '0' && c <= '9'; }

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos || !is_name_start(word.front())) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                     is_name_char);
}

std::string_view last_path_component(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::string_view (&table)[N]) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// The builtins of dash and bash. A builtin runs inside the shell, so what
// it does can change what the shell runs after it.
bool is_builtin(std::string_view name) {
  static constexpr std::string_view kBuiltins[] = {
      ".",       ":",       "[",       "alias",   "bg",       "bind",    "break",    "builtin",
      "caller",  "cd",      "chdir",   "command", "compgen",  "complete", "compopt", "continue",
      "declare", "dirs",    "disown",  "echo",    "enable",   "eval",    "exec",     "exit",
      "export",  "false",   "fc",      "fg",      "getopts",  "hash",    "help",     "history",
      "jobs",    "kill",    "let",     "local",   "logout",   "mapfile", "popd",     "printf",
      "pushd",   "pwd",     "read",    "readarray", "readonly", "return", "set",     "shift",
      "shopt",   "source",  "suspend", "test",    "times",    "trap",    "true",     "type",
      "typeset", "ulimit",  "umask",   "unalias", "unset",    "wait"};
  return is_one_of(name, kBuiltins);
}

// Builtins that leave the shell as they found it.
bool is_plain_builtin(std::string_view name) {
  static constexpr std::string_view kPlain[] = {":", "[", "echo", "false", "printf", "pwd",
                                                "test", "true"};
  return is_one_of(name, kPlain);
}

// A timeout's duration: a number with an optional unit.
bool is_duration(std::string_view word) {
  if (!word.empty() && std::string_view("smhd").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  const std::size_t point = word.find('.');
  const std::string_view whole = word.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? "" : word.substr(point + 1);
  return (!whole.empty() || !part.empty()) && std::all_of(whole.begin(), whole.end(), is_shell_digit) &&
         std::all_of(part.begin(), part.end(), is_shell_digit);
}

bool is_integer(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), is_shell_digit);
}

// A program that runs the program its arguments name, once its own
// options (getopt's, up to the first word that is none) are read.
struct Runner {
  std::string_view name;
  // Its short options alone, and those that take a value.
  std::string_view flags;
  std::string_view valued;
  // Its long options alone, and those that take a value, each ended by a
  // blank.
  std::string_view long_flags;
  std::string_view long_valued;
};

constexpr Runner kRunners[] = {
    {"timeout", "v", "ks", "preserve-status foreground verbose ", "kill-after signal "},
    {"nice", "", "n", "", "adjustment "},
    {"nohup", "", "", "", ""},
    {"stdbuf", "", "ioe", "", "input output error "},
    {"ionice", "t", "cn", "ignore ", "class classdata "},
    {"setsid", "cw", "", "ctty wait ", ""},
    {"time", "apqv", "fo", "append portability quiet verbose ", "format output "},
};

const Runner* find_runner(std::string_view name) {
  for (const Runner& runner : kRunners) {
    if (runner.name == name) return &runner;
  }
  return nullptr;
}

bool names_long_option(std::string_view list, std::string_view name) {
  return !name.empty() &&
         (" " + std::string(list)).find(" " + std::string(name) + " ") != std::string::npos;
}

// A word as the parser read it, before the simple command is taken from
// the words.
struct ReadWord {
  ShellWord word;
  // Whether any of it was quoted: a quoted word is never a reserved word
  // or an assignment.
  bool quoted = false;
};

// env's -S string split into the words env gives the program, as
// coreutils splits it; none where env would refuse it or where the words
// hold a variable other than HOME, whose value only the running env knows.
std::optional<std::vector<ReadWord>> split_env_string(std::string_view text,
                                                      const std::optional<std::string>& home) {
  std::vector<ReadWord> words;
  std::optional<ReadWord> word;
  bool single = false;
  bool dbl = false;
  const auto piece = [&]() -> ReadWord& {
    if (!word) word.emplace();
    return *word;
  };
  const auto end_word = [&] {
    if (word) words.push_back(std::move(*word));
    word.reset();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' && !dbl) {
      single = !single;
      piece().quoted = true;
      piece().word.written += c;
      continue;
    }
    if (c == '"' && !single) {
      dbl = !dbl;
      piece().quoted = true;
      piece().word.written += c;
      continue;
    }
    if (!single && !dbl && std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos) {
      end_word();
      continue;
    }
    if (c == '#' && !single && !dbl && !word) break;
    if (c == '$' && !single) {
      if (i + 1 == text.size() || text[i + 1] != '{') return std::nullopt;
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos || text.substr(i + 2, close - i - 2) != "HOME" || !home) {
        return std::nullopt;
      }
      piece().word.written += text.substr(i, close - i + 1);
      piece().word.value = piece().word.value.value_or("") + *home;
      i = close;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      const char next = text[i + 1];
      if (single && next != '\\' && next != '\'') {
        piece().word.written += c;
        piece().word.value = piece().word.value.value_or("") + c;
        continue;
      }
      ++i;
      piece().word.written += text.substr(i - 1, 2);
      std::optional<char> out;
      if (std::string_view("\"#$'\\").find(next) != std::string_view::npos) {
        out = next;
      } else if (next == '_') {
        if (!dbl) {
          word->word.written.resize(word->word.written.size() - 2);
          end_word();
          continue;
        }
        out = ' ';
      } else if (next == 'c') {
        if (dbl) return std::nullopt;
        word->word.written.resize(word->word.written.size() - 2);
        if (word->word.written.empty() && !word->word.value) word.reset();
        break;
      } else if (const std::size_t at = std::string_view("fnrtv").find(next);
                 at != std::string_view::npos) {
        out = "\f\n\r\t\v"[at];
      } else {
        return std::nullopt;
      }
      piece().word.value = piece().word.value.value_or("") + *out;
      continue;
    }
    piece().word.written += c;
    piece().word.value = piece().word.value.value_or("") + c;
  }
  if (single || dbl) return std::nullopt;
  end_word();
  for (ReadWord& read : words) {
    if (!read.word.value) read.word.value = "";
  }
  return words;
}

// What the shell inherits to read the line with, and what a shell's -c
// string inherits from the command that runs it.
struct ReadContext {
  // The command sets what decides the file a name leads to: a PATH (or
  // none), or env's folder.
  bool path_changed = false;
  bool folder_changed = false;
  // `sh -e`: a command that fails ends the shell.
  bool errexit = false;
  // How many -c strings hold this one.
  int depth = 0;
};

// Where the simple command's own program starts among the words of a
// command, past what runs it for the shell: assignments, then `command`
// and `exec` with their options, then `env` with its options, assignments
// and split string, and the runners with theirs (env after env too). What
// those set that decides which file a name leads to (PATH, env's folder)
// is noted, and so is each program started on the way.
class SimpleCommand {
 public:
  SimpleCommand(std::vector<ReadWord> words, ShellDialect dialect, const ReadContext& context,
                const std::optional<std::string>& home)
      : words_(std::move(words)),
        dialect_(dialect),
        home_(home),
        path_changed_(context.path_changed),
        folder_changed_(context.folder_changed) {}

  // Where the program's word is, or that none runs.
  struct Start {
    enum class Kind : unsigned char {
      Program,
      // `command -v`, a lone `exec` or assignments alone.
      Nothing,
      // A builtin or runner given what it does not take (env's -S with a
      // string it refuses): the words from `at`, and only the shell knows
      // what runs.
      Unknown,
      // A shell given a -c string: the string is the word at `at`, read
      // as a line of its own by the shell `shell`.
      Shell,
    } kind;
    std::size_t at;
    // Nothing: what keeps the program from running, as written.
    std::string decider = {};
    // Shell: the shell's own word, which shell it is, and whether it ends
    // at a command that fails.
    std::size_t shell_word = 0;
    ShellDialect shell = ShellDialect::Sh;
    bool errexit = false;
  };

  Start start() {
    while (at_ < words_.size() && is_assignment(words_[at_].word.written)) {
      note_variable(words_[at_].word.written);
      assigns_ = true;
      ++at_;
    }
    // `command exec x` runs x; after exec only a file is named.
    bool builtins = true;
    while (builtins && at_ < words_.size()) {
      const std::size_t word = at_;
      const auto& name = words_[at_].word.value;
      if (name == "command") {
        ++at_;
        const auto options = command_options();
        if (!options) return {Start::Kind::Unknown, word};
        if (!*options) return {Start::Kind::Nothing, at_, written_from(word)};
      } else if (name == "exec") {
        ++at_;
        if (dialect_ == ShellDialect::Bash && !exec_options()) return {Start::Kind::Unknown, word};
        execs_ = true;
        builtins = false;
      } else {
        break;
      }
    }
    while (at_ < words_.size() && words_[at_].word.value) {
      const std::string value = *words_[at_].word.value;
      const std::string_view name = last_path_component(value);
      const std::size_t word = at_;
      if (name == "env") {
        ++at_;
        if (!env_options()) return {Start::Kind::Unknown, word};
        // env takes every word holding "=" before the program for a
        // variable.
        while (at_ < words_.size() && words_[at_].word.value &&
               words_[at_].word.value->find('=') != std::string::npos) {
          note_variable(*words_[at_].word.value);
          ++at_;
        }
        // Given no program, env itself runs (and lists the variables).
        if (at_ == words_.size()) return {Start::Kind::Program, word};
        note_runner(value);
      } else if (const Runner* runner = find_runner(name)) {
        ++at_;
        if (!runner_options(*runner)) return {Start::Kind::Unknown, word};
        // Given no program, the runner itself runs (and says so).
        if (at_ == words_.size()) return {Start::Kind::Program, word};
        note_runner(value);
      } else if (name == "sh" || name == "dash" || name == "bash") {
        ++at_;
        Start shell{Start::Kind::Shell, 0, {}, word,
                    name == "bash" ? ShellDialect::Bash : ShellDialect::Sh};
        const auto c = shell_options(shell);
        if (!c) return {Start::Kind::Unknown, word};
        // A script or the standard input: the shell is the program.
        if (!*c) return {Start::Kind::Program, word};
        if (at_ == words_.size()) return {Start::Kind::Unknown, word};
        note_runner(value);
        shell.at = at_;
        return shell;
      } else {
        break;
      }
    }
    if (at_ == words_.size()) return {Start::Kind::Nothing, at_};
    return {Start::Kind::Program, at_};
  }

  const std::vector<ReadWord>& words() const { return words_; }
  const std::vector<std::string>& runners() const { return runners_; }
  bool assigns() const { return assigns_; }
  bool execs() const { return execs_; }
  ReadContext context(const ReadContext& outer, bool errexit) const {
    return {path_changed_, folder_changed_, errexit, outer.depth + 1};
  }

  // Whether `program` starts the file doctor's lookup finds: not when a
  // runner before it was looked up along a PATH the command sets, nor when
  // it is a name looked up so or a relative path taken from the folder env
  // moves to.
  bool judges(std::string_view program) const { return !runner_unjudged_ && !decides(program); }

 private:
  bool decides(std::string_view program) const {
    if (program.find('/') == std::string_view::npos) return path_changed_;
    return folder_changed_ && !program.starts_with('/');
  }

  void note_variable(std::string_view assignment) {
    if (assignment.starts_with("PATH=")) path_changed_ = true;
  }
  void note_runner(const std::string& program) {
    if (decides(program)) runner_unjudged_ = true;
    runners_.push_back(program);
  }

  std::string written_from(std::size_t word) const {
    std::string out;
    for (std::size_t i = word; i < at_; ++i) {
      if (!out.empty()) out += ' ';
      out += words_[i].word.written;
    }
    return out;
  }

  // The value of the next word, none at the end or when it has none.
  std::optional<std::string_view> next_value() const {
    if (at_ == words_.size() || !words_[at_].word.value) return std::nullopt;
    return *words_[at_].word.value;
  }

  // `command [-p] [--]`: whether a program runs (-v and -V only say
  // what a name is); none for an option it does not take.
  std::optional<bool> command_options() {
    while (const auto option = next_value()) {
      if (*option == "--") {
        ++at_;
        return true;
      }
      if (option->size() < 2 || !option->starts_with('-')) return true;
      for (const char flag : option->substr(1)) {
        if (flag == 'v' || flag == 'V') {
          ++at_;
          return false;
        }
        if (flag != 'p') return std::nullopt;
        path_changed_ = true;
      }
      ++at_;
    }
    return true;
  }

  // bash's `exec [-cl] [-a name] [--]`; dash's exec takes none.
  bool exec_options() {
    while (const auto option = next_value()) {
      if (*option == "--") {
        ++at_;
        return true;
      }
      if (option->size() < 2 || !option->starts_with('-')) return true;
      ++at_;
      for (std::size_t i = 1; i < option->size(); ++i) {
        const char flag = (*option)[i];
        if (flag == 'a') {
          // The name it gives the program: the rest of the word, or the
          // next word.
          if (i + 1 == option->size()) {
            if (!next_value()) return false;
            ++at_;
          }
          break;
        }
        if (flag != 'c' && flag != 'l') return false;
      }
    }
    return true;
  }

  // A runner's getopt options, up to its program: false for one it does
  // not take, or a value it would refuse.
  bool runner_options(const Runner& runner) {
    const bool timeout = runner.name == "timeout";
    const bool nice = runner.name == "nice";
    const auto fits = [&](char flag, std::string_view value) {
      if (timeout && flag == 'k') return is_duration(value);
      if (nice && flag == 'n') return is_integer(value);
      return true;
    };
    // nice's old form: its adjustment as the option itself ("-5", "--5").
    if (const auto first = next_value(); nice && first && first->size() > 1 &&
                                         first->starts_with('-') &&
                                         is_integer(first->substr(first->starts_with("--") ? 1 : 0))) {
      ++at_;
    }
    bool options = false;
    while (const auto option = next_value()) {
      if (*option == "--") {
        ++at_;
        break;
      }
      if (option->size() < 2 || !option->starts_with('-')) break;
      ++at_;
      options = true;
      if (option->starts_with("--")) {
        const std::string_view rest = option->substr(2);
        const std::size_t equals = rest.find('=');
        const std::string_view name = rest.substr(0, equals);
        if (names_long_option(runner.long_flags, name) && equals == std::string_view::npos) continue;
        if (!names_long_option(runner.long_valued, name)) return false;
        std::string_view value;
        if (equals != std::string_view::npos) {
          value = rest.substr(equals + 1);
        } else if (const auto next = next_value()) {
          value = *next;
          ++at_;
        } else {
          return false;
        }
        const char flag = name == "kill-after" ? 'k' : name == "adjustment" ? 'n' : '\0';
        if (!fits(flag, value)) return false;
        continue;
      }
      for (std::size_t i = 1; i < option->size(); ++i) {
        const char flag = (*option)[i];
        if (runner.flags.find(flag) != std::string_view::npos) continue;
        if (runner.valued.find(flag) == std::string_view::npos) return false;
        // Its value: the rest of the word, or the next word.
        std::string_view value = option->substr(i + 1);
        if (value.empty()) {
          const auto next = next_value();
          if (!next) return false;
          value = *next;
          ++at_;
        }
        if (!fits(flag, value)) return false;
        break;
      }
    }
    // stdbuf does nothing without a stream to change.
    if (runner.name == "stdbuf" && !options) return false;
    if (timeout) {
      const auto duration = next_value();
      if (!duration || !is_duration(*duration)) return false;
      ++at_;
    }
    return true;
  }

  // A shell's options before its -c string: none for one that changes
  // what it reads or runs first (a login shell's profile, -u, -o); whether
  // -c is among them.
  std::optional<bool> shell_options(Start& shell) {
    bool c = false;
    while (const auto option = next_value()) {
      if (option->starts_with('+')) return std::nullopt;
      if (option->size() < 2 || !option->starts_with('-')) break;
      ++at_;
      if (*option == "--") break;
      if (shell.shell == ShellDialect::Bash && (*option == "--norc" || *option == "--noprofile")) {
        continue;
      }
      for (const char flag : option->substr(1)) {
        if (flag == 'c') {
          c = true;
        } else if (flag == 'e') {
          shell.errexit = true;
        } else if (flag != 'x' && flag != 'v') {
          return std::nullopt;
        }
      }
    }
    return c;
  }

  // coreutils env's options that run the program they are given.
  bool env_options() {
    int splits = 0;
    while (const auto option = next_value()) {
      if (*option == "-" || *option == "--") {
        if (*option == "-") path_changed_ = true;
        ++at_;
        return true;
      }
      if (option->size() < 2 || !option->starts_with('-')) return true;
      const std::size_t word = at_++;
      if (option->starts_with("--")) {
        const auto split = env_long_option(option->substr(2));
        if (!split) return false;
        if (split->empty()) continue;
        if (++splits > kMaxSplits || !splice(word, *split)) return false;
        continue;
      }
      const std::string flags(*option);
      for (std::size_t i = 1; i < flags.size(); ++i) {
        const char flag = flags[i];
        if (flag == 'u' || flag == 'C' || flag == 'S') {
          // Its argument is the rest of the word, or the next word.
          std::string argument = flags.substr(i + 1);
          if (argument.empty()) {
            const auto next = next_value();
            if (!next) return false;
            argument = std::string(*next);
            ++at_;
          }
          if (flag == 'u' && argument == "PATH") path_changed_ = true;
          if (flag == 'C') folder_changed_ = true;
          if (flag == 'S' && (++splits > kMaxSplits || !splice(word, argument))) return false;
          break;
        }
        if (flag == 'i') {
          path_changed_ = true;
        } else if (flag != '0' && flag != 'v') {
          return false;
        }
      }
    }
    return true;
  }

  // A long option; for --split-string its string, else an empty one;
  // none for an option that does not run the program.
  std::optional<std::string> env_long_option(std::string_view option) {
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (name == "ignore-environment") {
      path_changed_ = true;
      if (equals != std::string_view::npos) return std::nullopt;
      return std::string();
    }
    if (name == "null" || name == "debug" || name == "list-signal-handling") {
      if (equals != std::string_view::npos) return std::nullopt;
      return std::string();
    }
    if (name == "block-signal" || name == "default-signal" || name == "ignore-signal") {
      return std::string();
    }
    if (name != "unset" && name != "chdir" && name != "split-string") return std::nullopt;
    std::string argument;
    if (equals != std::string_view::npos) {
      argument = std::string(option.substr(equals + 1));
    } else if (const auto next = next_value()) {
      argument = std::string(*next);
      ++at_;
    } else {
      return std::nullopt;
    }
    if (name == "unset" && argument == "PATH") path_changed_ = true;
    if (name == "chdir") folder_changed_ = true;
    if (name != "split-string") return std::string();
    // An empty string splits into no words: nothing to splice.
    if (argument.empty()) argument = " ";
    return argument;
  }

  // The words from `word` to where the option's argument ended become
  // those of the split string, which env reads on as its own options and
  // program.
  bool splice(std::size_t word, std::string_view text) {
    auto split = split_env_string(text, home_);
    if (!split) return false;
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(word),
                 words_.begin() + static_cast<std::ptrdiff_t>(at_));
    words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(word),
                  std::make_move_iterator(split->begin()), std::make_move_iterator(split->end()));
    at_ = word;
    return true;
  }

  static constexpr int kMaxSplits = 8;
  std::vector<ReadWord> words_;
  ShellDialect dialect_;
  const std::optional<std::string>& home_;
  std::size_t at_ = 0;
  bool path_changed_ = false;
  bool folder_changed_ = false;
  bool runner_unjudged_ = false;
  bool assigns_ = false;
  bool execs_ = false;
  std::vector<std::string> runners_;
};

// What the shell's status after a command is known to be.
enum class Status : unsigned char { Zero, NonZero, Unknown };

// What a piece of a line (a command, a pipeline, a list) does for what
// follows it.
struct Ran {
  Status status = Status::Unknown;
  // It leaves the shell as it found it: no builtin that changes the shell,
  // no function defined, no program exec'd in its stead.
  bool plain = true;
  // The piece as written, to say what decides what follows.
  std::string text;
};

// What stands before a command on its way.
struct Flow {
  ShellReach reach = ShellReach::Runs;
  std::string decided_by;
};

// Never outweighs Unknown, which outweighs Runs.
Flow worse(const Flow& flow, ShellReach reach, std::string_view by) {
  const auto rank = [](ShellReach r) {
    return r == ShellReach::Runs ? 0 : r == ShellReach::Unknown ? 1 : 2;
  };
  if (rank(reach) > rank(flow.reach)) return {reach, std::string(by)};
  return flow;
}

// Reads a line into its simple commands as the shell's parser and its
// expansions take them, following only the expansions whose value is
// known here ($HOME, and "~"), and notes what would make the shell refuse
// it, and from which command on: dash reads and runs a line's complete
// commands one at a time, so one it refuses runs, nor any after it, but
// those before it have run.
class CommandReader {
 public:
  CommandReader(std::string_view text, std::optional<std::string> home, ShellDialect dialect,
                ReadContext context)
      : text_(text), home_(std::move(home)), dialect_(dialect), context_(context) {}

  ShellWords read() {
    // Blank lines and comment lines before the command run nothing.
    skip_blank_lines();
    std::optional<std::size_t> comment;
    while (at_ < text_.size() && text_[at_] == '#') {
      if (!comment) comment = at_;
      to_line_end();
      skip_blank_lines();
    }
    if (comment && at_ == text_.size()) {
      // Nothing but comments: what the first holds is read as the command
      // it would be.
      line_.fault = ShellLineFault::Comment;
      refused_from_ = 0;
      at_ = *comment + 1;
    }
    (void)list(Flow{}, Closer::None);
    if (refused_from_) {
      for (std::size_t i = *refused_from_; i < line_.commands.size(); ++i) {
        ShellCommand& command = line_.commands[i];
        command.reach = ShellReach::Refused;
        command.fault = line_.fault;
        command.refused = line_.refused;
      }
    }
    return std::move(line_);
  }

 private:
  // What ends a list other than the end of the line.
  enum class Closer : unsigned char { None, Paren, Brace };

  static constexpr int kMaxNesting = 32;
  static constexpr int kMaxShellDepth = 4;

  // Commands, lists and, or, pipelines, as the shell's grammar has them.

  Ran list(Flow flow, Closer closer) {
    Ran whole;
    whole.status = Status::Zero;
    const std::size_t start = at_;
    while (true) {
      skip_line_breaks(closer == Closer::None && nesting_ == 0);
      if (at_ == text_.size()) break;
      const char c = text_[at_];
      if (c == ')') {
        if (closer == Closer::Paren && !opaque_) break;
        if (!opaque_) refuse(ShellLineFault::Unexpected, ")");
        ++at_;
        continue;
      }
      if (reserved_at("}")) {
        if (closer == Closer::Brace && !opaque_) break;
        if (!opaque_) refuse(ShellLineFault::Unexpected, "}");
        ++at_;
        continue;
      }
      if (c == ';' || c == '&' || c == '|') {
        const std::size_t length = operator_length();
        if (!opaque_) refuse(ShellLineFault::Unexpected, text_.substr(at_, length));
        at_ += length;
        continue;
      }
      const std::size_t first = line_.commands.size();
      Ran ran = and_or(flow);
      skip_blanks();
      std::string separator;
      if (at_ < text_.size() && text_[at_] == '&') {
        // Run in the background, and never waited for; its status is 0.
        ++at_;
        for (std::size_t i = first; i < line_.commands.size(); ++i) {
          line_.commands[i].background = true;
        }
        ran = {Status::Zero, true, ran.text};
        separator = " &";
      } else if (at_ < text_.size() && text_[at_] == ';') {
        if (text_.substr(at_).starts_with(";;")) {
          if (!opaque_) refuse(ShellLineFault::Unexpected, ";;");
          ++at_;
        }
        ++at_;
        separator = ";";
      } else if (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != ')' &&
                 !reserved_at("}") && !opaque_) {
        // A word straight after a subshell or a group.
        refuse(ShellLineFault::Unexpected, word_at());
      }
      whole.status = flow.reach == ShellReach::Runs ? ran.status : Status::Unknown;
      whole.plain = whole.plain && ran.plain;
      if (!ran.plain) {
        flow = worse(flow, ShellReach::Unknown, ran.text + separator);
      } else if (context_.errexit && ran.status != Status::Zero) {
        flow = worse(flow, ShellReach::Unknown, ran.text + separator);
      }
    }
    whole.text = shown(start);
    return whole;
  }

  Ran and_or(Flow flow) {
    const std::size_t start = at_;
    Ran last = pipeline(flow);
    Status status = last.status;
    bool plain = last.plain;
    while (true) {
      skip_blanks();
      const std::string_view rest = text_.substr(at_);
      if (!rest.starts_with("&&") && !rest.starts_with("||")) break;
      const std::string op(rest.substr(0, 2));
      at_ += 2;
      skip_line_breaks(false);
      if (at_ == text_.size() || std::string_view(";&|)").find(text_[at_]) != std::string_view::npos) {
        refuse(ShellLineFault::Dangling, op);
        break;
      }
      const std::string by = last.text + " " + op;
      Flow next = flow;
      bool skipped = false;
      if (status == Status::Unknown) {
        next = worse(flow, ShellReach::Unknown, by);
      } else if ((status == Status::Zero) != (op == "&&")) {
        next = worse(flow, ShellReach::Never, by);
        skipped = true;
      }
      last = pipeline(next);
      plain = plain && last.plain;
      if (!skipped) status = status == Status::Unknown ? Status::Unknown : last.status;
    }
    return {status, plain, shown(start)};
  }

  Ran pipeline(Flow flow) {
    const std::size_t start = at_;
    bool negated = false;
    skip_blanks();
    while (reserved_at("!")) {
      negated = !negated;
      ++at_;
      skip_blanks();
    }
    if (dialect_ == ShellDialect::Bash && reserved_at("time")) {
      at_ += 4;
      skip_blanks();
      if (reserved_at("-p")) at_ += 2;
    }
    Ran ran = command(flow);
    while (true) {
      skip_blanks();
      if (at_ == text_.size() || text_[at_] != '|' || text_.substr(at_).starts_with("||")) break;
      ++at_;
      skip_line_breaks(false);
      if (at_ == text_.size() || std::string_view(";&|)").find(text_[at_]) != std::string_view::npos) {
        refuse(ShellLineFault::Dangling, "|");
        break;
      }
      const Ran next = command(flow);
      ran.status = next.status;
      ran.plain = ran.plain && next.plain;
    }
    if (negated && ran.status != Status::Unknown) {
      ran.status = ran.status == Status::Zero ? Status::NonZero : Status::Zero;
    }
    ran.text = shown(start);
    return ran;
  }

  Ran command(Flow flow) {
    skip_blanks();
    const std::size_t start = at_;
    if (at_ == text_.size()) return {};
    if (text_[at_] == '(' || reserved_at("{")) {
      const bool group = text_[at_] != '(';
      ++at_;
      if (opaque_) return {};
      if (nesting_ == kMaxNesting) {
        read_no_further(group ? "{" : "(");
        return {Status::Unknown, false, shown(start)};
      }
      ++nesting_;
      const Ran inner = list(flow, group ? Closer::Brace : Closer::Paren);
      --nesting_;
      if (!opaque_) {
        if (at_ < text_.size() && (group ? reserved_at("}") : text_[at_] == ')')) {
          ++at_;
        } else {
          refuse(ShellLineFault::Unclosed, group ? "{" : "(");
        }
      }
      redirections();
      // A subshell changes nothing of the shell that runs it.
      return {inner.status, !group || inner.plain, shown(start)};
    }
    static constexpr std::string_view kCompound[] = {"if", "while", "until", "for", "case"};
    static constexpr std::string_view kInside[] = {"then", "do",   "done", "elif",
                                                   "else", "esac", "fi"};
    const std::string word = word_at();
    if (is_one_of(word, kCompound)) {
      at_ += word.size();
      read_no_further(word);
      return {Status::Unknown, false, word};
    }
    if (is_one_of(word, kInside)) {
      if (!opaque_) refuse(ShellLineFault::Unexpected, word);
      at_ += word.size();
      return {Status::Unknown, false, word};
    }
    return simple_command(flow);
  }

  // From here on the line's structure is not followed: its simple
  // commands are still read, but only the shell knows which it runs.
  void read_no_further(std::string_view by) {
    if (opaque_) return;
    opaque_ = true;
    opaque_by_ = std::string(by);
  }

  Ran simple_command(Flow flow) {
    const std::size_t start = at_;
    std::vector<ReadWord> words;
    while (true) {
      skip_blanks();
      if (at_ == text_.size() || text_[at_] == '\n') break;
      const char c = text_[at_];
      if (c == '#') {
        to_line_end();
        break;
      }
      if (redirection()) continue;
      if (ends_shell_word(c)) {
        if (c != '(') break;
        if (words.size() != 1 || words.front().quoted) {
          if (!opaque_) refuse(ShellLineFault::Unexpected, "(");
          ++at_;
          continue;
        }
        // A function's definition: its body runs only where it is called.
        ++at_;
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == ')') {
          ++at_;
        } else if (!opaque_) {
          refuse(ShellLineFault::Unexpected, "(");
        }
        skip_line_breaks(false);
        const std::string name = words.front().word.written + "()";
        if (nesting_ == kMaxNesting) {
          read_no_further(name);
        } else {
          ++nesting_;
          (void)command(worse(flow, ShellReach::Unknown, name));
          --nesting_;
        }
        return {Status::Unknown, false, shown(start)};
      }
      words.push_back(word());
    }
    return take_simple_command(std::move(words), flow, shown(start));
  }

  Ran take_simple_command(std::vector<ReadWord> words, const Flow& flow, std::string text) {
    if (words.empty()) return {Status::Zero, true, std::move(text)};
    SimpleCommand command(std::move(words), dialect_, context_, home_);
    const auto start = command.start();
    const std::vector<ReadWord>& read = command.words();
    using Kind = SimpleCommand::Start::Kind;
    if (start.kind == Kind::Nothing) {
      // What is only looked up is never run.
      if (start.at < read.size()) {
        emit(command, start.at, worse(flow, ShellReach::Never, start.decider), false);
      }
      return {Status::Unknown, !start.decider.empty(), std::move(text)};
    }
    if (start.kind == Kind::Shell) {
      const auto& string = read[start.at].word.value;
      if (string && context_.depth < kMaxShellDepth) {
        CommandReader inner(*string, home_, start.shell, command.context(context_, start.errexit));
        for (ShellCommand& inside : inner.read().commands) {
          inside.runners.insert(inside.runners.begin(), command.runners().begin(),
                                command.runners().end());
          if (inside.reach != ShellReach::Refused) {
            const Flow own = worse(flow, inside.reach, inside.decided_by);
            inside.reach = own.reach;
            inside.decided_by = own.decided_by;
          }
          if (inside.program && !command.judges(command.runners().back())) inside.program.reset();
          push(std::move(inside));
        }
        // Another process: the shell that runs it is left as it was.
        return {Status::Unknown, true, std::move(text)};
      }
      // A string whose value only the running shell knows: the shell is
      // what is known to run.
      ShellCommand shell;
      for (std::size_t i = start.shell_word; i < read.size(); ++i) {
        shell.words.push_back(read[i].word);
      }
      shell.runners.assign(command.runners().begin(), command.runners().end() - 1);
      if (command.judges(command.runners().back())) shell.program = command.runners().back();
      shell.reach = flow.reach;
      shell.decided_by = flow.decided_by;
      push(std::move(shell));
      return {Status::Unknown, true, std::move(text)};
    }
    const bool judged = start.kind == Kind::Program;
    emit(command, start.at, flow, judged);
    const auto& value = read[start.at].word.value;
    if (!judged || !value) return {Status::Unknown, false, std::move(text)};
    // A builtin runs in this shell; a program found along PATH does not.
    const bool builtin = command.runners().empty() && is_builtin(*value);
    const bool plain =
        !command.execs() && (!builtin || (is_plain_builtin(*value) && !command.assigns()));
    Status status = Status::Unknown;
    if (builtin && (*value == "true" || *value == ":")) status = Status::Zero;
    if (builtin && *value == "false") status = Status::NonZero;
    return {status, plain, std::move(text)};
  }

  // The command whose words start at `at`, with its program where that is
  // judged.
  void emit(const SimpleCommand& command, std::size_t at, const Flow& flow, bool judged) {
    ShellCommand out;
    const std::vector<ReadWord>& read = command.words();
    for (std::size_t i = at; i < read.size(); ++i) out.words.push_back(read[i].word);
    out.runners = command.runners();
    const auto& value = out.words.front().value;
    if (judged && value && command.judges(*value)) out.program = value;
    out.reach = flow.reach;
    out.decided_by = flow.decided_by;
    push(std::move(out));
  }

  void push(ShellCommand command) {
    if (opaque_ && command.reach == ShellReach::Runs) {
      command.reach = ShellReach::Unknown;
      command.decided_by = opaque_by_;
    }
    line_.commands.push_back(std::move(command));
  }

  // What was read since `start`, as written, to name it in a sentence:
  // its first line, cut short when long.
  std::string shown(std::size_t start) const {
    std::string_view piece = text_.substr(start, at_ - start);
    piece = piece.substr(0, piece.find('\n'));
    while (!piece.empty() && is_shell_blank(piece.back())) piece.remove_suffix(1);
    while (!piece.empty() && is_shell_blank(piece.front())) piece.remove_prefix(1);
    constexpr std::size_t kShown = 60;
    if (piece.size() <= kShown) return std::string(piece);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
    return std::string(piece.substr(0, cut)) + "\u2026";
  }

  // Reading the text.

  void skip_blank_lines() {
    while (at_ < text_.size() && (is_shell_blank(text_[at_]) || text_[at_] == '\n')) ++at_;
  }
  void to_line_end() { at_ = std::min(text_.find('\n', at_), text_.size()); }

  void skip_blanks() {
    while (at_ < text_.size()) {
      if (is_shell_blank(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_).starts_with("\\\n")) {
        at_ += 2;
      } else {
        return;
      }
    }
  }

  // Blanks, comments and line breaks, the bodies of here-documents after
  // each; a line break where `complete` says one ends a complete command.
  void skip_line_breaks(bool complete) {
    while (true) {
      skip_blanks();
      if (at_ == text_.size()) return;
      if (text_[at_] == '#') {
        to_line_end();
      } else if (text_[at_] == '\n') {
        ++at_;
        skip_here_documents();
        if (complete && !opaque_) complete_start_ = line_.commands.size();
      } else {
        return;
      }
    }
  }

  void skip_here_documents() {
    for (const HereDocument& document : here_documents_) {
      while (at_ < text_.size()) {
        const std::size_t end = std::min(text_.find('\n', at_), text_.size());
        std::string_view line = text_.substr(at_, end - at_);
        at_ = std::min(end + 1, text_.size());
        if (document.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        if (line == document.delimiter) break;
      }
    }
    here_documents_.clear();
  }

  std::size_t operator_length() const {
    const std::string_view rest = text_.substr(at_);
    return rest.starts_with("&&") || rest.starts_with("||") || rest.starts_with(";;") ? 2 : 1;
  }

  // The plain word at `at_`, as written up to what ends a word.
  std::string word_at() const {
    std::size_t end = at_;
    while (end < text_.size() && !ends_shell_word(text_[end])) ++end;
    return std::string(text_.substr(at_, end - at_));
  }

  // Whether `word`, unquoted and whole, stands at `at_`: where a command
  // starts, that makes it a reserved word.
  bool reserved_at(std::string_view word) const {
    const std::string_view rest = text_.substr(at_);
    return rest.starts_with(word) &&
           (rest.size() == word.size() || ends_shell_word(rest[word.size()]));
  }

  void refuse(ShellLineFault fault, std::string_view token) {
    if (line_.fault != ShellLineFault::None) return;
    line_.fault = fault;
    line_.refused = std::string(token);
    refused_from_ = complete_start_;
  }

  void redirections() {
    while (true) {
      skip_blanks();
      if (!redirection()) return;
    }
  }

  // A redirection at `at_` (a file number, the operator, its file), read
  // past; false when none starts here.
  bool redirection() {
    std::size_t op = at_;
    while (op < text_.size() && is_shell_digit(text_[op])) ++op;
    if (op == text_.size() || (text_[op] != '<' && text_[op] != '>')) return false;
    const std::string_view rest = text_.substr(op);
    std::size_t length = 1;
    if (rest.starts_with("<<-")) {
      length = 3;
    } else {
      for (std::string_view two : {"<<", "<>", "<&", ">>", ">|", ">&"}) {
        if (rest.starts_with(two)) length = 2;
      }
    }
    at_ = op + length;
    skip_blanks();
    if (at_ == text_.size() || text_[at_] == '#' || ends_shell_word(text_[at_])) {
      refuse(ShellLineFault::Dangling, text_.substr(op, length));
    } else {
      const ReadWord target = word();
      if (rest.starts_with("<<")) {
        // The delimiter with its quotes taken off; its body follows the
        // line.
        std::string delimiter;
        for (const char c : target.word.written) {
          if (c != '"' && c != '\'' && c != '\\') delimiter += c;
        }
        here_documents_.push_back({std::move(delimiter), length == 3});
      }
    }
    return true;
  }

  ReadWord word() {
    const std::size_t start = at_;
    out_.clear();
    judged_ = true;
    quoted_ = false;
    tilde();
    while (at_ < text_.size() && !ends_shell_word(text_[at_])) next();
    ReadWord read{{std::string(text_.substr(start, at_ - start)), std::nullopt}, quoted_};
    if (judged_) read.word.value = std::move(out_);
    return read;
  }

  // An opener whose close never comes: the shell refuses the line. The rest
  // is read as if the opener were ordinary text, which is what the line
  // holds, though no value of this word is one the shell would give.
  bool unclosed(std::size_t opener, std::size_t length) {
    refuse(ShellLineFault::Unclosed, text_.substr(opener, length));
    judged_ = false;
    at_ = opener + length;
    return false;
  }

  // "~" at the head of an unquoted word is the home folder when only "/"
  // or the word's end follows; "~user" is another's. Quoted, it stays.
  void tilde() {
    if (text_[at_] != '~') return;
    const char following = at_ + 1 < text_.size() ? text_[at_ + 1] : ' ';
    if (following == '/' || ends_shell_word(following)) {
      // Its value is neither split nor taken as a pattern.
      if (home_) {
        out_ += *home_;
      } else {
        judged_ = false;
      }
      ++at_;
    } else if (following != '"' && following != '\'' && following != '\\') {
      judged_ = false;
    }
  }

  // One segment of the word.
  void next() {
    const char c = text_[at_];
    if (c == '\\') {
      quoted_ = true;
      if (at_ + 1 == text_.size()) {
        out_ += c;
        ++at_;
        return;
      }
      // A backslash before a line break joins the lines.
      if (text_[at_ + 1] != '\n') out_ += text_[at_ + 1];
      at_ += 2;
      return;
    }
    if (c == '\'') {
      quoted_ = true;
      const std::size_t close = text_.find('\'', at_ + 1);
      if (close == std::string_view::npos) {
        unclosed(at_, 1);
        return;
      }
      out_ += text_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      return;
    }
    if (c == '"') {
      double_quoted();
    } else if (c == '$') {
      dollar(false);
    } else if (c == '`') {
      backquoted();
    } else {
      // A pattern is matched against the files there.
      if (c == '*' || c == '?' || c == '[') judged_ = false;
      out_ += c;
      ++at_;
    }
  }

  void double_quoted() {
    quoted_ = true;
    const std::size_t opener = at_++;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return;
      }
      // Between double quotes a backslash escapes only these.
      if (c == '\\' && at_ + 1 < text_.size() &&
          std::string_view("$`\"\\\n").find(text_[at_ + 1]) != std::string_view::npos) {
        if (text_[at_ + 1] != '\n') out_ += text_[at_ + 1];
        at_ += 2;
        continue;
      }
      if (c == '$') {
        if (!dollar(true)) return;
      } else if (c == '`') {
        if (!backquoted()) return;
      } else {
        out_ += c;
        ++at_;
      }
    }
    unclosed(opener, 1);
  }

  // The expansion a "$" opens; false when it is never closed.
  bool dollar(bool in_quotes) {
    const std::size_t opener = at_++;
    if (at_ == text_.size()) {
      out_ += '$';
      return true;
    }
    const char c = text_[at_];
    if (c == '{') {
      const std::size_t close = text_.find('}', at_);
      if (close == std::string_view::npos) return unclosed(opener, 2);
      variable(text_.substr(at_ + 1, close - at_ - 1), in_quotes);
      at_ = close + 1;
      return true;
    }
    if (c == '(') {
      // A command substitution or arithmetic, read to its end.
      int depth = 0;
      std::size_t end = at_;
      for (; end < text_.size(); ++end) {
        if (text_[end] == '(') ++depth;
        if (text_[end] == ')' && --depth == 0) break;
      }
      if (end == text_.size()) return unclosed(opener, 2);
      at_ = end + 1;
      judged_ = false;
      return true;
    }
    if (is_name_start(c)) {
      std::size_t end = at_;
      while (end < text_.size() && is_name_char(text_[end])) ++end;
      variable(text_.substr(at_, end - at_), in_quotes);
      at_ = end;
      return true;
    }
    if ((c >= '0' && c <= '9') || std::string_view("@*#?-$!").find(c) != std::string_view::npos) {
      ++at_;
      judged_ = false;
      return true;
    }
    // $'...' and $"...": shells differ; the quote is read as a quote.
    if (!in_quotes && (c == '\'' || c == '"')) {
      judged_ = false;
      return true;
    }
    out_ += '$';
    return true;
  }

  void variable(std::string_view name, bool in_quotes) {
    // Unquoted, a value is split at blanks and taken as a pattern.
    if (name != "HOME" || !home_ ||
        (!in_quotes && home_->find_first_of(" \t\n*?[") != std::string::npos)) {
      judged_ = false;
      return;
    }
    out_ += *home_;
  }

  bool backquoted() {
    const std::size_t opener = at_;
    std::size_t end = at_ + 1;
    for (; end < text_.size(); ++end) {
      if (text_[end] == '\\') {
        ++end;
        continue;
      }
      if (text_[end] == '`') break;
    }
    if (end >= text_.size()) return unclosed(opener, 1);
    at_ = end + 1;
    judged_ = false;
    return true;
  }

  std::string_view text_;
  std::optional<std::string> home_;
  ShellDialect dialect_;
  ReadContext context_;
  std::size_t at_ = 0;
  ShellWords line_;
  // The first command of the complete command being read, and of the one
  // the shell refuses.
  std::size_t complete_start_ = 0;
  std::optional<std::size_t> refused_from_;
  int nesting_ = 0;
  // The structure is followed no further, since `opaque_by_`.
  bool opaque_ = false;
  std::string opaque_by_;
  struct HereDocument {
    std::string delimiter;
    bool strip_tabs;
  };
  // Those whose bodies follow the next line break.
  std::vector<HereDocument> here_documents_;
  // The word being read: what exec gets, whether that is known here, and
  // whether any of it was quoted.
  std::string out_;
  bool judged_ = true;
  bool quoted_ = false;
};

}  // namespace

bool names_home_folder(std::string_view path) { return path == "~" || path.starts_with("~/"); }

std::optional<fs::path> expand_home_folder(std::string_view path,
                                           const std::optional<fs::path>& home) {
  if (!names_home_folder(path)) return fs::path(std::string(path));
  if (!home || !home->is_absolute()) return std::nullopt;
  if (path == "~") return *home;
  return *home / fs::path(std::string(path.substr(2)));
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name,
                                     std::optional<std::string_view> path_variable,
                                     const std::optional<fs::path>& home, PathLookup options) {
  if (!path_variable || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = *path_variable;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (auto folder = path_entry_folder(entry, home, options.relative_from)) {
      fs::path candidate = *folder / fs::path(std::string(name));
      if (options.executable ? is_executable_file(candidate)
                             : is_regular_file_followed(candidate)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<fs::path, ProgramFailure> find_program_as_shell(
    std::string_view program, std::optional<std::string_view> path_variable,
    const std::optional<fs::path>& home, const std::optional<fs::path>& folder) {
  if (program.empty()) return qx::err(ProgramFailure::NotFound);
  if (program.find('/') == std::string_view::npos) {
    if (auto found = find_on_path(program, path_variable, home, {.relative_from = folder})) {
      return *found;
    }
    // A shell that finds only files it may not run says so (126) rather
    // than that nothing is there.
    const bool present =
        find_on_path(program, path_variable, home, {.executable = false, .relative_from = folder})
            .has_value();
    return qx::err(present ? ProgramFailure::NotExecutable : ProgramFailure::NotFound);
  }
  fs::path file(std::string{program});
  if (file.is_relative()) {
    if (!folder) return qx::err(ProgramFailure::NotFound);
    file = *folder / file;
  }
  if (is_executable_file(file)) return file;
  struct stat st {};
  // Nothing there is the shell's 127; a folder on the way that may not be
  // searched, or something there it may not run, its 126.
  const bool absent = ::stat(file.c_str(), &st) != 0 && errno != EACCES;
  return qx::err(absent ? ProgramFailure::NotFound : ProgramFailure::NotExecutable);
}

ShellWords shell_words(std::string_view command, const std::optional<fs::path>& home,
                       ShellDialect dialect) {
  std::optional<std::string> known;
  if (home && home->is_absolute()) known = home->native();
  return CommandReader(command, std::move(known), dialect, {}).read();
}

std::optional<fs::path> resolve_program(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return fs::path(std::string(program));
  if (program.empty()) return std::nullopt;
  const Settings& settings = current_settings();
  ResolvedPrograms::Key key{std::string(program),
                            settings.path ? *settings.path : default_search_path(), settings.home};
  ResolvedPrograms& cache = resolved_programs();
  if (auto hit = cache.find(key); hit && is_executable_file(*hit)) return hit;
  std::optional<fs::path> home;
  if (settings.home) home = fs::path(*settings.home);
  auto found = find_on_path(program, std::get<1>(key), home);
  if (found) cache.remember(std::move(key), *found);
  return found;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

bool lies_inside(const fs::path& entry, const fs::path& folder) {
  if (entry.empty() || folder.empty()) return false;
  const fs::path abs = absolute_or_self(entry);
  std::error_code ec;
  fs::path placed;
  const fs::path name = abs.filename();
  if (name.empty() || name == "." || name == "..") {
    placed = fs::weakly_canonical(abs, ec);
    if (ec) placed = abs.lexically_normal();
  } else {
    fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
    if (ec) parent = abs.parent_path().lexically_normal();
    placed = parent / name;
  }
  fs::path base = fs::canonical(folder, ec);
  if (ec) base = absolute_or_self(folder).lexically_normal();

  const auto outer = components(base);
  const auto inner = components(placed);
  if (outer.empty() || inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

}  // namespace qx::types
