// Log lines as the executable writes them on standard error: time, level
// and message, one line per event, whatever the input put into a field.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"

namespace qx::server::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogLines, InputCannotForgeALineAndNoTargetIsPrinted) {
  qx::testing::FakeService fake;
  fake.route(
      "POST", "/api/v1/session/init",
      qx::testing::replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
  // A folder path that carries a whole log line of its own.
  const std::string forged = "2030-01-01T00:00:00.000000Z  info forged event";
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"init","arguments":{"folder_path":"/tmp/qx-none\n)" +
      forged + R"(\u001b[2K"}}})" + "\n";
  const Outcome o = run_executable({},
                                   clean_env({{"QUORVELANTRIX_API_KEY", "test-key"},
                                              {"QUORVELANTRIX_API_URL", fake.base_url()},
                                              {"SPDLOG_LEVEL", "debug"},
                                              {"QUORVELANTRIX_DISABLE_SELF_UPDATE", "1"}}),
                                   request);
  EXPECT_EQ(o.status, 0) << o.err;

  const std::regex event_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +[a-z]+ .*)");
  const auto lines = lines_of(o.err);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, event_line)) << line;
    EXPECT_FALSE(line.starts_with("2030-")) << "forged: " << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    // No module path in front of the message.
    EXPECT_EQ(line.find("mcp_tools::"), std::string::npos) << line;
    EXPECT_EQ(line.find("mcp_server::"), std::string::npos) << line;
  }
  EXPECT_NE(o.err.find("folder_path=/tmp/qx-none\\n" + forged + "\\u001b[2K"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(" info warmed MCP whole-wire tokenizer encoding=o200k_base"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace qx::server::testing
