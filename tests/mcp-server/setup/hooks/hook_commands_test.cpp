// Our hook command lines and wrapper scripts, told apart from a user's by
// their text alone.
#include "mcp-server/setup/hooks/hook_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

class HookCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
  }
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  static std::string read(const fs::path& path) { return ::qx::testing::read_file(path); }

  ::qx::testing::TempFolder folder_{"qx-hook-commands"};
  const fs::path& home_ = folder_.path();
  std::optional<::qx::testing::ScopedSettings> settings_;
};

// Ours whatever runs it: a command that runs our hook with the marker is
// ours, so the strips replace what doctor counts; the current form is read
// from the words the shell reads, through whatever stands around the
// command it runs. Only the current form names a hook doctor takes as installed.
TEST_F(HookCommands, CommandsAreQuotedAndRecognisedByTheShellsWords) {
  EXPECT_EQ(escape_double_quoted("/opt/my tools/q\"$`\\"), "/opt/my tools/q\\\"\\$\\`\\\\");

  const std::string managed = managed_binary_path().string();
  const std::string marker = " --quorvelantrix-managed-hook=v1";
  const std::string q = "/x/quorvelantrix-mcp";
  const std::string ours = q + " hook stop" + marker;
  const auto none = std::optional<std::string>();
  struct Case {
    std::string command;
    bool managed;
    // The hook of the current form.
    std::optional<std::string> current = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"\"/opt/my tools/quorvelantrix-mcp\" hook stop" + marker, true, "stop"},
      {"\"/x/\\\"odd/quorvelantrix-mcp\" hook stop" + marker, true, "stop"},
      {"/anything/quorvelantrix-mcp hook session-start  " + marker, true, "session-start"},
      {managed + " hook stop", true},
      {"/usr/bin/quorvelantrix-mcp hook stop", false},
      {"\"" + managed + "\" hook", false},
      {managed, false},
      {"\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook stop" + marker, true, "stop"},
      {"$(printf %s $HOME)/q hook stop" + marker, true, "stop"},
      {"`printf %s $HOME`/q 'hook' \"stop\"" + marker, true, "stop"},
      {"& \"" + q + "\" hook stop" + marker, true, "stop"},
      {"\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook stop", true},
      {ours + " # a note", true, "stop"},
      {ours + "\n", true, "stop"},
      {"\"/unclosed hook stop" + marker, true, "stop"},
      {"#" + ours, true, "stop"},
      // What stands around the command the shell runs.
      {"A=b " + ours, true, "stop"},
      {"env X=1 " + ours, true, "stop"},
      {"exec " + ours, true, "stop"},
      {"command exec env -u X " + ours, true, "stop"},
      {ours + ";", true, "stop"},
      {ours + " 2>/dev/null", true, "stop"},
      {ours + " >/dev/null", true, "stop"},
      {ours + " || true", true, "stop"},
      {ours + "\n" + q + " hook stop", true, "stop"},
      {ours + "; " + q + " hook stop", true, "stop"},
      {"# a note\n" + ours, true, "stop"},
      {"# a note\n#exec " + ours, true, "stop"},
      {"A=b " + managed + " hook stop", true},
      // The runners, lists, groups and strings it is run through.
      {"timeout 30 " + ours, true, "stop"},
      {"nice -n 5 " + ours, true, "stop"},
      {"nohup " + ours, true, "stop"},
      {"stdbuf -oL ionice -c 3 setsid -w time -p " + ours, true, "stop"},
      {"( " + ours + " )", true, "stop"},
      {"{ " + ours + "; }", true, "stop"},
      {"! " + ours, true, "stop"},
      {"true && " + ours, true, "stop"},
      {"env -S '" + ours + "'", true, "stop"},
      {"sh -c '" + ours + "'", true, "stop"},
      {"bash -c 'exec -a qx " + ours + "'", true, "stop"},
      // Ours, in the current form, though the shell never runs it.
      {"command -v " + ours, true, "stop"},
      {"false && " + ours, true, "stop"},
      // Ours, though not as the installers write it.
      {ours + " extra", true},
      {q + " hook $HOOK" + marker, true},
      {q + " hook stop \"--quorvelantrix-managed-hook=v1", true},
      {"eval '" + ours + "'", true},
      // Ours, though dash's exec runs a program named "-a" in its stead.
      {"exec -a qx " + ours, true, "stop"},
      // Our name along a PATH the line sets: only the shell can tell which
      // file that is, so it is left for doctor to warn of.
      {"PATH=/elsewhere quorvelantrix-mcp hook stop" + marker, true, "stop"},
      // Not ours: the marker is the argument of a program that is not
      // ours, whatever its first argument.
      {"/x hook stop" + marker, false},
      {"mytool hook stop" + marker, false},
      {"nohup ./my-wrapper hook stop" + marker + " &", false},
      {"/bin/echo hook stop" + marker, false},
      {"git hook run x --" + marker, false},
      {"PATH=/elsewhere mytool hook stop" + marker, false},
      {"/x stop" + marker, false},
      {"PATH=/elsewhere quorvelantrix-mcp hook stop", false},
      {"$(printf %s $HOME)/.quorvelantrix/bin/quorvelantrix-mcp hook stop", false},
      {"# a note\n# another", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_managed_hook_command(c.command), c.managed) << c.command;
    EXPECT_EQ(parse_managed_hook_command(c.command), c.current) << c.command;
  }
  EXPECT_EQ(none, parse_managed_hook_command(managed + " hook stop"));
}

