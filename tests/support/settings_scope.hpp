// Tests run on settings read from a table of variables, which stand in for
// the process's snapshot while the scope lives; the process environment is
// left alone. `expect_reads_the_snapshot` shows that a reader follows the
// snapshot and ignores the environment changed after it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "mcp-types/settings/settings.hpp"

namespace qx::testing {

inline types::Environment environment_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class ScopedSettings {
 public:
  explicit ScopedSettings(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {
    apply();
  }

  void set(const std::string& name, std::string value) {
    vars_[name] = std::move(value);
    apply();
  }
  void unset(const std::string& name) {
    vars_.erase(name);
    apply();
  }

 private:
  void apply() {
    guard_.reset();
    guard_.emplace(types::read_settings(environment_of(vars_)));
  }

  std::map<std::string, std::string> vars_;
  std::optional<types::SettingsOverride> guard_;
};

// The snapshot as it stands with PATH replaced while the scope lives: the
// process runner looks bare program names up there, not in the environment.
class ScopedSearchPath {
 public:
  explicit ScopedSearchPath(std::optional<std::string> path) : guard_(with_path(std::move(path))) {}
  // `folder` first, then the search path the snapshot had.
  static std::string before_current(const std::string& folder) {
    const auto& current = types::current_settings().path;
    return current ? folder + ":" + *current : folder;
  }

 private:
  static types::Settings with_path(std::optional<std::string> path) {
    types::Settings settings = types::current_settings();
    settings.path = std::move(path);
    return settings;
  }
  types::SettingsOverride guard_;
};

// Sets a variable of the process environment and puts the old value back:
// for showing that readers ignore changes made after the snapshot, and for
// the terminal's character set, which the console reads from the process
// environment itself.
class EnvironmentChange {
 public:
  EnvironmentChange(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~EnvironmentChange() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A reader of one setting and two values of its variable that make it
// answer differently; `base` holds the other variables it needs.
struct SettingReader {
  std::string label;
  std::string variable;
  std::string first;
  std::string second;
  std::function<std::string()> read;  // the answer, as text
  std::map<std::string, std::string> base = {};
};

// Settings from `first` give one answer; the environment then set to
// `second` changes nothing; settings from `second` give another answer.
inline void expect_reads_the_snapshot(const SettingReader& r) {
  SCOPED_TRACE(r.label);
  auto with = [&](const std::string& value) {
    auto vars = r.base;
    vars[r.variable] = value;
    return vars;
  };
  std::string answer;
  {
    const ScopedSettings settings(with(r.first));
    answer = r.read();
    const EnvironmentChange change(r.variable, r.second);
    EXPECT_EQ(r.read(), answer);
  }
  const ScopedSettings settings(with(r.second));
  EXPECT_NE(r.read(), answer);
}

}  // namespace qx::testing
