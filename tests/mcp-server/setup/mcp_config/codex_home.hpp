// A made-up home folder for the Codex file tests, with the managed
// executable in place (so entries name a known command), and python3's
// tomllib as the independent reader of every file written.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {

namespace codex_testing {

// A Codex file as its documentation shows it: top-level model settings, a
// profile, other servers, trusted projects, comments, in CRLF when asked.
inline std::string documented_codex_config(bool crlf = false) {
  std::string text =
      "# Codex settings\n"
      "model = \"gpt-5-codex\"\n"
      "approval_policy = \"on-request\"  # ask first\n"
      "\n"
      "[profiles.deep]\n"
      "model = \"o3\"\n"
      "model_reasoning_effort = 'high'\n"
      "\n"
      "# the docs server\n"
      "[mcp_servers.docs]\n"
      "command = \"npx\"\n"
      "args = [\"-y\", \"docs-mcp\"]\n"
      "env = { \"DOCS_TOKEN\" = \"t0k\" }\n"
      "startup_timeout_sec = 20\n"
      "\n"
      "[mcp_servers.remote_thing]\n"
      "url = \"https://example.test/mcp\"\n"
      "\n"
      "[projects.\"/home/dev/old\"]\n"
      "trust_level = \"trusted\"\n";
  if (!crlf) return text;
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

}  // namespace codex_testing

class CodexHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    settings_.emplace(std::map<std::string, std::string>{
        {"HOME", home_.string()}, {"QUORVELANTRIX_MCP_HTTP_URL", "  https://mcp.test/mcp  "}});
    ::qx::testing::write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
    config_ = home_ / ".codex" / "config.toml";
  }
  void TearDown() override { settings_.reset(); }

  void write(const std::string& text) { ::qx::testing::write_file(config_, text); }
  std::string read() const { return ::qx::testing::read_file(config_); }
  std::filesystem::path backup() const { return config_.string() + ".quorvelantrix.bak"; }

  // What python3's tomllib makes of the file, as JSON; the test fails when
  // it cannot read it.
  nlohmann::json reread() const {
    const std::string command =
        "python3 -c 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], "
        "\"rb\")), default=str))' '" +
        config_.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      std::array<char, 4096> chunk{};
      std::size_t got = 0;
      while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), got);
      const int status = ::pclose(pipe);
      EXPECT_EQ(status, 0) << out;
    }
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  }

  Result<void, std::string> install(TransportPreference transport,
                                    std::optional<std::string> workspace = std::nullopt,
                                    std::optional<bool> transcripts = std::nullopt) {
    return install_codex_mcp_entry("qx_live_secret", workspace, transcripts, std::nullopt,
                                   transport, "qx_live_secret", "inst-1");
  }

  ::qx::testing::TempFolder folder_{"qx-codex"};
  const std::filesystem::path& root_ = folder_.path();
  std::filesystem::path home_;
  std::filesystem::path config_;
  std::optional<::qx::testing::ScopedSettings> settings_;
};

}  // namespace qx::server::setup