// Ours is the command that runs our program's `hook` with the marker among
// its own words; the marker anywhere else is the user's mention of it. Each
// spelling is run through /bin/sh with a program in our stead that leaves a
// record when it is started with `hook`, so what the table takes for ours
// is what runs it.
TEST_F(HookCommands, AMentionOfTheMarkerIsTheUsersAndOursIsWhatRunsOurHook) {
  const fs::path program = home_ / "bin" / "quorvelantrix-mcp";
  const fs::path record = home_ / "ran";
  const fs::path stubs = home_ / "stubs";
  fs::create_directories(program.parent_path());
  fs::create_directories(stubs);
  std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = hook ] && printf '%s\\n' \"$@\" > '"
                         << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // A message to the system log stays out of it.
  std::ofstream(stubs / "logger") << "#!/bin/sh\n";
  fs::permissions(stubs / "logger", fs::perms::owner_all);
  const std::string marker = "--quorvelantrix-managed-hook=v1";
  const std::string p = "\"" + program.string() + "\"";
  const std::string ours = p + " hook stop " + marker;
  struct Case {
    std::string command;
    // The hook of the current form; none: the user's.
    std::optional<std::string> current;
  };
  const std::optional<std::string> users;
  std::vector<Case> cases = {
      // The marker as another program's argument, in a string nothing
      // runs, in a comment, or a variable's value.
      {"grep -q -- " + marker + " \"$HOME/.claude/settings.json\" || echo 'qx hooks missing' >&2",
       users},
      {"logger 'pre-tool-use seen (" + marker + ")'", users},
      {"python3 -c 'print(\"" + ours + "\")'", users},
      {"X=" + marker + " ./lint.sh", users},
      {"./lint.sh  # was: " + ours, users},
      {"# a note about " + marker, users},
      {"true; echo '" + ours + "'", users},
      {"sh -c 'echo " + ours + "'", users},
      {"bash -c 'printf %s " + marker + "'", users},
      {"env X=1 echo " + ours, users},
      // A program of the user's given our program's words.
      {"/bin/echo hook stop " + marker, users},
      {"env X=1 /bin/echo " + ours, users},
      // Ours, through what runs it.
      {ours, "stop"},
      {"sh -c '" + ours + "'", "stop"},
      {"bash -c '" + ours + "'", "stop"},
      {"bash -lc '" + ours + "'", "stop"},
      {"bash --login -c '" + ours + "'", "stop"},
      {"env X=1 " + ours, "stop"},
      {"timeout 30 " + ours, "stop"},
      {"env X=" + marker + " " + ours + " # " + marker, "stop"},
  };
  // Each mention of the marker, made about our own command, beside it.
  for (const std::string& mention :
       {"echo " + ours + " >> \"$HOME/mention.log\"", "printf '%s\\n' \"" + ours + "\""}) {
    cases.push_back({mention, users});
    cases.push_back({mention + "; " + ours, "stop"});
    cases.push_back({ours + " && " + mention, "stop"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(record);
    const server::testing::Outcome shell = server::testing::run_program(
        "/bin/sh", {"-c", c.command},
        {{"HOME", home_.string()}, {"PATH", stubs.string() + ":/usr/bin:/bin"}}, "",
        home_.string());
    EXPECT_EQ(fs::exists(record), c.current.has_value()) << shell.out << shell.err;
    if (c.current) {
      EXPECT_EQ(read(record), "hook\nstop\n" + marker + "\n");
    }
    EXPECT_EQ(is_managed_hook_command(c.command), c.current.has_value());
    EXPECT_EQ(parse_managed_hook_command(c.command), c.current);
  }
}

// Every list and compound form that holds our command beside a user's:
// ours is found in each, never as an entry to take out or rewrite, and
// /bin/sh runs the user's step and ours from the very line read. A program
// of the user's in our command's place, in each form, is the user's alone.
// zsh and ksh stand in as sh, as their -c strings are read so.
TEST_F(HookCommands, OursBesideAUsersCommandIsFoundAndNeverOursAlone) {
  const fs::path stand = home_ / "bin";
  const fs::path log = home_ / "ran";
  fs::create_directories(stand);
  const auto write_program = [&](const std::string& name, const std::string& body) {
    std::ofstream(stand / name) << "#!/bin/sh\n" << body;
    fs::permissions(stand / name, fs::perms::owner_all);
  };
  write_program("quorvelantrix-mcp", "echo \"ours $*\" >> '" + log.string() + "'\n");
  write_program("user-step", "echo \"user $*\" >> '" + log.string() + "'\n");
  write_program("mytool", "echo \"mytool $*\" >> '" + log.string() + "'\n");
  for (const char* shell : {"zsh", "ksh"}) write_program(shell, "exec /bin/sh \"$@\"\n");
  const std::string marker = "--quorvelantrix-managed-hook=v1";
  const std::string ours = "\"" + (stand / "quorvelantrix-mcp").string() + "\" hook stop " + marker;
  const std::string mine = "mytool hook stop " + marker;
  const std::string user = "user-step one";
  // `O` is our command, `U` the user's; every form runs both under sh.
  const std::vector<std::string> forms = {
      "U; O",
      "O; U",
      "U && O",
      "O && U",
      "U || true; O",
      "O || U; U",
      "U & wait; O",
      "O & wait; U",
      "U | O",
      "O | U",
      "{ U; O; }",
      "( U; O )",
      "( O ); U",
      "f() { O; }; U; f",
      "if U; then O; fi",
      "if O; then U; fi",
      "while U; do O; break; done",
      "case x in x) U; O;; esac",
      "! U; O",
      "nohup U >/dev/null; O",
      "env X=1 U && O",
      "U; exec O",
      "U 2>/dev/null; O </dev/null",
      "bash -c 'U; O'",
      "sh -c 'O; U'",
      "zsh -c 'U && O'",
      "ksh -c 'O; U'",
      "sh -c 'bash -c \"U; O\"'",
      "U; sh -c 'O'",
      "timeout 30 U; nice -n 5 O",
  };
  const auto spelled = [](std::string form, const std::string& o, const std::string& u) {
    std::string out;
    for (char c : form) out += c == 'O' ? o : c == 'U' ? u : std::string(1, c);
    return out;
  };
  const server::testing::EnvChanges env = {{"HOME", home_.string()},
                                           {"PATH", stand.string() + ":/usr/bin:/bin"}};
  settings_.emplace(std::map<std::string, std::string>{
      {"HOME", home_.string()}, {"PATH", stand.string() + ":/usr/bin:/bin"}});
  for (const std::string& form : forms) {
    const std::string line = spelled(form, ours, user);
    SCOPED_TRACE(line);
    fs::remove(log);
    const server::testing::Outcome shell =
        server::testing::run_program("/bin/sh", {"-c", line}, env, "", home_.string());
    const std::string ran = fs::exists(log) ? read(log) : "";
    EXPECT_NE(ran.find("user one\n"), std::string::npos) << ran << shell.err;
    EXPECT_NE(ran.find("ours hook stop " + marker + "\n"), std::string::npos) << ran << shell.err;
    const auto read_back = read_managed_hook_command(line);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->named, "stop");
    EXPECT_FALSE(read_back->beside.empty());
    EXPECT_FALSE(is_ours_alone(*read_back));

    // Another program given our words, in the same form: the user's.
    const std::string users = spelled(form, mine, user);
    EXPECT_FALSE(is_managed_hook_command(users)) << users;
    fs::remove(log);
    server::testing::run_program("/bin/sh", {"-c", users}, env, "", home_.string());
    EXPECT_NE(read(log).find("mytool hook stop " + marker + "\n"), std::string::npos) << users;
  }
  // A builtin of the user's is a command of theirs all the same.
  for (const std::string& form : {"true || O", "true && O", "false && O", "cd / && O", "O; :"}) {
    const auto shared = read_managed_hook_command(spelled(form, ours, user));
    ASSERT_TRUE(shared) << form;
    EXPECT_FALSE(is_ours_alone(*shared)) << form;
  }
  // Ours alone through the same runners and strings: ours to rewrite.
  for (const std::string& form : {"O", "sh -c 'O'", "zsh -c 'exec O'", "nohup O", "( O )"}) {
    const auto alone = read_managed_hook_command(spelled(form, ours, user));
    ASSERT_TRUE(alone) << form;
    EXPECT_TRUE(is_ours_alone(*alone)) << form;
  }
  // A shell whose words sh does not read: not taken, with why.
  const auto other = read_managed_hook_command("fish -c '" + ours + "; and " + user + "'");
  ASSERT_TRUE(other);
  EXPECT_FALSE(is_ours_alone(*other));
  EXPECT_EQ(why_left(*other),
            "cannot judge: fish reads its words otherwise than sh, so doctor cannot tell what it "
            "runs");
  EXPECT_FALSE(other->command && runs_current_hook(*other, "stop"));
}

