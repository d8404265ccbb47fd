#include "mcp-types/process/simple_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types::shell {

// A program that runs the program its arguments name, once its own
// options (getopt's, up to the first word that is none) are read.
struct Runner {
  std::string_view name;
  // Its short options alone, and those that take a value.
  std::string_view flags;
  std::string_view valued;
  // Its long options alone, and those that take a value, each ended by a
  // blank; a valued one with the short option it stands for after a ":".
  std::string_view long_flags;
  std::string_view long_valued;
};

namespace {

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

// A timeout's duration as timeout reads it: what strtod reads (".5",
// "1e3", "0x10", "inf") with an optional unit, neither negative nor NaN.
bool is_duration(std::string_view word) {
  if (!word.empty() && std::string_view("smhd").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  if (word.empty() || word.size() > 64) return false;
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && !std::isnan(value) && value >= 0 &&
         !std::signbit(value);
}

// A signal as timeout's -s takes it: a number of one, or a name with or
// without "SIG" in any case.
bool is_signal(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), is_shell_digit)) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    return error == std::errc() && end == word.data() + word.size() &&
           number <= static_cast<unsigned>(SIGRTMAX);
  }
  std::string name = ascii_lowercase(word);
  if (name.starts_with("sig")) name.erase(0, 3);
  static constexpr std::string_view kAliases[] = {"exit", "iot", "cld", "poll"};
  if (is_one_of(name, kAliases)) return true;
  for (const std::string_view base : {"rtmin", "rtmax"}) {
    if (!name.starts_with(base)) continue;
    const std::string_view offset = std::string_view(name).substr(base.size());
    if (offset.empty()) return true;
    if (offset.front() != (base == "rtmin" ? '+' : '-')) return false;
    unsigned by = 0;
    const auto [end, error] = std::from_chars(offset.data() + 1, offset.data() + offset.size(), by);
    return error == std::errc() && end == offset.data() + offset.size() && offset.size() > 1 &&
           by <= static_cast<unsigned>(SIGRTMAX - SIGRTMIN);
  }
  for (int number = 1; number < SIGRTMIN; ++number) {
    const char* known = ::sigabbrev_np(number);
    if (known && name == ascii_lowercase(known)) return true;
  }
  return false;
}

// A buffer mode as stdbuf takes it: "L" (not for the input), or a size,
// digits with an optional unit (K, KB, KiB and on to E).
bool is_buffer_mode(std::string_view word, bool input) {
  if (word == "L") return !input;
  if (word.starts_with('+')) word.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < word.size() && is_shell_digit(word[digits])) ++digits;
  if (digits == 0) return false;
  std::uint64_t size = 0;
  if (std::from_chars(word.data(), word.data() + digits, size).ec != std::errc()) return false;
  std::string_view unit = word.substr(digits);
  if (unit.empty()) return true;
  static constexpr std::string_view kUnits = "kKMGTPE";
  const std::size_t power = kUnits.find(unit.front());
  if (power == std::string_view::npos) return false;
  unit.remove_prefix(1);
  if (!unit.empty() && unit != "B" && unit != "iB") return false;
  const std::uint64_t base = unit == "B" ? 1000 : 1024;
  for (std::size_t i = 0; i < std::max<std::size_t>(power, 1); ++i) {
    if (size > std::numeric_limits<std::uint64_t>::max() / base) return false;
    size *= base;
  }
  return true;
}

// An I/O class as ionice takes it: its number or its name.
bool is_io_class(std::string_view word) {
  static constexpr std::string_view kClasses[] = {"0",    "1",        "2",           "3",
                                                  "none", "realtime", "best-effort", "idle"};
  return is_one_of(ascii_lowercase(word), kClasses);
}

bool is_integer(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), is_shell_digit);
}

constexpr Runner kRunners[] = {
    {"timeout", "v", "ks", "preserve-status foreground verbose ", "kill-after:k signal:s "},
    {"nice", "", "n", "", "adjustment:n "},
    {"nohup", "", "", "", ""},
    {"stdbuf", "", "ioe", "", "input:i output:o error:e "},
    {"ionice", "t", "cn", "ignore ", "class:c classdata:n "},
    {"setsid", "cfw", "", "ctty fork wait ", ""},
    {"time", "apqv", "fo", "append portability quiet verbose ", "format:f output:o "},
};

const Runner* find_runner(std::string_view name) {
  for (const Runner& runner : kRunners) {
    if (runner.name == name) return &runner;
  }
  return nullptr;
}

