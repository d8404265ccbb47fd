// The session model cache file: where it lives, how strictly it is read,
// the one-day window, the entry limit and the written form.
#include "mcp-session/model_cache.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "support/returns_in_time.hpp"
#include "temp_dir.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using session::SessionModelCache;

constexpr std::int64_t kNow = 1'767'225'600;  // 2026-01-01T00:00:00Z

types::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SessionModelCachePath, FirstSetVariableDecides) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {{{"QUORVELANTRIX_SESSION_MODEL_CACHE", "/c/m.json"}, {"HOME", "/h"}}, fs::path("/c/m.json")},
      {{{"QUORVELANTRIX_SESSION_MODEL_CACHE", ""}, {"HOME", "/h"}}, fs::path("")},
      {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}},
       fs::path("/s/quorvelantrix-mcp/session-models.json")},
      {{{"HOME", "/h"}, {"USERPROFILE", "/u"}},
       fs::path("/h/.local/state/quorvelantrix-mcp/session-models.json")},
      {{{"USERPROFILE", "/u"}}, fs::path("/u/.quorvelantrix/session-models.json")},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::session_model_cache_path(types::read_settings(env_of(c.vars))), c.path);
  }
}

class SessionModelCacheTest : public ::testing::Test {
 protected:
  SessionModelCache cache() const {
    return SessionModelCache(
        file, [this] { return session::WallTime(std::chrono::seconds(now.load())); });
  }
  void write(const std::string& text) const { TempDir::write(file, text); }
  std::string entry(const std::string& id, const std::string& model, std::int64_t at) const {
    return "\"" + id + R"(":{"canonical_model_id":")" + model + R"(","captured_at_secs":)" +
           std::to_string(at) + "}";
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  TempDir dir;
  fs::path file = dir.path() / "state" / "session-models.json";
  std::atomic<std::int64_t> now{kNow};
};

TEST_F(SessionModelCacheTest, OneDayWindowIsInclusive) {
  write(R"({"sessions":{)" + entry("edge", "gpt-5", kNow - 86'400) + "," +
        entry("old", "gpt-5", kNow - 86'401) + "," + entry("future", "m", kNow + 50) + "}}");
  EXPECT_EQ(cache().lookup(" edge\t"), "gpt-5");
  EXPECT_FALSE(cache().lookup("old"));
  EXPECT_EQ(cache().lookup("future"), "m");
  EXPECT_FALSE(cache().lookup("EDGE"));  // exact, case-sensitive
  EXPECT_FALSE(cache().lookup("missing"));

  now = -5;  // a clock before 1970 takes every entry as fresh
  EXPECT_EQ(cache().lookup("old"), "gpt-5");
}

TEST_F(SessionModelCacheTest, BlankSessionIdIsNeverLookedUp) {
  write(R"({"sessions":{)" + entry("", "blank-model", kNow) + "}}");
  EXPECT_FALSE(cache().lookup("   "));
  EXPECT_FALSE(cache().lookup(""));
}

TEST_F(SessionModelCacheTest, StrictReadingRules) {
  const std::string fresh = std::to_string(kNow);
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> model;  // of session "s"
  };
  const Case cases[] = {
      {"extra members at both levels",
       R"({"v":1,"sessions":{"s":{"canonical_model_id":"m","note":true,"captured_at_secs":)" +
           fresh + "}}}",
       "m"},
      {"array forms", R"([{"s":["m",)" + fresh + "]}]", "m"},
      {"repeated session id keeps the later entry",
       R"({"sessions":{)" + entry("s", "first", kNow) + "," + entry("s", "second", kNow) + "}}",
       "second"},
      {"no sessions member", R"({"other":{}})", std::nullopt},
      {"missing captured_at_secs", R"({"sessions":{"s":{"canonical_model_id":"m"}}})",
       std::nullopt},
      {"negative time", R"({"sessions":{)" + entry("s", "m", -1) + "}}", std::nullopt},
      {"fractional time",
       R"({"sessions":{"s":{"canonical_model_id":"m","captured_at_secs":)" + fresh + ".5}}}",
       std::nullopt},
      {"member given twice",
       R"({"sessions":{"s":{"canonical_model_id":"m","canonical_model_id":"n","captured_at_secs":)" +
           fresh + "}}}",
       std::nullopt},
      {"sessions given twice", R"({"sessions":{)" + entry("s", "m", kNow) + R"(},"sessions":{}})",
       std::nullopt},
      {"one bad entry spoils the file",
       R"({"sessions":{)" + entry("s", "m", kNow) +
           R"(,"t":{"canonical_model_id":7,"captured_at_secs":1}}})",
       std::nullopt},
      {"not JSON", "{\"sessions\":", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(cache().lookup("s"), c.model) << c.what;
  }
}

TEST_F(SessionModelCacheTest, RecordWritesThePrettyFormAndDropsStaleEntries) {
  write(R"({"unrelated":1})");
  cache().record("  sess-1 ", "  gpt-5  ");
  EXPECT_EQ(TempDir::read(file),
            "{\n  \"sessions\": {\n    \"sess-1\": {\n"
            "      \"canonical_model_id\": \"gpt-5\",\n"
            "      \"captured_at_secs\": " +
                std::to_string(kNow) + "\n    }\n  }\n}");
  EXPECT_THAT(names(), ::testing::ElementsAre("session-models.json"));
  EXPECT_EQ(mode_of(file), 0600u);

  now += 86'400;
  cache().record("sess-2", "claude");
  EXPECT_EQ(cache().lookup("sess-1"), "gpt-5");  // exactly a day old: kept
  now += 1;
  cache().record("sess-3", "claude");
  const auto saved = nlohmann::json::parse(TempDir::read(file));
  EXPECT_FALSE(saved["sessions"].contains("sess-1"));
  EXPECT_TRUE(saved["sessions"].contains("sess-2") && saved["sessions"].contains("sess-3"));
}

TEST_F(SessionModelCacheTest, ANewFolderIsPrivate) {
  cache().record("s", "m");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(SessionModelCacheTest, BlankInputsChangeNothing) {
  write(R"({"sessions":{)" + entry("s", "m", kNow) + "}}");
  const std::string before = TempDir::read(file);
  cache().record("s", "   ");
  cache().record(" ", "model");
  EXPECT_EQ(TempDir::read(file), before);
}

TEST_F(SessionModelCacheTest, At256EntriesTheOldestGoes) {
  std::string text = R"({"sessions":{)";
  for (int i = 0; i < 256; ++i) {
    if (i > 0) text += ",";
    // s200 is the oldest, neither first nor last by name.
    text += entry("s" + std::to_string(i), "m", kNow - 1000 + (i == 200 ? 0 : 500 - i));
  }
  write(text + "}}");
  cache().record("s256", "m");
  const auto saved = nlohmann::json::parse(TempDir::read(file));
  EXPECT_EQ(saved["sessions"].size(), 256u);
  EXPECT_FALSE(saved["sessions"].contains("s200"));
  EXPECT_TRUE(saved["sessions"].contains("s0") && saved["sessions"].contains("s255") &&
              saved["sessions"].contains("s256"));
}

TEST_F(SessionModelCacheTest, UnwritableLocationIsSilent) {
  const fs::path blocker = dir.path() / "not-a-folder";
  TempDir::write(blocker, "x");
  const SessionModelCache blocked(blocker / "deeper" / "session-models.json");
  blocked.record("s", "m");
  EXPECT_FALSE(blocked.lookup("s"));
  EXPECT_EQ(TempDir::read(blocker), "x");

  const SessionModelCache none(std::nullopt);
  none.record("s", "m");
  EXPECT_FALSE(none.lookup("s"));
}

TEST_F(SessionModelCacheTest, ClockBefore1970RecordsZeroAndKeepsEverything) {
  write(R"({"sessions":{)" + entry("ancient", "m", 5) + "}}");
  now = -100;
  cache().record("new", "n");
  const auto saved = nlohmann::json::parse(TempDir::read(file));
  EXPECT_EQ(saved["sessions"]["new"]["captured_at_secs"], 0);
  EXPECT_TRUE(saved["sessions"].contains("ancient"));
}

TEST_F(SessionModelCacheTest, AFifoInPlaceOfTheFileNeitherHangsNorStays) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto found = std::make_shared<std::optional<std::string>>("unset");
  const SessionModelCache cached = cache();
  ASSERT_TRUE(returns_in_time([cached, found] { *found = cached.lookup("s"); }));
  EXPECT_FALSE(found->has_value());
  ASSERT_TRUE(returns_in_time([cached] { cached.record("s", "m"); }));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(cache().lookup("s"), "m");
}

TEST_F(SessionModelCacheTest, RecordingRemovesTemporariesLeftByKilledWriters) {
  const std::string id = "0f5c1e2a-3b4d-4e6f-8a9b-0c1d2e3f4a5b";
  const fs::path stale = file.parent_path() / (".session-models.json.4242." + id + ".tmp");
  const fs::path fresh = file.parent_path() / (".session-models.json.4243." + id + ".tmp");
  const fs::path other = file.parent_path() / (".notes.json.4242." + id + ".tmp");
  for (const auto& path : {stale, fresh, other}) TempDir::write(path, "{\"sessions\":");
  const timespec then{::time(nullptr) - 120, 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);

  cache().record("s", "m");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(cache().lookup("s"), "m");
}

// Last rename wins and entries may be lost, but every reader at every
// moment finds a whole file.
TEST_F(SessionModelCacheTest, TwentyProcessesRecordingAtOnceNeverTearTheFile) {
  constexpr int kWriters = 20;
  constexpr int kRecordsEach = 25;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char byte = 0;
      (void)!::read(start[0], &byte, 1);  // returns when the parent closes its end
      const SessionModelCache writer(file);
      for (int i = 0; i < kRecordsEach; ++i) {
        writer.record("w" + std::to_string(w) + "-s" + std::to_string(i),
                      "model-" + std::to_string(w));
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);

  int reads = 0;
  int torn = 0;
  std::size_t running = writers.size();
  while (running > 0) {
    const std::string text = TempDir::read(file);
    if (!text.empty()) {
      ++reads;
      const auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded() || !parsed.contains("sessions") ||
          !parsed["sessions"].is_object()) {
        ++torn;
      }
    }
    running = 0;
    for (pid_t& pid : writers) {
      if (pid == 0) continue;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
      } else {
        ++running;
      }
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";

  const auto final_file = nlohmann::json::parse(TempDir::read(file));
  ASSERT_TRUE(final_file["sessions"].is_object());
  EXPECT_FALSE(final_file["sessions"].empty());
  for (const auto& [id, entry] : final_file["sessions"].items()) {
    EXPECT_EQ(entry["canonical_model_id"], "model-" + id.substr(1, id.find('-') - 1)) << id;
  }
  EXPECT_THAT(names(), ::testing::ElementsAre("session-models.json"));
}

}  // namespace
}  // namespace qx::testing