// Uninstall takes ours out of a line of the user's and keeps the rest as
// they wrote it, the operator that joined ours going with it; a line left
// with nothing but `true`, `:` or a `cd` goes whole. Every operator, on
// each side of ours, with each spelling of ours and quoting of theirs.
TEST_F(HookCommands, OursIsTakenOutOfAUsersLineAndTheirCommandsStay) {
  const std::string managed = managed_binary_path().string();
  const std::string marker = " hook stop --quorvelantrix-managed-hook=v1";
  const std::vector<std::string> spellings = {
      "\"" + managed + "\"" + marker,
      "'" + managed + "'" + marker,
      managed + marker,
      "\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp" + marker,
      "X=1 timeout 30 \"" + managed + "\"" + marker + " 2>/dev/null",
      "exec \"" + managed + "\"" + marker + " </dev/stdin",
  };
  const std::vector<std::string> nothing = {"true", ":", "cd /tmp", "cd \"/tmp/my dir\""};
  const std::vector<std::string> users = {
      "./user-notify.sh", "echo 'a && b; c || d'", "printf \"%s\\n\" \"x || y\" >&2",
      "notify-send \"done; really\" >/dev/null 2>&1", "logger -t me \"$(date; echo '&&')\""};
  struct Case {
    std::string line;
    std::string rest;
  };
  std::vector<Case> cases;
  for (const std::string& ours : spellings) {
    for (const char* op : {" && ", " || ", "; ", "\n"}) {
      for (const std::string& none : nothing) {
        cases.push_back({none + op + ours, ""});
        cases.push_back({ours + op + none, ""});
        cases.push_back({none + op + ours + op + none, ""});
      }
      for (const std::string& user : users) {
        cases.push_back({user + op + ours, user});
        cases.push_back({ours + op + user, user});
        cases.push_back({ours + op + "true" + op + user, "true" + std::string(op) + user});
        // Ours goes with the operator that joins it to its own list.
        const auto and_or = [](const std::string& each) {
          return each == " && " || each == " || ";
        };
        for (const std::string then : {" && ", " || ", "; "}) {
          cases.push_back(
              {user + op + ours + then + "cd /", user + (and_or(op) ? then : op) + "cd /"});
          cases.push_back({"cd /tmp" + then + ours + op + user,
                           "cd /tmp" + (and_or(then) ? std::string(op) : then) + user});
        }
      }
    }
    // Inside a shell's single-quoted string, read as a line of its own.
    if (ours.find('\'') == std::string::npos) {
      for (const char* shell : {"sh -c", "bash -lc", "/bin/zsh -c"}) {
        const std::string s = shell;
        cases.push_back({s + " 'cd /tmp && " + ours + "'", ""});
        cases.push_back({s + " './u; " + ours + "'", s + " './u'"});
        cases.push_back({s + " '" + ours + " || ./u' && ./v", s + " './u' && ./v"});
        cases.push_back({"./v; " + s + " '" + ours + "'", "./v"});
      }
    }
    cases.push_back({users[0] + " & " + ours, users[0] + " &"});
    cases.push_back({users[0] + "   &&   " + ours + "  ", users[0]});
    cases.push_back({ours + " && " + ours + " || " + users[1], users[1]});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto without = line_without_ours(c.line);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->left, "");
    EXPECT_EQ(without->rest, c.rest);
    EXPECT_FALSE(is_managed_hook_command(without->rest));
  }

  // Where ours is inside another command, or the line cannot be judged,
  // the line stays whole and says why; ours alone is no line of the
  // user's.
  const std::string ours = spellings[0];
  const std::vector<std::pair<std::string, std::string>> whole = {
      {"echo x | " + ours, "ours stands in one command with the user's echo x, which is left whole"},
      {ours + " | tee /tmp/log; true",
       "ours stands in " + ours + " | tee /tmp/log with the user's tee /tmp/log, which"},
      {"{ ./u; " + ours + "; }", "the line holds a compound command"},
      {"( ./u; " + ours + " )", "ours stands in one command with the user's ./u"},
      {"sh -c \"./u; " + ours + "\"", "ours stands in one command with the user's ./u"},
      {"sh -c './u | " + ours + "'", "ours stands in one command with the user's ./u"},
      {"if true; then " + ours + "; fi", "the line holds a compound command"},
      {"f() { " + ours + "; }; f", "the line holds a compound command"},
      {"while ./u; do " + ours + "; break; done", "the line holds a compound command"},
      {"case x in x) " + ours + ";; esac", "a case command"},
      {"cat <<EOF | " + ours + "\nx\nEOF", "a here-document"},
      {"\"$QX\" hook stop --quorvelantrix-managed-hook=v1 && ./u", "cannot judge"},
      {"fish -c '" + ours + "'; ./u", "cannot judge"},
  };
  for (const auto& [line, why] : whole) {
    SCOPED_TRACE(line);
    const auto without = line_without_ours(line);
    ASSERT_TRUE(without);
    EXPECT_NE(without->left.find(why), std::string::npos) << without->left;
    EXPECT_EQ(without->rest, "");
  }
  EXPECT_FALSE(line_without_ours(ours));
  EXPECT_FALSE(line_without_ours("./u && echo " + ours));
}

