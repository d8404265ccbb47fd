#include "mcp-types/process/shell_words.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "mcp-types/process/simple_command.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

using namespace shell;

bool is_shell_blank(char c) { return c == ' ' || c == '\t'; }
// A blank, a line break or an operator's first character ends a word.
bool ends_shell_word(char c) {
  return is_shell_blank(c) || std::string_view("\n;&|<>()").find(c) != std::string_view::npos;
}

// What the shell's status after a command is known to be.
enum class Status : unsigned char { Zero, NonZero, Unknown };

// What a part of a line (a command, a pipeline, a list) does for what
// follows it.
struct Ran {
  Status status = Status::Unknown;
  // It leaves the shell as it found it: no builtin that changes the shell,
  // no function defined, no program exec'd in its stead.
  bool plain = true;
  // The part as written, to say what decides what follows.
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
      // bash's "&>" may stand alone, a command of redirections only.
      const bool both = dialect_ == ShellDialect::Bash && text_.substr(at_).starts_with("&>");
      if ((c == ';' || c == '&' || c == '|') && !both) {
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
                 text_[at_] != '#' && !reserved_at("}") && !opaque_) {
        // A word or an opener straight after a subshell or a group.
        const std::string word = word_at();
        refuse(ShellLineFault::Unexpected, word.empty() ? text_.substr(at_, 1) : word);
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
      if (at_ == text_.size() ||
          std::string_view(";&|)").find(text_[at_]) != std::string_view::npos) {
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
      skip_blanks();
      if (reserved_at("--")) at_ += 2;
      skip_blanks();
      // bash's grammar puts the pipeline's "!" after its time.
      while (reserved_at("!")) {
        negated = !negated;
        ++at_;
        skip_blanks();
      }
    }
    std::size_t element = at_;
    Ran ran = command(flow);
    while (true) {
      skip_blanks();
      if (at_ == text_.size() || text_[at_] != '|' || text_.substr(at_).starts_with("||")) break;
      ++at_;
      // bash's "|&" pipes the standard error too.
      if (dialect_ == ShellDialect::Bash && at_ < text_.size() && text_[at_] == '&') ++at_;
      const std::string feeder = shown(element);
      skip_line_breaks(false);
      if (at_ == text_.size() ||
          std::string_view(";&|)").find(text_[at_]) != std::string_view::npos) {
        refuse(ShellLineFault::Dangling, "|");
        break;
      }
      // A pipeline's "!" stands before its first command only.
      if (reserved_at("!") && !opaque_) refuse(ShellLineFault::Unexpected, "!");
      element = at_;
      const std::size_t first = line_.commands.size();
      const Ran next = command(flow);
      give_input(first, feeder, true);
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
      const std::size_t first = line_.commands.size();
      const Ran inner = list(flow, group ? Closer::Brace : Closer::Paren);
      --nesting_;
      if (!opaque_) {
        if (at_ < text_.size() && (group ? reserved_at("}") : text_[at_] == ')')) {
          ++at_;
        } else {
          refuse(ShellLineFault::Unclosed, group ? "{" : "(");
        }
      }
      input_.clear();
      no_number_.clear();
      redirections();
      give_input(first, input_);
      stop_at(first);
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
    input_.clear();
    no_number_.clear();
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
    const std::string input = std::move(input_);
    const std::size_t first = line_.commands.size();
    stop_at(first);
    Ran ran = take_simple_command(std::move(words), flow, shown(start));
    give_input(first, input);
    return ran;
  }

  // A redirection naming no file number stops the shell as it applies it,
  // before the commands from `first` on.
  void stop_at(std::size_t first) {
    if (no_number_.empty() || opaque_ || line_.fault != ShellLineFault::None) return;
    line_.fault = ShellLineFault::NoFileNumber;
    line_.refused = std::move(no_number_);
    refused_from_ = first;
  }

  // The commands from `first` on read `input` where they read the line's
  // own: a redirection or a pipe nearer to a command is what it reads.
  void give_input(std::size_t first, const std::string& input, bool piped = false) {
    if (input.empty()) return;
    for (std::size_t i = first; i < line_.commands.size(); ++i) {
      ShellCommand& command = line_.commands[i];
      if (!command.input.empty()) continue;
      command.input = input;
      command.input_piped = piped;
    }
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
        CommandReader inner(*string, command.home_changed() ? std::nullopt : home_, start.shell,
                            command.context(context_, start.errexit));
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
    // What exec starts takes the shell's place: nothing after it runs, and
    // no status of its is seen by the shell, whatever the program.
    if (command.execs()) return {Status::Unknown, false, std::move(text)};
    const bool plain = !builtin || (is_plain_builtin(*value) && !command.assigns());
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
    std::string_view read = text_.substr(start, at_ - start);
    read = read.substr(0, read.find('\n'));
    while (!read.empty() && is_shell_blank(read.back())) read.remove_suffix(1);
    while (!read.empty() && is_shell_blank(read.front())) read.remove_prefix(1);
    constexpr std::size_t kShown = 60;
    if (read.size() <= kShown) return std::string(read);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(read[cut]) & 0xC0) == 0x80) --cut;
    return std::string(read.substr(0, cut)) + "\u2026";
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
        if (document.strip_tabs) {
          line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        }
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
  // past; false when none starts here. One that gives the standard input
  // another source is kept in `input_`.
  bool redirection() {
    const std::size_t start = at_;
    std::size_t op = at_;
    while (op < text_.size() && is_shell_digit(text_[op])) ++op;
    const std::string_view rest = text_.substr(op);
    const bool bash = dialect_ == ShellDialect::Bash;
    // bash's "&>" and "&>>" send the standard output and error alike.
    const bool both = bash && op == at_ && rest.starts_with("&>");
    if (op == text_.size() || (text_[op] != '<' && text_[op] != '>' && !both)) return false;
    std::size_t length = 1;
    if (rest.starts_with("<<-") || (bash && (rest.starts_with("<<<") || rest.starts_with("&>>")))) {
      length = 3;
    } else {
      for (std::string_view two : {"<<", "<>", "<&", ">>", ">|", ">&", "&>"}) {
        if (rest.starts_with(two)) length = 2;
      }
    }
    const std::string_view operation = rest.substr(0, length);
    // With no number, "<" and its kin take the standard input, the rest
    // the standard output.
    const std::string_view number = text_.substr(at_, op - at_);
    const bool takes_input = number.empty() ? !both && rest.front() == '<'
                                            : number.find_first_not_of('0') == std::string::npos;
    at_ = op + length;
    skip_blanks();
    // To dash, digits straight before "<" or ">" are the next
    // redirection's file number, not this one's word.
    std::size_t digits = at_;
    while (digits < text_.size() && is_shell_digit(text_[digits])) ++digits;
    const bool numbered = !bash && digits > at_ && digits < text_.size() &&
                          (text_[digits] == '<' || text_[digits] == '>');
    if (at_ == text_.size() || text_[at_] == '#' || ends_shell_word(text_[at_]) || numbered) {
      refuse(ShellLineFault::Dangling, operation);
    } else {
      const ReadWord target = word();
      const bool duplicates = operation == "<&" || operation == ">&";
      const auto& value = target.word.value;
      // dash copies or closes a file number only: "-", or digits.
      if (duplicates && !bash && value && *value != "-" &&
          (value->empty() || value->find_first_not_of("0123456789") != std::string::npos)) {
        if (no_number_.empty()) no_number_ = shown(start);
      }
      // "<&0" gives the standard input itself.
      const bool itself = duplicates && value && !value->empty() &&
                          value->find_first_not_of('0') == std::string::npos;
      if (takes_input && !itself) input_ = shown(start);
      if (rest.starts_with("<<") && operation != "<<<") {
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
      const std::size_t close =
          at_ < unbraced_from_ ? text_.find('}', at_) : std::string_view::npos;
      if (close == std::string_view::npos) {
        unbraced_from_ = std::min(unbraced_from_, at_);
        return unclosed(opener, 2);
      }
      variable(text_.substr(at_ + 1, close - at_ - 1), in_quotes);
      at_ = close + 1;
      return true;
    }
    if (c == '(') {
      // A command substitution or arithmetic, read to its end.
      const std::size_t end = close_of(at_);
      if (end == std::string_view::npos) return unclosed(opener, 2);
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

  // The ")" that brings the count of those open since the "(" at `open`
  // back to none, or none. Once a "(" has none, which ones after it have
  // none is found in a single walk back from the end, and kept: else a
  // line of "$(" would be walked to its end from each.
  std::size_t close_of(std::size_t open) {
    if (open >= unmatched_from_ && unmatched_[open - unmatched_from_]) {
      return std::string_view::npos;
    }
    int depth = 0;
    for (std::size_t end = open; end < text_.size(); ++end) {
      if (text_[end] == '(') ++depth;
      if (text_[end] == ')' && --depth == 0) return end;
    }
    if (open >= unmatched_from_) return std::string_view::npos;
    unmatched_from_ = open;
    unmatched_.assign(text_.size() - open, false);
    // Walking back from the end: a "(" stays open when what follows it
    // holds at least as many more "(" than ")" as what follows any later
    // point does.
    std::ptrdiff_t excess = 0;
    std::ptrdiff_t most = 0;
    for (std::size_t at = text_.size(); at-- > open;) {
      if (text_[at] == '(') {
        if (excess == most) unmatched_[at - open] = true;
        most = std::max(most, ++excess);
      } else if (text_[at] == ')') {
        --excess;
      }
    }
    return std::string_view::npos;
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
  // What the redirections read last gave the standard input, and the
  // first of them to name no file number, as written.
  std::string input_;
  std::string no_number_;
  // The word being read: what exec gets, whether that is known here, and
  // whether any of it was quoted.
  std::string out_;
  bool judged_ = true;
  bool quoted_ = false;
  // No "}" stands from here on: a line of "${" is searched to its end
  // once, not from each.
  std::size_t unbraced_from_ = std::string_view::npos;
  // From here on, which "(" no ")" closes (close_of).
  std::size_t unmatched_from_ = std::string_view::npos;
  std::vector<bool> unmatched_;
};

}  // namespace

ShellWords shell_words(std::string_view command, const std::optional<fs::path>& home,
                       ShellDialect dialect) {
  std::optional<std::string> known;
  if (home && home->is_absolute()) known = home->native();
  return CommandReader(command, std::move(known), dialect, {}).read();
}

}  // namespace qx::types
