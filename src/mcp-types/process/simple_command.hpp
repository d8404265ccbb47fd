// How a simple command's program is found among its words, past what
// runs it for the shell: the builtins before it, env, and the runners that
// start the program they are given. The shell's reading of a line
// (shell_words.cpp) asks it of each simple command it reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/process/shell_words.hpp"

namespace qx::types::shell {

inline bool is_name_start(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
inline bool is_shell_digit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
inline bool is_one_of(std::string_view word, const std::string_view (&table)[N]) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// The builtins of dash and bash. A builtin runs inside the shell, so what
// it does can change what the shell runs after it.
bool is_builtin(std::string_view name);
// Builtins that leave the shell as they found it.
bool is_plain_builtin(std::string_view name);

// A word as the parser read it, before the simple command is taken from
// the words.
struct ReadWord {
  ShellWord word;
  // Whether any of it was quoted: a quoted word is never a reserved word
  // or an assignment.
  bool quoted = false;
};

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

struct Runner;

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
    // A login shell (-l): its profile runs before the string.
    bool login = false;
  };

  Start start();

  const std::vector<ReadWord>& words() const { return words_; }
  const std::vector<std::string>& runners() const { return runners_; }
  bool assigns() const { return assigns_; }
  bool execs() const { return execs_; }
  // It sets or clears HOME for what it runs, so a shell it starts expands
  // "~" and $HOME to what only that shell knows.
  bool home_changed() const { return home_changed_; }
  // A login shell runs its profile before the string, which may set PATH
  // or move to another folder: in the string, only a program named by its
  // full path is the one doctor finds.
  ReadContext context(const ReadContext& outer, bool errexit) const {
    return {path_changed_ || login_, folder_changed_ || login_, errexit, outer.depth + 1};
  }

  // Whether `program` starts the file doctor's lookup finds: not when a
  // runner before it was looked up along a PATH the command sets, nor when
  // it is a name looked up so or a relative path taken from the folder env
  // moves to.
  bool judges(std::string_view program) const { return !runner_unjudged_ && !decides(program); }

 private:
  bool decides(std::string_view program) const;

  void note_variable(std::string_view assignment);
  void note_runner(const std::string& program);

  std::string written_from(std::size_t word) const;

  // The value of the next word, none at the end or when it has none.
  std::optional<std::string_view> next_value() const;

  // `command [-p] [--]`: whether a program runs (-v and -V only say
  // what a name is); none for an option it does not take.
  std::optional<bool> command_options();

  // bash's `exec [-cl] [-a name] [--]`; dash's exec takes none.
  bool exec_options();

  // A runner's getopt options, up to its program: false for one it does
  // not take, or a value it would refuse.
  bool runner_options(const Runner& runner);

  // A shell's options before its -c string: none for one that changes
  // what it reads or runs first (-u, -o, a +option); whether -c is among
  // them. A login shell's profile is noted.
  std::optional<bool> shell_options(Start& shell);

  // coreutils env's options that run the program they are given.
  bool env_options();

  // A long option; for --split-string its string, else an empty one;
  // none for an option that does not run the program.
  std::optional<std::string> env_long_option(std::string_view option);

  // The words from `word` to where the option's argument ended become
  // those of the split string, which env reads on as its own options and
  // program.
  bool splice(std::size_t word, std::string_view text);

  // For the whole command, not each env: each splice moves the words after
  // it, which env after env would otherwise pay for once each.
  static constexpr int kMaxSplits = 8;
  int splits_ = 0;
  // A command holds a few runners; past these only the shell can tell what
  // it runs. Each command of a -c string carries its shell's runners, so
  // without a bound a line of runners before a string of commands cost the
  // product of the two.
  static constexpr std::size_t kMostRunners = 16;
  std::vector<ReadWord> words_;
  ShellDialect dialect_;
  const std::optional<std::string>& home_;
  std::size_t at_ = 0;
  bool path_changed_ = false;
  bool folder_changed_ = false;
  bool login_ = false;
  bool home_changed_ = false;
  bool runner_unjudged_ = false;
  bool assigns_ = false;
  bool execs_ = false;
  std::vector<std::string> runners_;
};

}  // namespace qx::types::shell