// bash's `exec -a` is ours, though dash, which runs the agents' hook
// lines, runs a program named "-a" and fails with 127 on every run.
TEST_F(HookCommands, ABashOnlyLineOfOursFailsWhereShRunsIt) {
  const std::string line = "exec -a qx \"" + managed_binary_path().string() +
                           "\" hook stop --quorvelantrix-managed-hook=v1";
  const server::testing::Outcome shell = server::testing::run_program(
      "/bin/sh", {"-c", line}, {{"HOME", home_.string()}, {"PATH", "/usr/bin:/bin"}}, "",
      home_.string());
  EXPECT_EQ(shell.status, 127) << shell.err;
  const auto ours = read_managed_hook_command(line);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(is_ours_alone(*ours));
  EXPECT_EQ(ours->hook, "stop");
  const HookRun run = judge_hook_run(*ours, std::nullopt);
  EXPECT_EQ(run.kind, HookRun::Kind::Fails);
  EXPECT_TRUE(run.bash_only);
  EXPECT_EQ(run.detail, "-a");
}

// A command read once is read the same again (installs and doctor read
// each many times), but never from what stood before a change to what it
// was read by: the user's script it runs, the program PATH finds, the
// running executable, the home folder. Each case reads a command, changes
// one of those, and reads it again.
TEST_F(HookCommands, AReadingFollowsWhatItWasReadBy) {
  const std::string marker = " --quorvelantrix-managed-hook=v1";
  const fs::path script = home_ / "tools" / "run-hooks.sh";
  const fs::path bin = home_ / "bin";
  const fs::path other_home = home_ / "other";
  fs::create_directories(script.parent_path());
  fs::create_directories(bin);
  fs::create_directories(other_home);
  const auto write_script = [&](const std::string& body) {
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
  };
  const auto managed = [] { return managed_binary_path().string(); };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<std::string()> command;
    std::function<void()> change;
    bool ours_before;
    bool ours_after;
  };
  const std::vector<Case> cases = {
      {"the script it runs stops running ours",
       [&] { write_script("\"" + managed() + "\" hook stop" + marker + "\n"); },
       [&] { return script.string(); }, [&] { write_script("echo mine\n"); }, true, false},
      {"the script it runs starts running ours", [&] { write_script("echo mine\n"); },
       [&] { return script.string(); },
       [&] { write_script("\"" + managed() + "\" hook stop" + marker + "\n"); }, false, true},
      {"the program PATH finds goes",
       [&] {
         fs::create_directories(managed_binary_path().parent_path());
         std::ofstream(managed_binary_path()) << "#!/bin/sh\n";
         fs::permissions(managed_binary_path(), fs::perms::owner_all);
         fs::create_symlink(managed_binary_path(), bin / "myq");
         settings_->set("PATH", bin.string());
       },
       [&] { return "myq hook stop" + marker; }, [&] { fs::remove(bin / "myq"); }, true, false},
      {"the running executable moves",
       [&] { set_running_executable_for_tests(home_ / "build" / "qx-dev"); },
       [&] { return (home_ / "build" / "qx-dev").string() + " hook stop" + marker; },
       [&] { set_running_executable_for_tests(home_ / "build" / "qx-next"); }, true, false},
      {"the home folder is another", [] {},
       [&] {
         return "\"" + (home_ / ".quorvelantrix/bin/quorvelantrix-mcp").string() + "\" hook stop";
       },
       [&] { settings_->set("HOME", other_home.string()); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const std::string command = c.command();
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(read_managed_hook_command(command).has_value(), c.ours_before) << command;
    }
    c.change();
    EXPECT_EQ(read_managed_hook_command(command).has_value(), c.ours_after) << command;
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
    reset_running_executable_for_tests();
  }
}

