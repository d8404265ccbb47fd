// What each command prints for a person follows the locale: under a locale
// that cannot show the symbols every byte is ASCII, under UTF-8 the
// symbols stand; what goes to programs and files is the same whatever the
// locale. Through the built executable, with no service to reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp-server/cli_grammar.hpp"
#include "mcp-server/executable.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using testing::clean_env;
using testing::Outcome;
using testing::run_program;

class ConsoleMarks : public ::testing::Test {
 protected:
  ConsoleMarks() {
    fs::create_directories(project());
    // An agent for the commands that look for one.
    ::qx::testing::write_file(home() / ".claude" / "settings.json", "{}\n");
  }

  fs::path home() const { return folder_.path() / "home"; }
  fs::path project() const { return folder_.path() / "shop"; }

  Outcome run(const std::vector<std::string>& args, const std::string& locale) const {
    const auto env = clean_env({{"HOME", home().string()},
                                {"LC_ALL", locale},
                                {"LANG", std::nullopt},
                                {"LC_CTYPE", std::nullopt},
                                {"XDG_CONFIG_HOME", std::nullopt},
                                // `about` probes the gateway.
                                {"QUORVELANTRIX_HOSTED_MCP_URL", "http://127.0.0.1:9"},
                                {"QUORVELANTRIX_MCP_HTTP_URL", "http://127.0.0.1:9/mcp"},
                                {"QUORVELANTRIX_WATCH", "0"},
                                {"QUORVELANTRIX_JWT", std::nullopt}});
    return run_program(QX_EXECUTABLE, args, env, "", project().string());
  }

  static std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
  }

  ::qx::testing::TempFolder folder_{"qx-console-marks"};
};

bool all_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST_F(ConsoleMarks, EveryCommandPrintsAsciiUnderAPlainLocaleAndItsSymbolsUnderUtf8) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> symbols;  // printed under UTF-8
  };
  std::vector<Case> cases = {
      {{"--help"}, {"\u2022 Team docs"}},
      {{"help"}, {"\u2022 Share skills"}},
      {{"--version"}, {}},
      {{"setup", "--help"}, {"\"build your context engine\" flow \u2014 runs"}},
      {{"about"}, {"\u2501\u2501\u2501"}},
      {{"exclude", "add", "tmp/"}, {"\u2713 Added 1 pattern(s)"}},
      {{"exclude", "add", "tmp/"}, {}},
      {{"exclude", "list"},
       {"\u2b21 Exclusion Patterns", "\u2192 1 active pattern(s)", "\U0001F6E1 Server-side"}},
      {{"exclude", "info"},
       {"\u2b21 Quorvelantrix Server-Side", "\u25a0 Always Blocked Files",
        "\u2192 Private keys (PEM blocks)"}},
      {{"exclude", "remove", "tmp/"}, {"\u2713 Removed 1 pattern(s)"}},
      {{"exclude", "remove", "tmp/"}, {}},
      {{"ingest"}, {"\u2b21 Index 'shop'", "context packs \u2014 so your AI"}},
      {{"index"}, {"\u2b21 Index 'shop'"}},
      {{"ingest", "--path", home().string()}, {"or \u2014 if this is intentional \u2014 opt in"}},
      {{"connect"}, {}},
      {{"verify-key"}, {}},
      // No key is saved here: it says why on standard error before any header.
      {{"setup", "--yes"}, {}},
      {{"doctor", "--scope", "global", "--editors", "claude"}, {}},
      {{"update-hooks", "--editors", "claude", "--dry-run"}, {}},
      {{"update-rules", "--scope", "global", "--editors", "claude", "--dry-run"}, {}},
      {{"update-configs", "--editors", "claude", "--dry-run"}, {}},
      {{"migrate-remote", "--editors", "claude", "--dry-run"}, {}},
      {{"configure", "--list-options"}, {}},
      {{"configure", "--transcripts", "on", "--dry-run"}, {}},
      {{"uninstall", "--editors", "claude", "--dry-run"},
       {"\u2139  Claude Code (nothing to remove)"}},
      {{"git-hooks"}, {}},
      {{"watch"}, {}},
      {{"http"}, {}},
  };
  for (const cli::CommandDef& command : cli::grammar().commands) {
    cases.push_back({{std::string(command.name), "--help"}, {}});
  }
  // The list in order under each locale, each pass from the same start:
  // the exclusion file comes and goes within a pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Outcome plain = run(c.args, "C");
    EXPECT_TRUE(all_ascii(plain.out)) << plain.out;
    EXPECT_TRUE(all_ascii(plain.err)) << plain.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Outcome utf8 = run(c.args, "C.UTF-8");
    for (const std::string& symbol : c.symbols) {
      EXPECT_NE((utf8.out + utf8.err).find(symbol), std::string::npos) << utf8.out << utf8.err;
    }
  }
}

// What programs read and what lands in files keeps its bytes whatever the
// locale, and a file's own text is shown as the file has it.
TEST_F(ConsoleMarks, ProgramOutputAndFilesAreTheSameUnderEveryLocale) {
  const std::vector<std::string> for_programs[] = {
      {"detect-editors"},
      {"generate-configs", "--editors", "claude,cursor"},
      {"doctor", "--json", "--scope", "global", "--editors", "claude"},
      {"doctor", "--support", "--scope", "global", "--editors", "claude"},
  };
  for (const auto& args : for_programs) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(run(args, "C").out, run(args, "C.UTF-8").out);
  }

  const Outcome reset = run({"exclude", "reset"}, "C");
  ASSERT_EQ(reset.status, 0) << reset.err;
  const std::string header = "# .contextignore \u2014 Quorvelantrix indexing exclusion patterns\n";
  EXPECT_TRUE(::qx::testing::read_file(project() / ".contextignore").starts_with(header));
  const Outcome listed = run({"exclude", "list"}, "C");
  EXPECT_NE(listed.err.find("\n  " + header), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("\n* Exclusion Patterns ("), std::string::npos) << listed.err;
}

}  // namespace
}  // namespace qx::server
