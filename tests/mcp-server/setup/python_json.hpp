// Re-reads a written JSON (or TOML) file with python3's own modules, so that a
// file our writer and our reader agree on is also one that an independent
// strict parser accepts. A byte-order mark is allowed (utf-8-sig).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::testing {

// The document python3 read, written back compactly and parsed here; none
// (with a test failure) when python3 refused it.
inline std::optional<nlohmann::json> python_json(const std::filesystem::path& path) {
  types::Command cmd("python3");
  cmd.args({"-c",
            "import json,sys\n"
            "with open(sys.argv[1], encoding='utf-8-sig') as f: doc = json.load(f)\n"
            "print(json.dumps(doc, ensure_ascii=False))\n",
            path.string()});
  auto run = types::run_process(cmd, types::Deadline::after(std::chrono::seconds(30)));
  if (!run) {
    ADD_FAILURE() << "python3 did not run: " << run.error().message;
    return std::nullopt;
  }
  if (!run->status.success()) {
    ADD_FAILURE() << "python3 refused " << path << ": " << run->err;
    return std::nullopt;
  }
  return nlohmann::json::parse(run->out);
}

// A TOML file as python3's `tomllib` reads it, as JSON.
inline std::optional<nlohmann::json> python_toml(const std::filesystem::path& path) {
  types::Command cmd("python3");
  cmd.args({"-c",
            "import json,sys,tomllib\n"
            "with open(sys.argv[1], 'rb') as f: doc = tomllib.load(f)\n"
            "print(json.dumps(doc, ensure_ascii=False, default=str))\n",
            path.string()});
  auto run = types::run_process(cmd, types::Deadline::after(std::chrono::seconds(30)));
  if (!run || !run->status.success()) {
    ADD_FAILURE() << "python3 refused " << path << ": " << (run ? run->err : run.error().message);
    return std::nullopt;
  }
  return nlohmann::json::parse(run->out);
}

}  // namespace qx::testing
