// Command lines read as `sh -c` reads them, each beside what the shell
// itself does with it.
#include "mcp-types/process/shell_words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/process/process.hpp"
#include "support/growth.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

class ShellDir {
 public:
  const fs::path& root() const { return folder_.path(); }
  fs::path folder(const std::string& relative) const {
    fs::create_directories(root() / relative);
    return root() / relative;
  }

 private:
  ::qx::testing::TempFolder folder_{"qx-shell-words"};
};

// The first word of a command as `sh -c` reads it: every word this reads
// is compared with what the shell itself makes of it, and a word with an
// expansion whose value only the running shell knows is not read at all.
TEST(ShellWords, TheProgramIsWhatTheShellMakesOfTheFirstWord) {
  const ShellDir dir;
  const fs::path home = dir.folder("home");
  const fs::path spaced = dir.folder("my home");
  // What the shell gives the word as the first argument of `set`.
  const auto shell_reads = [](const std::string& command, const fs::path& with_home) {
    const auto out = run_process(Command("/bin/sh")
                                     .args({"-c", "set -- " + command + "\nprintf '%s' \"$1\""})
                                     .env("HOME", with_home.string()),
                                 Deadline::after(std::chrono::seconds(10)));
    EXPECT_TRUE(out && out->success()) << command;
    return out ? out->out : std::string();
  };
  const std::string h = home.string();
  struct Case {
    const char* label;
    std::string command;
    std::optional<fs::path> home;
    std::string written;
    // None: the shell alone can tell.
    std::optional<std::string> program;
  };
  const std::string rest = " hook stop --quorvelantrix-managed-hook=v1";
  const Case cases[] = {
      {"an absolute path", "/opt/q/qx" + rest, home, "/opt/q/qx", "/opt/q/qx"},
      {"a quoted path with a blank", "  \"/opt/q x/qx\"" + rest, home, "\"/opt/q x/qx\"",
       "/opt/q x/qx"},
      {"a bare name", "qx" + rest, home, "qx", "qx"},
      {"an unquoted tilde", "~/bin/qx" + rest, home, "~/bin/qx", h + "/bin/qx"},
      {"a tilde alone", "~" + rest, home, "~", h},
      {"a quoted tilde stays", "\"~/bin/qx\"" + rest, home, "\"~/bin/qx\"", "~/bin/qx"},
      {"a tilde before a quoted slash stays", "~\"/bin/qx\"" + rest, home, "~\"/bin/qx\"",
       "~/bin/qx"},
      {"a tilde inside the word stays", "/opt/~/qx" + rest, home, "/opt/~/qx", "/opt/~/qx"},
      {"$HOME in double quotes", "\"$HOME/bin/qx\"" + rest, home, "\"$HOME/bin/qx\"",
       h + "/bin/qx"},
      {"$HOME unquoted", "$HOME/bin/qx" + rest, home, "$HOME/bin/qx", h + "/bin/qx"},
      {"${HOME} in double quotes", "\"${HOME}/bin/qx\"" + rest, home, "\"${HOME}/bin/qx\"",
       h + "/bin/qx"},
      {"${HOME} unquoted", "${HOME}/bin/qx" + rest, home, "${HOME}/bin/qx", h + "/bin/qx"},
      {"$HOME in single quotes stays", "'$HOME/bin/qx'" + rest, home, "'$HOME/bin/qx'",
       "$HOME/bin/qx"},
      {"an escaped $HOME stays", "\\$HOME/bin/qx" + rest, home, "\\$HOME/bin/qx", "$HOME/bin/qx"},
      {"escapes in double quotes", "\"/opt/\\$HOME/\\\"q\\\"\\\\x\\y\"" + rest, home,
       "\"/opt/\\$HOME/\\\"q\\\"\\\\x\\y\"", "/opt/$HOME/\"q\"\\x\\y"},
      {"quoted and unquoted parts", "\"$HOME\"/bin/'q x'/qx" + rest, home,
       "\"$HOME\"/bin/'q x'/qx", h + "/bin/q x/qx"},
      {"a home with a blank, quoted", "\"$HOME/qx\"" + rest, spaced, "\"$HOME/qx\"",
       spaced.string() + "/qx"},
      {"a home with a blank, after a tilde", "~/qx" + rest, spaced, "~/qx",
       spaced.string() + "/qx"},
      {"a dollar before a slash", "/opt/$/qx" + rest, home, "/opt/$/qx", "/opt/$/qx"},
      {"an operator ends the word", "/opt/qx;" + rest, home, "/opt/qx", "/opt/qx"},
      {"a redirection ends the word", "/opt/qx>/dev/null" + rest, home, "/opt/qx", "/opt/qx"},
      // The shell alone can tell these.
      {"another variable", "$CLAUDE_PROJECT_DIR/bin/qx" + rest, home, "$CLAUDE_PROJECT_DIR/bin/qx",
       std::nullopt},
      {"another variable quoted", "\"$CLAUDE_PROJECT_DIR\"/bin/qx" + rest, home,
       "\"$CLAUDE_PROJECT_DIR\"/bin/qx", std::nullopt},
      {"a longer name than HOME", "$HOMEDIR/qx" + rest, home, "$HOMEDIR/qx", std::nullopt},
      {"a default", "\"${HOME:-/h}/qx\"" + rest, home, "\"${HOME:-/h}/qx\"", std::nullopt},
      {"a command substitution", "\"$(echo /o p)\"/qx" + rest, home, "\"$(echo /o p)\"/qx",
       std::nullopt},
      {"a backquote", "`echo /opt`/qx" + rest, home, "`echo /opt`/qx", std::nullopt},
      {"a positional parameter", "$1/qx" + rest, home, "$1/qx", std::nullopt},
      {"another user's home", "~root/qx" + rest, home, "~root/qx", std::nullopt},
      {"a pattern", "/opt/q*/qx" + rest, home, "/opt/q*/qx", std::nullopt},
      {"$HOME unquoted, a home with a blank", "$HOME/qx" + rest, spaced, "$HOME/qx", std::nullopt},
      {"no home known", "~/qx" + rest, std::nullopt, "~/qx", std::nullopt},
      {"no home known for $HOME", "\"$HOME/qx\"" + rest, std::nullopt, "\"$HOME/qx\"",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ShellWords line = shell_words(c.command, c.home);
    ASSERT_NE(line.first(), nullptr) << c.command;
    EXPECT_EQ(line.fault, ShellLineFault::None);
    EXPECT_EQ(line.first()->words.front().written, c.written);
    EXPECT_EQ(line.first()->program, c.program);
    if (c.program && c.home) EXPECT_EQ(shell_reads(c.command, *c.home), *c.program);
  }
  for (const char* blank : {"", "  \t", "\n\n "}) {
    EXPECT_TRUE(shell_words(blank, home).commands.empty()) << blank;
  }
}

// A whole command line as `sh -c` reads it: the words of its first
// command, beside what the shell does with the line (`sh -n` refuses what
// is never closed and an operator nothing follows); a comment line, or one
// the shell refuses, still shows what it holds.
TEST(ShellWords, ALineIsItsFirstCommandsWordsOrWhyTheShellRunsNothing) {
  const ShellDir dir;
  const fs::path home = dir.folder("home");
  const std::string h = home.string();
  using Values = std::vector<std::optional<std::string>>;
  const auto none = std::optional<std::string>();
  struct Case {
    std::string command;
    Values values;
    // More than the first command runs: `set --` gets other words.
    bool followed = false;
    ShellLineFault fault = ShellLineFault::None;
    std::string refused = {};
  };
  const Case cases[] = {
      {"\"/opt/q x/qx\"  hook   stop", {"/opt/q x/qx", "hook", "stop"}},
      {"\"$HOME\"/qx 'ho'ok st\\op \"\"", {h + "/qx", "hook", "stop", ""}},
      {"\"${HOME}\"/qx hook \\\n stop", {h + "/qx", "hook", "stop"}},
      {"/opt/qx hook stop # a note", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop; /opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop >/dev/null", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop\n/opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop \n \n", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop # a note\n/opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop # a note\n", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop &&\n\n /opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop | ( /opt/other )", {"/opt/qx", "hook", "stop"}, true},
      {"# a note\n\n  # another\n/opt/qx hook stop", {"/opt/qx", "hook", "stop"}, true},
      {"$(printf %s \"$HOME\")/qx hook $1", {none, "hook", none}},
      {"`printf %s $HOME`/qx hook", {none, "hook"}},
      {"#/opt/qx hook stop", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Comment},
      {"  # /opt/qx hook", {"/opt/qx", "hook"}, false, ShellLineFault::Comment},
      {"#X=1 exec /opt/qx hook\n# a note", {"/opt/qx", "hook"}, false, ShellLineFault::Comment},
      {"#", {}, false, ShellLineFault::Comment},
      {"\"/opt/qx hook stop", {none, "hook", "stop"}, false, ShellLineFault::Unclosed, "\""},
      {"/opt/qx' hook stop", {none, "hook", "stop"}, false, ShellLineFault::Unclosed, "'"},
      {"/opt/qx hook \"stop", {"/opt/qx", "hook", none}, false, ShellLineFault::Unclosed, "\""},
      {"\"/opt/qx\\\" hook", {none, "hook"}, false, ShellLineFault::Unclosed, "\""},
      {"${HOME/qx hook", {none, "hook"}, false, ShellLineFault::Unclosed, "${"},
      {"\"${HOME\" hook", {none, "hook"}, false, ShellLineFault::Unclosed, "${"},
      {"$(printf x hook", {none, "x", "hook"}, false, ShellLineFault::Unclosed, "$("},
      // What follows an opener never closed may close an opener of its own.
      {"$(printf $(x) hook", {none, none, "hook"}, false, ShellLineFault::Unclosed, "$("},
      {"`printf x hook", {none, "x", "hook"}, false, ShellLineFault::Unclosed, "`"},
      // What follows the first command on its line is refused with it.
      {"/opt/qx hook stop; echo \"x",
       {"/opt/qx", "hook", "stop"},
       true,
       ShellLineFault::Unclosed,
       "\""},
      {"/opt/qx hook stop || \"x",
       {"/opt/qx", "hook", "stop"},
       true,
       ShellLineFault::Unclosed,
       "\""},
      {"/opt/qx hook stop &&", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "&&"},
      {"/opt/qx hook stop ||\n", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "||"},
      {"/opt/qx hook stop | ;", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "|"},
      {"/opt/qx hook stop 2>", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Dangling, ">"},
      {"/opt/qx >| ; hook", {"/opt/qx"}, true, ShellLineFault::Dangling, ">|"},
      {"/opt/qx hook stop; : >", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, ">"},
      // A group, a subshell or a list the shell cannot close or parse.
      {"( /opt/qx hook stop", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Unclosed, "("},
      {"{ /opt/qx hook stop }",
       {"/opt/qx", "hook", "stop", "}"},
       false,
       ShellLineFault::Unclosed,
       "{"},
      {"/opt/qx hook stop )", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Unexpected, ")"},
      {"; /opt/qx hook", {"/opt/qx", "hook"}, false, ShellLineFault::Unexpected, ";"},
      {"fi; /opt/qx hook", {"/opt/qx", "hook"}, true, ShellLineFault::Unexpected, "fi"},
      {"( /opt/qx hook )( x )", {"/opt/qx", "hook"}, true, ShellLineFault::Unexpected, "("},
      {"{ /opt/qx hook; } x", {"/opt/qx", "hook"}, true, ShellLineFault::Unexpected, "x"},
      {"/opt/qx hook stop; ; x",
       {"/opt/qx", "hook", "stop"},
       true,
       ShellLineFault::Unexpected,
       ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellWords line = shell_words(c.command, home);
    Values values;
    if (line.first()) {
      for (const ShellWord& word : line.first()->words) values.push_back(word.value);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(line.fault, c.fault);
    EXPECT_EQ(line.refused, c.refused);
    const auto checked = run_process(Command("/bin/sh").args({"-n", "-c", c.command}),
                                     Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(checked);
    const bool refused = c.fault == ShellLineFault::Unclosed ||
                         c.fault == ShellLineFault::Dangling ||
                         c.fault == ShellLineFault::Unexpected;
    EXPECT_EQ(checked->status.code, refused ? 2 : 0) << checked->err;
    // Each value read is the argument the shell gives.
    if (c.fault != ShellLineFault::None || c.followed ||
        std::find(values.begin(), values.end(), none) != values.end()) {
      continue;
    }
    const auto given =
        run_process(Command("/bin/sh")
                        .args({"-c", "set -- " + c.command + "\nprintf '%s\\n' \"$@\""})
                        .env("HOME", h),
                    Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(given && given->success()) << c.command;
    std::string expected;
    for (const auto& value : values) expected += *value + "\n";
    EXPECT_EQ(given->out, expected);
  }
}

// bash, a wrapper script's shell, reads "&>", "<<<" and "|&" as its own
// redirections and pipe; dash reads "&" as the end of a command run in
// the background and refuses the others, and stops at a copy of a file
// number that names none, which bash takes for "&>".
TEST(ShellWords, BashsOwnRedirectionsAndPipesAreReadInItsScriptsOnly) {
  struct Reading {
    ShellLineFault fault = ShellLineFault::None;
    std::string refused = {};
    bool background = false;
    std::string input = {};
  };
  struct Case {
    std::string command;
    Reading sh;
    Reading bash;
  };
  const Case cases[] = {
      {"/opt/qx hook stop &>/dev/null", {.background = true}, {}},
      {"/opt/qx hook stop &>>/tmp/log", {.background = true}, {}},
      {"{ /opt/qx hook stop; } &>/dev/null", {.background = true}, {}},
      {"/opt/qx hook stop <<< x", {ShellLineFault::Dangling, "<<"}, {.input = "<<< x"}},
      {"echo x |& /opt/qx hook stop", {ShellLineFault::Dangling, "|"}, {.input = "echo x |&"}},
      {"/opt/qx hook stop >&/tmp/log", {ShellLineFault::NoFileNumber, ">&/tmp/log"}, {}},
      {"/opt/qx hook stop 2>&1-", {ShellLineFault::NoFileNumber, "2>&1-"}, {}},
      // To dash, digits before ">" are the next redirection's number.
      {"/opt/qx hook stop 2>&1>&2", {ShellLineFault::Dangling, ">&"}, {}},
      {"/opt/qx hook stop; &>/dev/null", {ShellLineFault::Unexpected, "&"}, {}},
      {"( /opt/qx hook stop ) # a note", {}, {}},
      {"echo x | ! /opt/qx hook stop",
       {ShellLineFault::Unexpected, "!"},
       {ShellLineFault::Unexpected, "!"}},
      {"time -p ! /opt/qx hook stop", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const ShellDialect dialect : {ShellDialect::Sh, ShellDialect::Bash}) {
      const bool bash = dialect == ShellDialect::Bash;
      const Reading& expected = bash ? c.bash : c.sh;
      const ShellWords line = shell_words(c.command, std::nullopt, dialect);
      EXPECT_EQ(line.fault, expected.fault) << bash;
      EXPECT_EQ(line.refused, expected.refused) << bash;
      const auto ours =
          std::find_if(line.commands.begin(), line.commands.end(), [](const ShellCommand& command) {
            return std::any_of(command.words.begin(), command.words.end(),
                               [](const ShellWord& word) { return word.value == "hook"; });
          });
      ASSERT_NE(ours, line.commands.end()) << bash;
      if (expected.fault == ShellLineFault::None) {
        EXPECT_EQ(ours->reach, ShellReach::Runs) << bash;
        EXPECT_EQ(ours->background, expected.background) << bash;
        EXPECT_EQ(ours->input, expected.input) << bash;
      } else {
        EXPECT_EQ(ours->reach, ShellReach::Refused) << bash;
      }
      // The shell's own parse agrees on what it refuses before running.
      const auto checked =
          run_process(Command(bash ? "bash" : "/bin/sh").args({"-n", "-c", c.command}),
                      Deadline::after(std::chrono::seconds(10)));
      ASSERT_TRUE(checked);
      const bool refused = expected.fault == ShellLineFault::Dangling ||
                           expected.fault == ShellLineFault::Unexpected;
      EXPECT_EQ(checked->status.code, refused ? 2 : 0) << bash << checked->err;
    }
  }
}

// The simple command that runs, whatever stands around it: `sh -c` runs
// each line, and the program it starts writes down its own path and
// arguments, which are the words read, through the runners that start it,
// the lists, groups and subshells it stands in and a shell's -c string.
// Where only the shell can say what runs, the program is left unjudged;
// where only the shell can say whether it comes to the command, so is its
// reach; where nothing runs, the command is read but never reached.
TEST(ShellWords, TheCommandIsTheOneTheShellRunsWhateverStandsAroundIt) {
  const ShellDir dir;
  const fs::path home = dir.folder("home");
  const fs::path record = dir.root() / "ran";
  const fs::path program = dir.root() / "bin" / "q x";
  fs::create_directories(program.parent_path());
  // Its words, then what it read.
  std::ofstream(program) << "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; cat; } > '"
                         << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string p = "'" + program.string() + "'";
  const std::string marker = "--quorvelantrix-managed-hook=v1";
  const std::string args = " hook stop " + marker;
  using Values = std::vector<std::optional<std::string>>;
  using Runners = std::vector<std::string>;
  const Values ours = {program.string(), "hook", "stop", marker};
  const std::string folder = program.parent_path().string();
  struct Case {
    std::string command;
    ShellReach reach = ShellReach::Runs;
    // What decides a reach other than Runs.
    std::string by = {};
    Runners runners = {};
    // The words read; none: the same as what the program is given.
    std::optional<Values> values = std::nullopt;
    // Whether the program is judged: false, only the shell can tell.
    bool judged = true;
    // Whether the shell starts the program.
    bool runs = true;
    // What it reads in the stead of the line's own input, and whether
    // that passes the line's own on.
    std::string input = {};
    bool passed_on = false;
  };
  const auto reads = [](std::string command, std::string input, bool passed_on = false) {
    return Case{std::move(command), {},       {}, {}, std::nullopt, true, true,
                std::move(input),   passed_on};
  };
  const Case cases[] = {
      {"X=1 " + p + args},
      {"X=\"a b\" Y=$(printf z) " + p + args},
      {"env X=1 " + p + args, {}, {}, {"env"}},
      {"/usr/bin/env -i -u HOME --chdir=/ X=1 " + p + args, {}, {}, {"/usr/bin/env"}},
      {"env -- env X=1 " + p + args, {}, {}, {"env", "env"}},
      {"exec " + p + args},
      {"X=1 exec env X=2 " + p + args, {}, {}, {"env"}},
      {"command " + p + args},
      {"command exec " + p + args},
      {p + args + ";"},
      {p + args + " 2>/dev/null"},
      reads("2>/dev/null " + p + " hook stop >/dev/null " + marker + " </dev/null", "</dev/null"),
      {p + args + " 2>&1 | cat"},
      {p + args + " || true"},
      {p + args + " && true"},
      reads(p + args + " <<EOF\nbody\nEOF", "<<EOF"),
      {"cat <<'EOF' >/dev/null\n" + p + args + "\nEOF\n" + p + args},
      {"# a note\n" + p + args},
      {"#!/bin/bash\n# a header\nexec " + p + args + "\n"},
      // The runners that start the program they are given.
      {"timeout 30 " + p + args, {}, {}, {"timeout"}},
      {"timeout -k 5 --signal=TERM --preserve-status 1.5m " + p + args, {}, {}, {"timeout"}},
      {"nice -n 5 " + p + args, {}, {}, {"nice"}},
      {"nice -5 " + p + args, {}, {}, {"nice"}},
      {"nohup " + p + args + " </dev/null",
       {},
       {},
       {"nohup"},
       std::nullopt,
       true,
       true,
       "</dev/null"},
      {"stdbuf -oL -e 0 " + p + args, {}, {}, {"stdbuf"}},
      {"ionice -c 2 -n 7 " + p + args, {}, {}, {"ionice"}},
      {"setsid -w " + p + args, {}, {}, {"setsid"}},
      {"time -p " + p + args + " 2>/dev/null", {}, {}, {"time"}},
      {"exec nice timeout 5 env X=1 " + p + args, {}, {}, {"nice", "timeout", "env"}},
      {"env -S \"" + p + args + "\"", {}, {}, {"env"}},
      {"env -S\"X=1 " + p + " hook\\_stop\" " + marker, {}, {}, {"env"}},
      {"sh -c \"" + p + args + "\"", {}, {}, {"sh"}},
      {"/bin/sh -ec \"true; " + p + args + "\"", {}, {}, {"/bin/sh"}},
      {"bash -c \"exec -a qx " + p + args + "\"", {}, {}, {"bash"}},
      // A login shell's profile runs first: a program by its full path is
      // still the one started.
      {"bash -lc \"" + p + args + "\"", {}, {}, {"bash"}},
      {"bash --login -c \"" + p + args + "\"", {}, {}, {"bash"}},
      {"sh -l -c \"" + p + args + "\"", {}, {}, {"sh"}},
      {"nice sh -c \"timeout 5 " + p + args + "\"", {}, {}, {"nice", "sh", "timeout"}},
      // Their options as getopt reads them, values as each reads its own.
      {"timeout inf " + p + args, {}, {}, {"timeout"}},
      {"timeout --sig=KILL --k 1e3 0x1p3 " + p + args, {}, {}, {"timeout"}},
      {"timeout -s sigterm 5 " + p + args, {}, {}, {"timeout"}},
      {"setsid -f -w " + p + args, {}, {}, {"setsid"}},
      {"stdbuf --out=L -i 4KiB " + p + args, {}, {}, {"stdbuf"}},
      {"ionice --class idle " + p + args, {}, {}, {"ionice"}},
      {"nice --adj=3 " + p + args, {}, {}, {"nice"}},
      // What the shell comes to through lists, groups and subshells.
      {"( " + p + args + " )"},
      {"{ " + p + args + "; }"},
      {"{ " + p + args + "; } 2>/dev/null"},
      {"! " + p + args},
      {"true && " + p + args},
      {": && ! false && " + p + args},
      {"false || " + p + args},
      {"true; " + p + args},
      {"echo start >/dev/null; " + p + args},
      {"( cd / ); " + p + args},
      {"/bin/true\n" + p + args},
      {"( " + p + args + " ) # a note"},
      // Its standard input: the line's own, or what another source gives.
      {p + args + " <&0"},
      {p + args + " 0<&0 3</dev/null"},
      reads("cat | " + p + args, "cat |", true),
      reads(p + args + " 0<&-", "0<&-"),
      reads(p + args + " </dev/null <&0", "</dev/null"),
      reads("echo x | " + p + args, "echo x |"),
      reads("echo x | { " + p + args + "; }", "echo x |"),
      reads("{ " + p + args + "; } </dev/null", "</dev/null"),
      reads("( echo x | " + p + args + " ) </dev/null", "echo x |"),
      {"sh -c \"" + p + args + "\" </dev/null",
       {},
       {},
       {"sh"},
       std::nullopt,
       true,
       true,
       "</dev/null"},
      {"printf x | sh -c \"cat | " + p + args + "\"",
       {},
       {},
       {"sh"},
       std::nullopt,
       true,
       true,
       "cat |",
       false},
      // Only the shell running it can tell.
      {"cd /; " + p + args, ShellReach::Unknown, "cd /;"},
      {"X=1; " + p + args, ShellReach::Unknown, "X=1;"},
      {"test -d / && " + p + args, ShellReach::Unknown, "test -d / &&"},
      // exec's program takes the shell's place, so the shell never gets
      // to what follows; doctor leaves that to it.
      {"exec false || " + p + args,
       ShellReach::Unknown,
       "exec false ||",
       {},
       std::nullopt,
       true,
       false},
      {"exec true && " + p + args,
       ShellReach::Unknown,
       "exec true &&",
       {},
       std::nullopt,
       true,
       false},
      {"if true; then " + p + args + "; fi", ShellReach::Unknown, "if"},
      {"f() { " + p + args + "; }; f", ShellReach::Unknown, "f()"},
      {"PATH=" + folder + " 'q x'" + args,
       {},
       {},
       {},
       Values{"q x", "hook", "stop", marker},
       false},
      {"env -C " + folder + " './q x'" + args,
       {},
       {},
       {"env"},
       Values{"./q x", "hook", "stop", marker},
       false},
      {"PATH=" + folder + " timeout 5 " + p + args,
       {},
       {},
       {"timeout"},
       std::nullopt,
       false,
       false},
      // Nothing runs it.
      {"false && " + p + args, ShellReach::Never, "false &&", {}, std::nullopt, true, false},
      {"true || " + p + args, ShellReach::Never, "true ||", {}, std::nullopt, true, false},
      {"! true && " + p + args, ShellReach::Never, "! true &&", {}, std::nullopt, true, false},
      {"command -v " + p + args + " >/dev/null",
       ShellReach::Never,
       "command -v",
       {},
       std::nullopt,
       false,
       false},
      {"X=1", {}, {}, {}, Values{}, true, false},
      {"exec >/dev/null", {}, {}, {}, Values{}, true, false},
      // dash's exec takes no option: "-a" is the program it looks for.
      {"exec -a qx " + p + args,
       {},
       {},
       {},
       Values{"-a", "qx", program.string(), "hook", "stop", marker},
       true,
       false},
      // Runners and strings their program refuses, read no further.
      {"timeout soon " + p + args,
       {},
       {},
       {},
       Values{"timeout", "soon", program.string(), "hook", "stop", marker},
       false,
       false},
      {"stdbuf -iL " + p + args,
       {},
       {},
       {},
       Values{"stdbuf", "-iL", program.string(), "hook", "stop", marker},
       false,
       false},
      {"timeout -s NOPE 5 " + p + args,
       {},
       {},
       {},
       Values{"timeout", "-s", "NOPE", "5", program.string(), "hook", "stop", marker},
       false,
       false},
      {"timeout --v 5 " + p + args,
       {},
       {},
       {},
       Values{"timeout", "--v", "5", program.string(), "hook", "stop", marker},
       false,
       false},
      // A shell started without HOME, or env splitting ${HOME} after
      // clearing it, expands it to what only it knows.
      {"env -u HOME sh -c '\"$HOME\"" + args + "'",
       {},
       {},
       {"env", "sh"},
       Values{std::nullopt, "hook", "stop", marker},
       false,
       false},
      {"env -i env -S '${HOME}" + args + "'",
       {},
       {},
       {"env"},
       Values{"env", "-S", "${HOME}" + args},
       false,
       false},
      {"env -S \"" + p + args + " \\$X\"",
       {},
       {},
       {},
       Values{"env", "-S", p + args + " $X"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::error_code ec;
    fs::remove(record, ec);
    const auto ran = run_process(
        Command("/bin/sh").args({"-c", c.command}).env("HOME", home).stdin_bytes("the agent's"),
        Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(ran);
    EXPECT_EQ(fs::exists(record), c.runs) << ran->err;
    const ShellWords line = shell_words(c.command, home);
    EXPECT_EQ(line.fault, ShellLineFault::None);
    // The command that holds the marker, else the first.
    const ShellCommand* read = line.first();
    for (const ShellCommand& command : line.commands) {
      if (std::any_of(command.words.begin(), command.words.end(),
                      [&](const ShellWord& word) { return word.value == marker; })) {
        read = &command;
        break;
      }
    }
    Values values;
    if (read) {
      for (const ShellWord& word : read->words) values.push_back(word.value);
    }
    if (!c.values) {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(values, ours);
      if (c.runs) {
        std::string given;
        for (const auto& value : values) given += value.value_or("?") + "\n";
        const std::string recorded = ::qx::testing::read_file(record);
        EXPECT_TRUE(recorded.starts_with(given)) << recorded;
        EXPECT_EQ(recorded == given + "the agent's", c.input.empty() || c.passed_on) << recorded;
      }
    } else {
      EXPECT_EQ(values, *c.values);
    }
    if (!read) continue;
    EXPECT_EQ(read->reach, c.reach);
    EXPECT_EQ(read->decided_by, c.by);
    EXPECT_EQ(read->runners, c.runners);
    const auto judged = c.judged && !values.empty() ? values.front() : std::nullopt;
    EXPECT_EQ(read->program, judged);
    EXPECT_EQ(read->input, c.input);
    EXPECT_EQ(read->input_piped, c.input.ends_with('|'));
  }
  // The shell waits for nothing of a list it runs in the background.
  const ShellWords background = shell_words("( " + p + args + " & ) || true", home);
  ASSERT_EQ(background.commands.size(), 2u);
  EXPECT_TRUE(background.commands[0].background);
  EXPECT_EQ(background.commands[0].reach, ShellReach::Runs);
  EXPECT_FALSE(background.commands[1].background);
  // A line after one the shell refuses never runs; one before it has.
  const ShellWords refused = shell_words(p + args + "\n" + p + " \"x", home);
  ASSERT_EQ(refused.commands.size(), 2u);
  EXPECT_EQ(refused.commands[0].reach, ShellReach::Runs);
  EXPECT_EQ(refused.commands[1].reach, ShellReach::Refused);
  EXPECT_EQ(refused.commands[1].fault, ShellLineFault::Unclosed);
  const ShellWords whole = shell_words("true &&\n" + p + args + "; \"x", home);
  ASSERT_EQ(whole.commands.size(), 3u);
  EXPECT_EQ(whole.commands[0].reach, ShellReach::Refused);
  EXPECT_EQ(whole.commands[1].reach, ShellReach::Refused);
  // dash stops at a copy of a file number that names none: what came
  // before it has run, it and what follows do not.
  std::error_code ec;
  fs::remove(record, ec);
  const std::string stops = "true; " + p + args + " >&/dev/null; " + p + args;
  const auto stopped = run_process(Command("/bin/sh").args({"-c", stops}).env("HOME", home),
                                   Deadline::after(std::chrono::seconds(10)));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status.code, 2);
  EXPECT_FALSE(fs::exists(record));
  const ShellWords stop = shell_words(stops, home);
  ASSERT_EQ(stop.commands.size(), 3u);
  EXPECT_EQ(stop.fault, ShellLineFault::NoFileNumber);
  EXPECT_EQ(stop.commands[0].reach, ShellReach::Runs);
  EXPECT_EQ(stop.commands[1].reach, ShellReach::Refused);
  EXPECT_EQ(stop.commands[2].reach, ShellReach::Refused);
  // A comment runs nothing of what it holds.
  const ShellWords comment = shell_words("#" + p + args, home);
  ASSERT_EQ(comment.commands.size(), 1u);
  EXPECT_EQ(comment.commands[0].reach, ShellReach::Refused);
  EXPECT_EQ(comment.commands[0].fault, ShellLineFault::Comment);
}

// A hook file may hold 64 MiB, and each command line in it is read before
// anything judges it: the shapes whose reading could cost the square of
// their length (env's -S split anew after each env, a split word copied
// for each character it gains, an opener never closed searched past
// again from each repetition of it) cost what their length does, and
// what is read of them still holds. Each is read at a size and at four
// times it: the larger takes at most twice four times as long, where the
// square would take sixteen times.
TEST(ShellWords, AHostileLineIsReadInBoundedTime) {
  const auto repeated = [](std::string_view shape, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += shape;
    return out;
  };
  const auto long_name = [](std::size_t n) { return "/opt/q" + std::string(n, 'x'); };
  constexpr std::size_t kName = 300'000;
  using Runners = std::vector<std::string>;
  struct Case {
    const char* label;
    // The line at a size, and the smaller size it is read at.
    std::function<std::string(std::size_t)> command;
    std::size_t n;
    // The first command's first word and program, at four times n.
    std::optional<std::string> first;
    std::optional<std::string> program;
    // None: not looked at.
    std::optional<Runners> runners = std::nullopt;
    ShellLineFault fault = ShellLineFault::None;
    std::string refused = {};
  };
  const Case cases[] = {
      // Past what env may split for the whole command, only the shell
      // knows what runs.
      {"env -S after env",
       [&](std::size_t n) { return repeated("env -S env ", n) + "/opt/qx hook"; }, 110'000, "env",
       std::nullopt},
      {"a word env splits", [&](std::size_t n) { return "env -S \"" + long_name(n) + " hook\""; },
       kName, long_name(4 * kName), long_name(4 * kName), Runners{"env"}},
      {"$( never closed", [&](std::size_t n) { return repeated("$(", n); }, 300'000, std::nullopt,
       std::nullopt, std::nullopt, ShellLineFault::Unclosed, "$("},
      {"$( never closed, in double quotes", [&](std::size_t n) { return repeated("\"$(", n); },
       300'000, std::nullopt, std::nullopt, std::nullopt, ShellLineFault::Unclosed, "$("},
      // A search for "}" is quick enough that only megabytes show its
      // square.
      {"${ never closed", [&](std::size_t n) { return repeated("${", n); }, 500'000, std::nullopt,
       std::nullopt, std::nullopt, ShellLineFault::Unclosed, "${"},
      // Past a few runners only the shell knows what runs: each command of
      // the string would carry all of them.
      // Each command after a "|" and each redirection is told what gives
      // its input once.
      {"a pipeline of many", [&](std::size_t n) { return repeated("x | ", n) + "/opt/qx hook"; },
       40'000, "x", "x"},
      {"redirections of the input",
       [&](std::size_t n) { return "/opt/qx hook " + repeated("<&0 </dev/null ", n); }, 150'000,
       "/opt/qx", "/opt/qx"},
      {"runners before a string of commands",
       [&](std::size_t n) {
         return repeated("env ", n) + "sh -c \"" + repeated("x;", n / 2) + "\"";
       },
       50'000, "env", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string small = c.command(c.n);
    const std::string large = c.command(4 * c.n);
    // One result a size: each run drops only the one of its own size.
    std::optional<ShellWords> of_small;
    std::optional<ShellWords> line;
    const auto growth = ::qx::testing::growth_of(
        [&](std::size_t n) {
          (n == c.n ? of_small : line) = shell_words(n == c.n ? small : large, fs::path("/home/a"));
        },
        c.n);
    EXPECT_TRUE(::qx::testing::grows_at_most(growth, 8));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fault, c.fault);
    EXPECT_EQ(line->refused, c.refused);
    ASSERT_NE(line->first(), nullptr);
    EXPECT_EQ(line->first()->words.front().value, c.first);
    EXPECT_EQ(line->first()->program, c.program);
    if (c.runners) EXPECT_EQ(line->first()->runners, *c.runners);
  }
}

}  // namespace
}  // namespace qx::types
