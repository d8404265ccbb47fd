// The stdio server starts the keep-warm daemon beside its loop: the daemon's
// first pass runs, reports only to standard error, and neither delays the
// replies nor holds the process open after end of input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mcp-server/executable.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;

class KeepWarmStart : public ::testing::Test {
 protected:
  KeepWarmStart() {
    std::string pattern = (fs::temp_directory_path() / "qx-keepwarm-XXXXXX").string();
    home = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    fs::create_directories(home / ".quorvelantrix");
    // An abandoned checkout for the first pass to prune.
    const nlohmann::json registry = {
        {"projects",
         {{(home / "gone").string(), {{"project_id", "00000000-0000-4000-8000-000000000001"}}}}}};
    std::ofstream(home / ".quorvelantrix" / "indexed-projects.json") << registry.dump();
  }
  ~KeepWarmStart() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // The daemon starts beside the loop, so the agent's side keeps its end of
  // the pipe open until the daemon's first line (`until`): end of input
  // would otherwise end the process before the daemon could be seen.
  Outcome serve(const std::optional<std::string>& keep_warm, std::string_view until) {
    return run_holding_input({},
                             clean_env({{"HOME", home.string()},
                                        {"QUORVELANTRIX_API_KEY", "test-key"},
                                        {"SPDLOG_LEVEL", "debug"},
                                        {"QUORVELANTRIX_KEEP_WARM", keep_warm}}),
                             R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n",
                             until);
  }
  fs::path home;
};

TEST_F(KeepWarmStart, RunsBesideTheLoopAndWritesOnlyToStandardError) {
  const Outcome o = serve(std::nullopt, "keep-warm daemon started");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_NE(o.err.find(" info keep-warm daemon started (tick 180s, "
                       "cooldown 1800s, max 6/tick, 2 concurrent)"),
            std::string::npos)
      << o.err;
  // The event's target is not part of the line.
  EXPECT_EQ(o.err.find("index_keeper"), std::string::npos) << o.err;
}

TEST_F(KeepWarmStart, SwitchedOff) {
  const Outcome o = serve(" OFF ", "keep-warm daemon disabled");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_NE(o.err.find("keep-warm daemon disabled via QUORVELANTRIX_KEEP_WARM"), std::string::npos);
  EXPECT_EQ(o.err.find("keep-warm daemon started"), std::string::npos);
  // Nothing pruned: the daemon never ran.
  std::ifstream in(home / ".quorvelantrix" / "indexed-projects.json");
  EXPECT_TRUE(nlohmann::json::parse(in)["projects"].contains((home / "gone").string()));
}

}  // namespace
}  // namespace qx::server::testing
