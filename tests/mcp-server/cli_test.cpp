/*
 * Feeds word lists and a made-up environment to parse_command_line and checks the parsed Cli or
 * the ParseExit that comes back. The helpers build on each other: parse makes the call, accepted
 * insists on a Cli, and command<T> also insists on one subcommand and returns its arguments. Tests
 * of valid lines go through the last two, while those of refusals, help and version read the exit
 * status and the two output texts. The process environment is not consulted by the helpers, so
 * variables set on the test machine do not enter through the lookup.
 */
#include "mcp-server/cli.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qx::server {
namespace {

using Env = std::map<std::string, std::string>;

// The program name goes in front because the parser takes a full argument vector. A name missing
// from env yields nullopt, which is how an unset variable looks to the parser.
std::variant<Cli, ParseExit> parse(std::vector<std::string> words, Env env = {}) {
  words.insert(words.begin(), "quorvelantrix-mcp");
  return parse_command_line(words, [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// A refusal is recorded as a non-fatal failure and a default Cli is returned, so the test goes on.
// Both output texts are printed because the failure is reported at this line, not at the caller's.
Cli accepted(std::vector<std::string> words, Env env = {}) {
  auto r = parse(words, env);
  if (auto* e = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "refused: " << e->err << e->out;
    return {};
  }
  return std::get<Cli>(r);
}

// The optional and the variant are both checked before std::get, which would throw on the wrong
// alternative. On a mismatch the caller receives a default T after the failure is recorded.
template <class T>
T command(std::vector<std::string> words, Env env = {}) {
  Cli cli = accepted(std::move(words), std::move(env));
  if (!cli.command || !std::holds_alternative<T>(*cli.command)) {
    ADD_FAILURE() << "wrong command";
    return T{};
  }
  return std::get<T>(*cli.command);
}

TEST(CommandLine, NoSubcommandSelectsTheServer) {
  Cli cli = accepted({});
  EXPECT_FALSE(cli.command.has_value());
  EXPECT_FALSE(cli.verbose);
  Cli verbose = accepted({"--verbose"});
  EXPECT_TRUE(verbose.verbose);
  EXPECT_FALSE(verbose.command.has_value());
}

TEST(CommandLine, GlobalOptionsBeforeOrAfterTheSubcommand) {
  // The whole Cli values are compared, so moving the option must not change the subcommand's
  // arguments either.
  EXPECT_EQ(accepted({"doctor", "--quiet"}), accepted({"--quiet", "doctor"}));
  // Two short flags share one dash here and must be split into -v and -q.
  Cli both = accepted({"-vq", "about"});
  EXPECT_TRUE(both.verbose);
  EXPECT_TRUE(both.quiet);
  EXPECT_EQ(accepted({"about", "--account-mode=personal"}).account_mode, AccountModeArg::Personal);
}

TEST(CommandLine, AccountModeFromOptionOrEnvironment) {
  EXPECT_EQ(accepted({"about"}).account_mode, std::nullopt);
  EXPECT_EQ(accepted({"about"}, {{"QUORVELANTRIX_ACCOUNT_MODE", "team"}}).account_mode,
            AccountModeArg::Team);
  // The option says team and the variable personal; the option wins.
  EXPECT_EQ(
      accepted({"--account-mode", "team", "about"}, {{"QUORVELANTRIX_ACCOUNT_MODE", "personal"}})
          .account_mode,
      AccountModeArg::Team);
  // An empty variable counts as unset.
  EXPECT_EQ(accepted({"about"}, {{"QUORVELANTRIX_ACCOUNT_MODE", ""}}).account_mode, std::nullopt);
}

TEST(CommandLine, SetupOptions) {
  const SetupArgs yes = command<SetupArgs>({"setup", "--yes"});
  EXPECT_TRUE(yes.yes);
  EXPECT_EQ(command<SetupArgs>({"setup", "-y"}), yes);
  // This spelling is an alias: it sets the same field as --yes, so the parsed structs are equal.
  EXPECT_EQ(command<SetupArgs>({"setup", "--non-interactive"}), yes);
  // A repeated option and a comma-separated value must give the same list, in the order written.
  EXPECT_EQ(command<SetupArgs>({"setup", "--editors", "claude", "--editors", "cursor"}).editors,
            (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_EQ(command<SetupArgs>({"setup", "--editors=claude,cursor"}).editors,
            (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_TRUE(command<SetupArgs>({"setup", "--yes", "--account-only"}).account_only);
  auto preview = command<SetupArgs>({"setup", "--profile-file", "p.json", "--dry-run"});
  EXPECT_EQ(preview.profile_file, "p.json");
  EXPECT_TRUE(preview.dry_run);
}

TEST(CommandLine, DefaultsOfTheEditorCommands) {
  EXPECT_EQ(command<UpdateHooksArgs>({"update-hooks"}).scope, "global");
  EXPECT_EQ(command<UpdateConfigsArgs>({"update-configs"}).scope, "global");
  EXPECT_EQ(command<UpdateRulesArgs>({"update-rules"}).scope, "all");
  EXPECT_EQ(command<MigrateRemoteArgs>({"migrate-remote"}).scope, "all");
  // The scope of these commands is a plain string, so the parser lets an unknown word through. The
  // configure command differs: its scope is an enum, and an unknown word is refused.
  EXPECT_EQ(command<UpdateHooksArgs>({"update-hooks", "--scope", "nowhere"}).scope, "nowhere");
  EXPECT_EQ(command<UpdateHooksArgs>({"update-hooks", "--editors", "claude,cursor"}).editors,
            (std::vector<std::string>{"claude", "cursor"}));
  const UninstallArgs un = command<UninstallArgs>({"uninstall"});
  EXPECT_EQ(un.scope, "all");
  EXPECT_TRUE(un.editors.empty());
  EXPECT_EQ(command<DetectEditorsArgs>({"detect-editors"}).format, "json");
  const DoctorArgs doc = command<DoctorArgs>({"doctor", "--dry-run", "--repair"});
  EXPECT_TRUE(doc.repair && doc.dry_run);
  // Unlike the commands above, doctor has no default scope, so its code can tell that none was
  // given.
  EXPECT_FALSE(doc.scope.has_value());
}

TEST(CommandLine, ConfigureWords) {
  const ConfigureArgs none = command<ConfigureArgs>({"configure"});
  EXPECT_EQ(none.scope, ScopeArg::All);
  // Unset is a third state beside On and Off, so a plain configure is distinguishable from a
  // request to switch transcripts off.
  EXPECT_FALSE(none.transcripts.has_value());
  EXPECT_FALSE(none.hook_transcripts.has_value());
  EXPECT_EQ(command<ConfigureArgs>({"configure", "--scope", "project"}).scope, ScopeArg::Project);
  EXPECT_EQ(command<ConfigureArgs>({"configure", "--transcripts=on"}).transcripts, OnOff::On);
  EXPECT_EQ(command<ConfigureArgs>({"configure", "--transcripts", "off"}).transcripts, OnOff::Off);
}

TEST(CommandLine, GenerateConfigs) {
  const auto plain = command<GenerateConfigsArgs>({"generate-configs"});
  EXPECT_EQ(plain.transport, "remote");
  EXPECT_FALSE(plain.api_key.has_value());
  EXPECT_FALSE(plain.preauth);
  EXPECT_EQ(
      command<GenerateConfigsArgs>({"generate-configs"}, {{"QUORVELANTRIX_API_KEY", "k1"}}).api_key,
      "k1");
  // Here the list stays one string, comma included, where setup splits it into a vector. That is
  // also why giving the option twice is refused for this command.
  EXPECT_EQ(
      command<GenerateConfigsArgs>({"generate-configs", "--editors", "claude,cursor"}).editors,
      "claude,cursor");
}

TEST(CommandLine, HookTrailingArguments) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
    std::vector<std::string> args;
  };
  // Once a trailing argument has been seen, later words belong to the hook even when they look
  // like options: "origin -v" yields both words, and "origin --help" prints no help. An unknown
  // option right after the hook name starts the trailing arguments too, as in the post-commit row.
  const Case cases[] = {
      {{"hook", "session-start"}, "session-start", {}},
      {{"hook", "post-checkout", "1a2b", "3c4d", "1"}, "post-checkout", {"1a2b", "3c4d", "1"}},
      {{"hook", "post-commit", "--quorvelantrix-managed-hook=v1"},
       "post-commit",
       {"--quorvelantrix-managed-hook=v1"}},
      {{"hook", "pre-push", "origin", "-v"}, "pre-push", {"origin", "-v"}},
      {{"hook", "pre-push", "origin", "--help"}, "pre-push", {"origin", "--help"}},
      {{"hook", "--verbose", "stop", "a"}, "stop", {"a"}},
  };
  for (const auto& c : cases) {
    const HookArgs hook = command<HookArgs>(c.words);
    EXPECT_EQ(hook.name, c.name);
    EXPECT_EQ(hook.args, c.args);
  }
  // Before the first trailing argument a known option is still an option.
  EXPECT_TRUE(accepted({"hook", "stop", "--verbose"}).verbose);
  // The same flag after "origin" is passed to the hook and leaves the global setting off.
  EXPECT_FALSE(accepted({"hook", "pre-push", "origin", "-v"}).verbose);
}

TEST(CommandLine, RuntimeCommands) {
  const HttpArgs http = command<HttpArgs>({"http"});
  EXPECT_EQ(http.host, "127.0.0.1");
  EXPECT_EQ(http.port, 8787);
  // 0 and 65535 are the ends of the accepted range; 65536 is among the refused lines below.
  EXPECT_EQ(command<HttpArgs>({"http", "--port", "0"}).port, 0);
  EXPECT_EQ(command<HttpArgs>({"http", "--port=65535"}).port, 65535);
  const HttpArgs from_env = command<HttpArgs>({"http"}, {{"HOST", "::1"}, {"PORT", "9000"}});
  EXPECT_EQ(from_env.host, "::1");
  EXPECT_EQ(from_env.port, 9000);
  // With 9001 as the option and 9000 in PORT, the option wins, in the same order as for the
  // account mode.
  EXPECT_EQ(command<HttpArgs>({"http", "--port", "9001"}, {{"PORT", "9000"}}).port, 9001);

  EXPECT_EQ(command<ConnectArgs>({"connect"}, {{"QUORVELANTRIX_BRIDGE_TOKEN", "t1"}}).token, "t1");
  EXPECT_EQ(
      command<ConnectArgs>({"connect", "--token", "x"}, {{"QUORVELANTRIX_BRIDGE_TOKEN", "t1"}})
          .token,
      "x");

  // Without an action word the command lists, so a bare exclude changes nothing by accident.
  const ExcludeArgs list = command<ExcludeArgs>({"exclude"});
  EXPECT_EQ(list.action, ExcludeAction::List);
  EXPECT_TRUE(list.patterns.empty());
  const ExcludeArgs add = command<ExcludeArgs>({"exclude", "add", "*.log", "build/"});
  EXPECT_EQ(add.action, ExcludeAction::Add);
  EXPECT_EQ(add.patterns, (std::vector<std::string>{"*.log", "build/"}));
  // After a first plain pattern, a word with a leading dash is taken as a pattern. In first
  // position it would be read as an option, so it needs the "--" separator of the next check,
  // which is itself dropped from the patterns.
  EXPECT_EQ(command<ExcludeArgs>({"exclude", "remove", "a", "-b"}).patterns,
            (std::vector<std::string>{"a", "-b"}));
  EXPECT_EQ(command<ExcludeArgs>({"exclude", "add", "--", "-b"}).patterns,
            (std::vector<std::string>{"-b"}));
  EXPECT_EQ(command<ExcludeArgs>({"exclude", "--path", "/p", "reset"}).path, "/p");

  const UpdateArgs up = command<UpdateArgs>({"update", "--check", "--force"});
  EXPECT_TRUE(up.check && up.force && !up.remote);
  EXPECT_TRUE(command<IngestArgs>({"ingest", "--force", "--background"}).force);
}

// Each row pairs a command line with a fragment of its error text, so wording around the fragment
// can change without breaking the row.
TEST(CommandLine, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Env env;
    std::string message;  // part of the standard-error text
  };
  // Values from the environment pass the same check as options, and case matters: "Team" and
  // "Personal" are refused. Conflicts are tried in both orders for --yes and --profile. The
  // --non-interactive row expects '--yes' in the message, since errors name the main spelling of
  // an alias.
  const Case cases[] = {
      {{"--account-mode", "shared"},
       {},
       "invalid value 'shared' for '--account-mode <ACCOUNT_MODE>'"},
      {{"--account-mode", "Personal", "about"}, {}, "[possible values: auto, team, personal]"},
      {{"about"}, {{"QUORVELANTRIX_ACCOUNT_MODE", "shared"}}, "invalid value 'shared'"},
      {{"about"}, {{"QUORVELANTRIX_ACCOUNT_MODE", "Team"}}, "invalid value 'Team'"},
      {{"configure", "--scope", "everything"},
       {},
       "invalid value 'everything' for '--scope <SCOPE>'"},
      {{"configure", "--transcripts", "maybe"}, {}, "[possible values: on, off]"},
      {{"exclude", "delete"}, {}, "[possible values: list, add, remove, reset, info]"},
      {{"http", "--port", "65536"}, {}, "invalid value '65536' for '--port <PORT>'"},
      {{"http", "--port", "-1"}, {}, "--port <PORT>"},
      {{"http", "--port", "eighty"}, {}, "invalid value 'eighty'"},
      {{"setup", "--yes", "--profile", "tok"}, {}, "cannot be used with"},
      {{"setup", "--profile", "tok", "--yes"}, {}, "cannot be used with"},
      {{"setup", "--profile", "t", "--profile-file", "f"}, {}, "cannot be used with"},
      {{"setup", "--non-interactive", "--profile-file", "f"}, {}, "'--yes'"},
      {{"setup", "--project-path", ".", "--account-only"}, {}, "cannot be used with"},
      {{"doctor", "--json", "--support"}, {}, "cannot be used with"},
      {{"doctor", "--dry-run"}, {}, "--repair"},
      {{"generate-configs", "--editors", "a", "--editors", "b"},
       {},
       "cannot be used multiple times"},
      {{"hook"}, {}, "the following required arguments were not provided:\n  <NAME>"},
      {{"index", "--force"}, {}, "unexpected argument '--force' found"},
      {{"exclude", "add", "-x"}, {}, "unexpected argument '-x' found"},
      {{"frobnicate"}, {}, "unrecognized subcommand 'frobnicate'"},
      {{"about", "extra"}, {}, "unexpected argument 'extra' found"},
      {{"verify-key", "--json=yes"}, {}, "unexpected value 'yes'"},
      {{"setup", "--profile"}, {}, "a value is required for '--profile <PROFILE>'"},
      {{"about", "-V"}, {}, "unexpected argument '-V' found"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.words, c.env);
    // A fatal check is needed here, because std::get below would throw if the line had been
    // accepted.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << c.words.front();
    const auto& exit = std::get<ParseExit>(r);
    // Status 2 marks a usage error, while help and version end with 0. The text of a refusal
    // belongs on standard error, leaving standard output empty for callers that read it.
    EXPECT_EQ(exit.status, 2) << c.message;
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("Usage: quorvelantrix-mcp"), std::string::npos) << exit.err;
  }
}

TEST(CommandLine, HelpAndVersion) {
  // The lambda returns a value, so a fatal ASSERT cannot be used in it. If the line is accepted,
  // std::get throws and ends the test.
  auto exit_of = [](std::vector<std::string> words, Env env = {}) {
    auto r = parse(std::move(words), std::move(env));
    EXPECT_TRUE(std::holds_alternative<ParseExit>(r));
    return std::get<ParseExit>(r);
  };
  const ParseExit version = exit_of({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvelantrix-mcp 1.0.5\n");
  EXPECT_EQ(exit_of({"-V"}).out, version.out);

  const ParseExit root = exit_of({"--help"});
  EXPECT_EQ(root.status, 0);
  EXPECT_TRUE(root.err.empty());
  int listed = 0;
  for (const char* name :
       {"setup",     "doctor",         "about",        "verify-key",       "hook",
        "git-hooks", "update-hooks",   "update-rules", "update-configs",   "migrate-remote",
        "uninstall", "ingest",         "index",        "connect",          "watch",
        "update",    "detect-editors", "exclude",      "generate-configs", "help"}) {
    // The newline and indent before the name and the space after it tie the match to a listing
    // entry: "update" is not satisfied by "update-hooks", nor "index" by a word in running text.
    // Each hit adds 1.
    listed += root.out.find("\n  " + std::string(name) + " ") != std::string::npos;
  }
  EXPECT_EQ(listed, 20);
  // These commands are left out of the listing but still parse, so their own help must end with
  // status 0.
  for (const char* hidden : {"http", "install", "configure"}) {
    EXPECT_EQ(root.out.find("\n  " + std::string(hidden) + " "), std::string::npos) << hidden;
    EXPECT_EQ(exit_of({hidden, "--help"}).status, 0);
  }
  EXPECT_NE(root.out.find("Start with `quorvelantrix-mcp setup`"), std::string::npos);
  EXPECT_NE(root.out.find("Team workflows:\n"), std::string::npos);
  // The short and long forms print different texts; both must keep the workflow section.
  const ParseExit root_short = exit_of({"-h"});
  EXPECT_NE(root_short.out.find("Quorvelantrix MCP setup, indexing, and editor integration\n"),
            std::string::npos);
  EXPECT_NE(root_short.out.find("Team workflows:\n"), std::string::npos);

  const ParseExit setup_long = exit_of({"setup", "--help"});
  EXPECT_NE(setup_long.out.find("With --yes, setup runs non-interactively"), std::string::npos);
  // The alias works on the command line but must not appear in the help.
  EXPECT_EQ(setup_long.out.find("--non-interactive"), std::string::npos);
  const ParseExit setup_short = exit_of({"setup", "-h"});
  EXPECT_TRUE(setup_short.out.starts_with("Run the guided Quorvelantrix MCP setup wizard\n"));
  // The --yes explanation belongs to the long help, so the short form must leave it out.
  EXPECT_EQ(setup_short.out.find("With --yes"), std::string::npos);

  // Environment fallbacks name their variable but never show its value.
  const ParseExit gen =
      exit_of({"generate-configs", "--help"}, {{"QUORVELANTRIX_API_KEY", "sk-very-secret"}});
  EXPECT_NE(gen.out.find("QUORVELANTRIX_API_KEY"), std::string::npos);
  EXPECT_EQ(gen.out.find("sk-very-secret"), std::string::npos);

  // Both spellings must give the long help of the subcommand, and an unknown name after help is a
  // usage error, not an empty page.
  EXPECT_EQ(exit_of({"help", "doctor"}).out, exit_of({"doctor", "--help"}).out);
  EXPECT_EQ(exit_of({"help", "nothing"}).status, 2);
}

}  // namespace
}  // namespace qx::server