// The long option a word names as getopt_long reads it: the whole name,
// or the start of only one of the runner's (its --help and --version
// among them, which run nothing); none when it names none or several.
struct LongOption {
  std::string_view name;
  bool valued = false;
  // The short option a valued one stands for.
  char flag = '\0';
};
std::optional<LongOption> long_option(const Runner& runner, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::optional<LongOption> found;
  int starts = 0;
  const auto look = [&](std::string_view list, bool valued) -> bool {
    while (!list.empty()) {
      const std::size_t blank = list.find(' ');
      std::string_view option = list.substr(0, blank);
      list.remove_prefix(blank == std::string_view::npos ? list.size() : blank + 1);
      char flag = '\0';
      if (const std::size_t colon = option.find(':'); colon != std::string_view::npos) {
        flag = option[colon + 1];
        option = option.substr(0, colon);
      }
      if (option == name) {
        found = LongOption{option, valued, flag};
        return true;
      }
      if (option.starts_with(name)) {
        ++starts;
        found = LongOption{option, valued, flag};
      }
    }
    return false;
  };
  if (look(runner.long_flags, false) || look(runner.long_valued, true)) return found;
  if (look("help version ", false)) return std::nullopt;
  if (starts != 1 || found->name == "help" || found->name == "version") return std::nullopt;
  return found;
}

// env's -S string split into the words env gives the program, as
// coreutils splits it; none where env would refuse it or where the words
// hold a variable other than HOME, whose value only the running env knows.
std::optional<std::vector<ReadWord>> split_env_string(std::string_view text,
                                                      const std::optional<std::string>& home) {
  std::vector<ReadWord> words;
  std::optional<ReadWord> word;
  // The value of `word`: every word env splits has one.
  std::string value;
  bool single = false;
  bool dbl = false;
  const auto current = [&]() -> ReadWord& {
    if (!word) word.emplace();
    return *word;
  };
  const auto end_word = [&] {
    if (word) {
      word->word.value = std::move(value);
      words.push_back(std::move(*word));
    }
    word.reset();
    value.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' && !dbl) {
      single = !single;
      current().quoted = true;
      current().word.written += c;
      continue;
    }
    if (c == '"' && !single) {
      dbl = !dbl;
      current().quoted = true;
      current().word.written += c;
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
      current().word.written += text.substr(i, close - i + 1);
      value += *home;
      i = close;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      const char next = text[i + 1];
      if (single && next != '\\' && next != '\'') {
        current().word.written += c;
        value += c;
        continue;
      }
      ++i;
      current().word.written += text.substr(i - 1, 2);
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
        if (word->word.written.empty() && value.empty()) word.reset();
        break;
      } else if (const std::size_t at = std::string_view("fnrtv").find(next);
                 at != std::string_view::npos) {
        out = "\f\n\r\t\v"[at];
      } else {
        return std::nullopt;
      }
      value += *out;
      continue;
    }
    current().word.written += c;
    value += c;
  }
  if (single || dbl) return std::nullopt;
  end_word();
  return words;
}

}  // namespace

// The builtins of dash and bash. A builtin runs inside the shell, so what
// it does can change what the shell runs after it.
bool is_builtin(std::string_view name) {
  static constexpr std::string_view kBuiltins[] = {
      ".",       ":",      "[",       "alias",     "bg",       "bind",     "break",   "builtin",
      "caller",  "cd",     "chdir",   "command",   "compgen",  "complete", "compopt", "continue",
      "declare", "dirs",   "disown",  "echo",      "enable",   "eval",     "exec",    "exit",
      "export",  "false",  "fc",      "fg",        "getopts",  "hash",     "help",    "history",
      "jobs",    "kill",   "let",     "local",     "logout",   "mapfile",  "popd",    "printf",
      "pushd",   "pwd",    "read",    "readarray", "readonly", "return",   "set",     "shift",
      "shopt",   "source", "suspend", "test",      "times",    "trap",     "true",    "type",
      "typeset", "ulimit", "umask",   "unalias",   "unset",    "wait"};
  return is_one_of(name, kBuiltins);
}

// Builtins that leave the shell as they found it.
bool is_plain_builtin(std::string_view name) {
  static constexpr std::string_view kPlain[] = {":",      "[",   "echo", "false",
                                                "printf", "pwd", "test", "true"};
  return is_one_of(name, kPlain);
}

SimpleCommand::Start SimpleCommand::start() {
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
    if (runners_.size() >= kMostRunners) return {Start::Kind::Unknown, at_};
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
    } else if (name == "sh" || name == "dash" || name == "bash" || name == "zsh" || name == "ksh" ||
               name == "mksh") {
      // zsh and ksh read a -c string's lists, quotes and expansions as sh
      // does, as far as ours goes.
      ++at_;
      Start shell{
          Start::Kind::Shell, 0, {}, word, name == "bash" ? ShellDialect::Bash : ShellDialect::Sh};
      const auto c = shell_options(shell);
      if (!c) return {Start::Kind::Unknown, word};
      // A script or the standard input: the shell is the program.
      if (!*c) return {Start::Kind::Program, word};
      if (at_ == words_.size()) return {Start::Kind::Unknown, word};
      note_runner(value);
      login_ = shell.login;
      shell.at = at_;
      return shell;
    } else {
      break;
    }
  }
  if (at_ == words_.size()) return {Start::Kind::Nothing, at_};
  return {Start::Kind::Program, at_};
}

bool SimpleCommand::decides(std::string_view program) const {
  if (program.find('/') == std::string_view::npos) return path_changed_;
  return folder_changed_ && !program.starts_with('/');
}

