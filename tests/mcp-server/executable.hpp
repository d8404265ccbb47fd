// Runs the built executable as a child process for the tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/process.hpp"

namespace qx::server::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// An empty home folder for the children, made once per test process, so
// that no test reads or writes the user's own state files.
inline std::string test_home() {
  static const std::string home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-home-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string("/nonexistent");
  }();
  return home;
}

// Variables that would change the outcome, removed unless a test sets them.
inline EnvChanges clean_env(EnvChanges extra = {}) {
  EnvChanges env = {
      {"QUORVELANTRIX_ACCOUNT_MODE", std::nullopt},
      {"SPDLOG_LEVEL", std::nullopt},
      {"QUORVELANTRIX_WORKER_THREADS", std::nullopt},
      {"QUORVELANTRIX_API_KEY", std::nullopt},
      {"QUORVELANTRIX_HOOK_ARGS", std::nullopt},
      {"HOOK_EVENT_NAME", std::nullopt},
      // Nothing a test starts may reach past this machine.
      {"QUORVELANTRIX_API_URL", "http://127.0.0.1:9"},
      {"HOME", test_home()},
      {"XDG_STATE_HOME", std::nullopt},
      {"QUORVELANTRIX_SESSION_MODEL_CACHE", std::nullopt},
  };
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// Runs `program` (the executable by default) with the environment changes.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const EnvChanges& env, const std::string& input) {
  types::Command cmd(program);
  cmd.args(args).stdin_bytes(input).keep_credentials();
  for (const auto& [name, value] : env) {
    if (value) {
      cmd.env(name, *value);
    } else {
      cmd.env_remove(name);
    }
  }
  auto r = types::run_process(cmd, types::Deadline::after(std::chrono::seconds(60)));
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return {};
  }
  Outcome o;
  o.status = r->status.code.value_or(128 + r->status.signal.value_or(0));
  o.out = std::move(r->out);
  o.err = std::move(r->err);
  return o;
}

inline Outcome run_executable(const std::vector<std::string>& args,
                              const EnvChanges& env = clean_env(), const std::string& input = "") {
  return run_program(QX_EXECUTABLE, args, env, input);
}

}  // namespace qx::server::testing
