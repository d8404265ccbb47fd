// Tool calls through the built executable over stdio: one process serves
// the calls in order and the results come back in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "executable.hpp"

namespace qx::server::testing {

struct ToolCall {
  std::string tool;
  nlohmann::json arguments;
};

// Where the server runs: its working folder, and a file its standard error
// is appended to (as an editor keeps the server's log) instead of a pipe.
struct ServerPlace {
  std::string cwd;
  std::string stderr_file;
};

// The server is killed when it outlasts `limit`.
inline std::vector<nlohmann::json> call_tools(
    const std::vector<ToolCall>& list, const EnvChanges& env, const ServerPlace& place = {},
    std::chrono::seconds limit = std::chrono::seconds(60)) {
  using nlohmann::json;
  std::string input;
  int id = 1;
  for (const auto& c : list) {
    input += json{{"jsonrpc", "2.0"},
                  {"id", id++},
                  {"method", "tools/call"},
                  {"params", {{"name", c.tool}, {"arguments", c.arguments}}}}
                 .dump() +
             "\n";
  }
  const Outcome o =
      place.stderr_file.empty()
          ? run_program(QX_EXECUTABLE, {}, env, input, place.cwd, limit)
          : run_program("/bin/sh",
                        {"-c", "exec \"$0\" 2>>\"$1\"", QX_EXECUTABLE, place.stderr_file}, env,
                        input, place.cwd, limit);
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<json> out;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    const json reply = json::parse(line);
    EXPECT_TRUE(reply.contains("result")) << line;
    out.push_back(reply.value("result", json::object()));
  }
  EXPECT_EQ(out.size(), list.size()) << o.out << o.err;
  return out;
}

// The text of the result's first content item.
inline std::string first_text(const nlohmann::json& result) {
  return result.at("content").at(0).at("text").get<std::string>();
}

}  // namespace qx::server::testing
