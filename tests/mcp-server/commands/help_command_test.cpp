// `help` is listed among the commands, so it answers for itself as the
// others do: through the built executable, each way of asking prints its
// own usage and succeeds, and what it cannot take is still refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp-server/executable.hpp"

namespace qx::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_executable;

TEST(HelpCommand, AsksForItsOwnHelpEveryWay) {
  const auto listed = run_executable({"--help"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_THAT(listed.out, HasSubstr("\n  help "));

  std::string first;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"help", "help"}, {"help", "--help"}, {"help", "-h"}}) {
    SCOPED_TRACE(args[1]);
    const auto asked = run_executable(args);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.err, "");
    EXPECT_THAT(asked.out, HasSubstr("\nUsage: quorvelantrix-mcp help [COMMAND]\n"));
    EXPECT_THAT(asked.out, HasSubstr("\nArguments:\n  [COMMAND]  "));
    // Its own page, not the root's list of commands.
    EXPECT_THAT(asked.out, Not(HasSubstr("Commands:")));
    if (first.empty()) first = asked.out;
    EXPECT_EQ(asked.out, first);
  }
  // The root's line for it and its own page say the same of it.
  const std::string about = first.substr(0, first.find('\n'));
  EXPECT_THAT(listed.out, HasSubstr("  help  "));
  EXPECT_THAT(listed.out, HasSubstr(about));

  // Only one command is named, and what names none is still refused.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"help", "help", "doctor"}, {"help", "--help", "extra"}, {"help", "nothing"}}) {
    const auto refused = run_executable(args);
    EXPECT_EQ(refused.status, 2) << args[1] << ": " << refused.out;
    EXPECT_THAT(refused.err, HasSubstr("error: ")) << args[1];
  }
  // The other commands' pages are unchanged by it.
  const auto doctor = run_executable({"help", "doctor"});
  EXPECT_EQ(doctor.status, 0);
  EXPECT_EQ(doctor.out, run_executable({"doctor", "--help"}).out);
}

}  // namespace
}  // namespace qx::server