// A wrapper's script is judged by the command the shell runs from it after
// its shell's "#!" line; any wrapper that still carries the marker is ours
// to rewrite, even one whose command no longer runs.
TEST_F(HookCommands, WrapperScriptsAreReadAsTheShellRunsThem) {
  const std::string head = "#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\n";
  const std::string ours =
      "\"/x/quorvelantrix-mcp\" hook pre-tool-use --quorvelantrix-managed-hook=v1";
  struct Case {
    std::string text;
    // read_managed_hook_wrapper: the current template for pre-tool-use.
    bool current;
    // is_managed_hook_wrapper: ours to rewrite or remove.
    bool ours;
  };
  const std::vector<Case> cases = {
      {head + "exec " + ours + "\n", true, true},
      {"#!/bin/bash\r\n# Quorvelantrix hook wrapper for pre-tool-use\r\nexec " + ours + "\r\n",
       true, true},
      {head + "exec " + ours + "\n\n", true, true},
      {"#!/bin/sh\nexec " + ours + "\n", true, true},
      {head + "exec /usr/local/bin/Quorvelantrix-MCP hook pre-tool-use\n", true, true},
      {head + "exec \"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook pre-tool-use\n", true,
       true},
      {head +
           "exec \"$HOME\"/x/quorvelantrix-mcp hook pre-tool-use --quorvelantrix-managed-hook=v1\n",
       true, true},
      {head + "exec \"/x hook pre-tool-use --quorvelantrix-managed-hook=v1\n", true, true},
      {head + "exec " + ours + " || exit 0\n", true, true},
      {head + "exec env X=1 " + ours + "\n", true, true},
      {head + "X=1 exec " + ours + " 2>/dev/null\n", true, true},
      // Ours, with its command made a comment: current, and doctor says
      // the shell runs nothing.
      {head + "#exec " + ours + "\n", true, true},
      {head + "# exec /usr/local/bin/quorvelantrix-mcp hook pre-tool-use\n", true, true},
      // Current, though only the shell can tell whether it gets past set.
      {head + "set -e\nexec " + ours + "\n", true, true},
      // bash's exec takes -a; dash's does not, and looks for "-a".
      {head + "exec -a qx " + ours + "\n", true, true},
      // bash as the "#!" line names it to the kernel and to env.
      {"#! /bin/bash\nexec -a qx " + ours + "\n", true, true},
      {"#!/usr/bin/env -S bash -e\nexec -a qx " + ours + "\n", true, true},
      // dash runs "-a" in its stead: current in form, and doctor says it fails.
      {"#!/bin/sh\nexec -a qx " + ours + "\n", true, true},
      // Ours to rewrite, not the current template: the marker is another
      // program's argument.
      {head + "exec \"/x\" hook pre-tool-use --quorvelantrix-managed-hook=v1\n", false, true},
      {head + "exec " + ours + " more\n", false, true},
      {head + "exec \"/x/quorvelantrix-mcp\" hook stop --quorvelantrix-managed-hook=v1\n", false,
       true},
      {"exec " + ours + "\n", false, true},
      {"#!/usr/bin/env python3\nimport os\nos.system('" + ours + "')\n", false, true},
      // A user's own.
      {head + "exec /home/x/tools/quorvelantrix-mcp hook pre-tool-use\n", false, false},
      {"#!/bin/bash\necho mine\n", false, false},
      {"#!/bin/bash\n# exec /home/x/q hook pre-tool-use\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_managed_hook_wrapper(c.text, "pre-tool-use").has_value(), c.current) << c.text;
    EXPECT_EQ(is_managed_hook_wrapper(c.text), c.ours) << c.text;
  }
  const auto commented = read_managed_hook_wrapper(head + "#exec " + ours + "\n", "pre-tool-use");
  ASSERT_TRUE(commented);
  EXPECT_EQ(commented->fault, types::ShellLineFault::Comment);
}

// A run takes a wrapper its rehearsal left as it is only while it holds
// the bytes the rehearsal judged: one another writer changed between the
// two is judged again, a command of ours that no longer runs rewritten and
// a script of the user's refused, never passed over.
TEST_F(HookCommands, AWrapperChangedBetweenTheRehearsalAndTheRunIsJudgedAgain) {
  // The managed copy in place, so that the rehearsal and the run name the
  // same program.
  const fs::path managed = managed_binary_path();
  fs::create_directories(managed.parent_path());
  std::ofstream(managed) << "#!/bin/sh\n";
  fs::permissions(managed, fs::perms::owner_all);
  const fs::path wrapper = home_ / ".roo/hooks/PreToolUse";
  const auto refresh = [] {
    return rehearse_then_run(
        []() -> Result<void, std::string> { return write_hook_wrappers(Editor::Roo); });
  };
  struct Case {
    const char* name;
    std::string written;  // by the other writer, after the rehearsal
    bool refused;
  };
  const std::vector<Case> cases = {
      {"ours naming a program that is gone",
       "#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec "
       "\"/gone/quorvelantrix-mcp\""
       " hook pre-tool-use --quorvelantrix-managed-hook=v1\n",
       false},
      {"a script of the user's", "#!/bin/bash\necho mine\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_hook_wrappers(Editor::Roo));
    const std::string current = read(wrapper);
    int runs = 0;
    auto done = rehearse_then_run([&]() -> Result<void, std::string> {
      if (!is_dry_run() && runs++ == 0) std::ofstream(wrapper, std::ios::trunc) << c.written;
      return write_hook_wrappers(Editor::Roo);
    });
    EXPECT_EQ(runs, 1);
    if (c.refused) {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find("Refusing to overwrite user-owned hook wrapper"),
                std::string::npos)
          << done.error();
      EXPECT_EQ(read(wrapper), c.written);
      fs::remove(wrapper);
    } else {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(read(wrapper), current);
    }
    ASSERT_TRUE(refresh());
    EXPECT_EQ(read(wrapper), current);
  }
}

TEST_F(HookCommands, WrappersAreWrittenExecutableAndAUsersOwnStopsTheInstall) {
  const fs::path running = home_ / "build/quorvelantrix-mcp";
  fs::create_directories(running.parent_path());
  std::ofstream(running) << "#!/bin/sh\n";
  set_running_executable_for_tests(running);

  {
    // A dry run already names the managed copy, installed or not.
    set_dry_run_mode(true);
    DryRunScope dry;
    EXPECT_EQ(resolve_hook_command_path(), managed_binary_path().string());
    ASSERT_TRUE(write_hook_wrappers(Editor::Roo));
    EXPECT_EQ(take_dry_run_changes().size(), 3u);
    EXPECT_FALSE(fs::exists(home_ / ".roo"));
  }

  ASSERT_TRUE(write_hook_wrappers(Editor::Roo));
  const fs::path first = home_ / ".roo/hooks/PreToolUse";
  EXPECT_EQ(read(first), "#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"" +
                             running.string() +
                             "\" hook pre-tool-use --quorvelantrix-managed-hook=v1\n");
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  const std::string template_text = read(first);
  ASSERT_TRUE(write_hook_wrappers(Editor::Roo));  // ours: rewritten in place
  // Ours still when the user made its command a comment, or put env before
  // it: rewritten as setup writes it.
  for (const std::string& edited : {"#!/bin/bash\n#exec \"/x\" hook pre-tool-use "
                                    "--quorvelantrix-managed-hook=v1\n",
                                    "#!/bin/bash\nexec env X=1 \"/x\" hook pre-tool-use "
                                    "--quorvelantrix-managed-hook=v1\n"}) {
    std::ofstream(first, std::ios::trunc) << edited;
    ASSERT_TRUE(write_hook_wrappers(Editor::Roo)) << edited;
    EXPECT_EQ(read(first), template_text);
  }

  std::ofstream(home_ / ".roo/hooks/UserPromptSubmit", std::ios::trunc)
      << "#!/bin/bash\necho mine\n";
  auto refused = write_hook_wrappers(Editor::Roo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to overwrite user-owned hook wrapper " +
                                 (home_ / ".roo/hooks/UserPromptSubmit").string());
  EXPECT_EQ(read(home_ / ".roo/hooks/UserPromptSubmit"), "#!/bin/bash\necho mine\n");

  auto none = write_hook_wrappers(Editor::Cursor);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine hooks path for Cursor");
}

}  // namespace
}  // namespace qx::server::setup
