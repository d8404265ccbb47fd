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

// A word that opens a compound command where a program would stand.
bool is_reserved_word(std::string_view word) {
  static constexpr std::string_view kReserved[] = {"!",    "{",    "}",     "case", "do",  "done",
                                                   "elif", "else", "esac",  "fi",   "for", "if",
                                                   "in",   "then", "until", "while"};
  return std::find(std::begin(kReserved), std::end(kReserved), word) != std::end(kReserved);
}

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos || !is_name_start(word.front())) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                     is_name_char);
}

// A word as the parser read it, before the simple command is taken from
// the words.
struct ReadWord {
  ShellWord word;
  // Whether any of it was quoted: a quoted word is never a reserved word
  // or an assignment.
  bool quoted = false;
  // It names a function being defined ("f()").
  bool defines = false;
};

bool is_shell_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view last_path_component(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Where the simple command's own program starts among the words of a
// command, past what runs it for the shell: assignments, then `command`
// and `exec` with their options, then `env` with its options and
// assignments (env after env too). What those set that decides which file
// a name leads to (PATH, env's folder) is noted.
class SimpleCommand {
 public:
  explicit SimpleCommand(const std::vector<ReadWord>& words) : words_(words) {}

  // Where the program's word is, or that none runs.
  struct Start {
    enum class Kind : unsigned char {
      Program,
      // `command -v`, a lone `exec` or assignments alone.
      Nothing,
      // A builtin or env given what it does not take (env's -S makes
      // words of its own): the words from `at`, and only the shell knows
      // what runs.
      Unknown,
    } kind;
    std::size_t at;
  };

  Start start() {
    while (at_ < words_.size() && is_assignment(words_[at_].word.written)) {
      note_variable(words_[at_].word.written);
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
        if (!*options) return {Start::Kind::Nothing, word};
      } else if (name == "exec") {
        ++at_;
        if (!exec_options()) return {Start::Kind::Unknown, word};
        builtins = false;
      } else {
        break;
      }
    }
    while (at_ < words_.size() && words_[at_].word.value &&
           last_path_component(*words_[at_].word.value) == "env") {
      const std::size_t word = at_++;
      if (!env_options()) return {Start::Kind::Unknown, word};
      // env takes every word holding "=" before the program for a variable.
      while (at_ < words_.size() && words_[at_].word.value &&
             words_[at_].word.value->find('=') != std::string::npos) {
        note_variable(*words_[at_].word.value);
        ++at_;
      }
      // Given no program, env itself runs (and lists the variables).
      if (at_ == words_.size()) return {Start::Kind::Program, word};
    }
    if (at_ == words_.size()) return {Start::Kind::Nothing, at_};
    return {Start::Kind::Program, at_};
  }

  // A name looked up along a PATH the command sets, or a relative path
  // taken from the folder env moves to: not what doctor's lookup finds.
  bool decides(std::string_view program) const {
    if (program.find('/') == std::string_view::npos) return path_changed_;
    return folder_changed_ && !program.starts_with('/');
  }

 private:
  void note_variable(std::string_view assignment) {
    if (assignment.starts_with("PATH=")) path_changed_ = true;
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
        if (flag == 'v' || flag == 'V') return false;
        if (flag != 'p') return std::nullopt;
        path_changed_ = true;
      }
      ++at_;
    }
    return true;
  }

  // bash's `exec [-cl] [-a name] [--]`.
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

  // coreutils env's options that run the program they are given.
  bool env_options() {
    while (const auto option = next_value()) {
      if (*option == "-" || *option == "--") {
        if (*option == "-") path_changed_ = true;
        ++at_;
        return true;
      }
      if (option->size() < 2 || !option->starts_with('-')) return true;
      ++at_;
      if (option->starts_with("--")) {
        if (!env_long_option(option->substr(2))) return false;
        continue;
      }
      for (std::size_t i = 1; i < option->size(); ++i) {
        const char flag = (*option)[i];
        if (flag == 'u' || flag == 'C') {
          // Its argument is the rest of the word, or the next word.
          std::optional<std::string_view> argument = option->substr(i + 1);
          if (argument->empty()) {
            argument = next_value();
            if (!argument) return false;
            ++at_;
          }
          if (flag == 'u' && *argument == "PATH") path_changed_ = true;
          if (flag == 'C') folder_changed_ = true;
          break;
        }
        if (flag == 'i') {
          path_changed_ = true;
        } else if (flag != '0' && flag != 'v') {
          // -S splits a string of its own into the program's words.
          return false;
        }
      }
    }
    return true;
  }

  bool env_long_option(std::string_view option) {
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (name == "ignore-environment") {
      path_changed_ = true;
      return equals == std::string_view::npos;
    }
    if (name == "null" || name == "debug" || name == "list-signal-handling") {
      return equals == std::string_view::npos;
    }
    if (name == "block-signal" || name == "default-signal" || name == "ignore-signal") return true;
    if (name != "unset" && name != "chdir") return false;
    std::string_view argument;
    if (equals != std::string_view::npos) {
      argument = option.substr(equals + 1);
    } else if (const auto next = next_value()) {
      argument = *next;
      ++at_;
    } else {
      return false;
    }
    if (name == "unset" && argument == "PATH") path_changed_ = true;
    if (name == "chdir") folder_changed_ = true;
    return true;
  }

  const std::vector<ReadWord>& words_;
  std::size_t at_ = 0;
  bool path_changed_ = false;
  bool folder_changed_ = false;
};