void SimpleCommand::note_variable(std::string_view assignment) {
  if (assignment.starts_with("PATH=")) path_changed_ = true;
  if (assignment.starts_with("HOME=")) home_changed_ = true;
}

void SimpleCommand::note_runner(const std::string& program) {
  if (decides(program)) runner_unjudged_ = true;
  runners_.push_back(program);
}

std::string SimpleCommand::written_from(std::size_t word) const {
  std::string out;
  for (std::size_t i = word; i < at_; ++i) {
    if (!out.empty()) out += ' ';
    out += words_[i].word.written;
  }
  return out;
}

std::optional<std::string_view> SimpleCommand::next_value() const {
  if (at_ == words_.size() || !words_[at_].word.value) return std::nullopt;
  return *words_[at_].word.value;
}

std::optional<bool> SimpleCommand::command_options() {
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

bool SimpleCommand::exec_options() {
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

bool SimpleCommand::runner_options(const Runner& runner) {
  const bool timeout = runner.name == "timeout";
  const bool nice = runner.name == "nice";
  const bool stdbuf = runner.name == "stdbuf";
  const bool ionice = runner.name == "ionice";
  const auto fits = [&](char flag, std::string_view value) {
    if (timeout && flag == 'k') return is_duration(value);
    if (timeout && flag == 's') return is_signal(value);
    if (nice && flag == 'n') return is_integer(value);
    if (stdbuf) return is_buffer_mode(value, flag == 'i');
    if (ionice && flag == 'c') return is_io_class(value);
    if (ionice && flag == 'n') return is_integer(value);
    return true;
  };
  // nice's old form: its adjustment as the option itself ("-5", "--5").
  if (const auto first = next_value();
      nice && first && first->size() > 1 && first->starts_with('-') &&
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
      const auto long_name = long_option(runner, rest.substr(0, equals));
      if (!long_name) return false;
      if (!long_name->valued) {
        if (equals != std::string_view::npos) return false;
        continue;
      }
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = rest.substr(equals + 1);
      } else if (const auto next = next_value()) {
        value = *next;
        ++at_;
      } else {
        return false;
      }
      if (!fits(long_name->flag, value)) return false;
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

std::optional<bool> SimpleCommand::shell_options(Start& shell) {
  bool c = false;
  while (const auto option = next_value()) {
    if (option->starts_with('+')) return std::nullopt;
    if (option->size() < 2 || !option->starts_with('-')) break;
    ++at_;
    if (*option == "--") break;
    if (shell.shell == ShellDialect::Bash && (*option == "--norc" || *option == "--noprofile")) {
      continue;
    }
    if (shell.shell == ShellDialect::Bash && *option == "--login") {
      shell.login = true;
      continue;
    }
    for (const char flag : option->substr(1)) {
      if (flag == 'c') {
        c = true;
      } else if (flag == 'l') {
        shell.login = true;
      } else if (flag == 'e') {
        shell.errexit = true;
      } else if (flag != 'x' && flag != 'v') {
        return std::nullopt;
      }
    }
  }
  return c;
}

bool SimpleCommand::env_options() {
  while (const auto option = next_value()) {
    if (*option == "-" || *option == "--") {
      if (*option == "-") path_changed_ = home_changed_ = true;
      ++at_;
      return true;
    }
    if (option->size() < 2 || !option->starts_with('-')) return true;
    const std::size_t word = at_++;
    if (option->starts_with("--")) {
      const auto split = env_long_option(option->substr(2));
      if (!split) return false;
      if (split->empty()) continue;
      if (++splits_ > kMaxSplits || !splice(word, *split)) return false;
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
        if (flag == 'u' && argument == "HOME") home_changed_ = true;
        if (flag == 'C') folder_changed_ = true;
        if (flag == 'S' && (++splits_ > kMaxSplits || !splice(word, argument))) return false;
        break;
      }
      if (flag == 'i') {
        path_changed_ = home_changed_ = true;
      } else if (flag != '0' && flag != 'v') {
        return false;
      }
    }
  }
  return true;
}

std::optional<std::string> SimpleCommand::env_long_option(std::string_view option) {
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  if (name == "ignore-environment") {
    path_changed_ = home_changed_ = true;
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
  if (name == "unset" && argument == "HOME") home_changed_ = true;
  if (name == "chdir") folder_changed_ = true;
  if (name != "split-string") return std::string();
  // An empty string splits into no words: nothing to splice.
  if (argument.empty()) argument = " ";
  return argument;
}

bool SimpleCommand::splice(std::size_t word, std::string_view text) {
  // env splits ${HOME} from its own environment, which it may have cleared.
  auto split = split_env_string(text, home_changed_ ? std::nullopt : home_);
  if (!split) return false;
  words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(word),
               words_.begin() + static_cast<std::ptrdiff_t>(at_));
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(word),
                std::make_move_iterator(split->begin()), std::make_move_iterator(split->end()));
  at_ = word;
  return true;
}

}  // namespace qx::types::shell