// Reads the first simple command of a line into its words as the shell's
// parser and its expansions take them, following only the expansions
// whose value is known here ($HOME, and "~"), and reads the rest of its
// line for what would make the shell refuse the whole line.
class CommandReader {
 public:
  CommandReader(std::string_view text, const std::optional<fs::path>& home) : text_(text) {
    if (home && home->is_absolute()) home_ = home->native();
  }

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
      at_ = *comment + 1;
    }
    std::vector<ReadWord> words = first_command();
    if (line_.fault != ShellLineFault::Comment) rest_of_line();
    take_simple_command(std::move(words));
    return std::move(line_);
  }

 private:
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

  // The words up to the operator, line break or comment that ends the
  // command, its redirections read past.
  std::vector<ReadWord> first_command() {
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
        if (c == '(' && !words.empty()) {
          words.back().defines = true;
        } else if (words.empty()) {
          // A subshell or a stray operator where the program would stand
          // is the first word, and no program.
          words.push_back({{std::string(1, c), std::nullopt}, true});
        }
        break;
      }
      words.push_back(word());
    }
    return words;
  }

  // The rest of the command's line: the shell refuses the whole line for
  // an opener never closed or an operator that nothing follows, before it
  // runs any of it. A later line runs only after the first.
  void rest_of_line() {
    // The operator that wants a command after it (a line break may come
    // first).
    std::string_view pending;
    while (at_ < text_.size() && line_.fault == ShellLineFault::None) {
      skip_blanks();
      if (at_ == text_.size()) break;
      const char c = text_[at_];
      if (c == '#') {
        to_line_end();
      } else if (c == '\n') {
        if (pending.empty()) return;
        ++at_;
      } else if (redirection()) {
        pending = {};
      } else if (ends_shell_word(c)) {
        const std::size_t length =
            text_.substr(at_).starts_with("&&") || text_.substr(at_).starts_with("||") ? 2 : 1;
        const std::string_view op = text_.substr(at_, length);
        if (!pending.empty() && c != '(') return refuse(ShellLineFault::Dangling, pending);
        if (op == "&&" || op == "||" || op == "|") pending = op;
        at_ += length;
      } else {
        (void)word();
        pending = {};
      }
    }
    if (!pending.empty()) refuse(ShellLineFault::Dangling, pending);
  }

  void refuse(ShellLineFault fault, std::string_view token) {
    if (line_.fault != ShellLineFault::None) return;
    line_.fault = fault;
    line_.refused = std::string(token);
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
      (void)word();
    }
    return true;
  }

  void take_simple_command(std::vector<ReadWord> words) {
    if (words.empty()) return;
    std::size_t from = 0;
    bool judged = false;
    SimpleCommand command(words);
    // A function's definition or a compound command: only the shell knows
    // what runs.
    if (!words.front().defines &&
        (words.front().quoted || !is_reserved_word(words.front().word.written))) {
      const auto start = command.start();
      if (start.kind == SimpleCommand::Start::Kind::Nothing) return;
      from = start.at;
      judged = start.kind == SimpleCommand::Start::Kind::Program && !words[from].defines;
    }
    for (std::size_t i = from; i < words.size(); ++i) {
      line_.words.push_back(std::move(words[i].word));
    }
    const auto& value = line_.words.front().value;
    if (judged && value && !command.decides(*value)) line_.program = value;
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
  std::size_t at_ = 0;
  ShellWords line_;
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

ShellWords shell_words(std::string_view command, const std::optional<fs::path>& home) {
  return CommandReader(command, home).read();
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
