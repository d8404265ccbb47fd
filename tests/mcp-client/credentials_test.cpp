// Credential loading: the environment over the saved file, missing and
// malformed files, the missing-credentials text, and the saved file's modes.
#include "mcp-client/credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "support/returns_in_time.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

// Each test gets its own folder as HOME and a map in place of the process environment, so load()
// depends on nothing set on the machine that runs it.
class CredentialsTest : public ::testing::Test {
 protected:
  CredentialsTest() {
    // The random number and the test name together keep folders apart when several tests run at
    // once.
    home = fs::temp_directory_path() /
           ("qx-cred-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home);
    vars["HOME"] = home.string();
  }
  ~CredentialsTest() override { fs::remove_all(home); }

  // The stream truncates, so a second call replaces the earlier text, and the temporary closes at
  // the end of the statement, so load() sees the whole file.
  void write_saved(const std::string& text) {
    fs::create_directories(home / ".quorvelantrix");
    std::ofstream(home / ".quorvelantrix" / "credentials.json") << text;
  }

  // Runs the loader with a lookup over `vars` and a setter that records into `exported`. Clearing
  // first means `exported` shows only what the latest call set, which tests that load twice rely
  // on.
  Result<types::ClientConfig, types::ClientError> load() {
    exported.clear();
    types::Environment env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // An absent name gives nullopt while a variable set to "" gives an empty string; the loader
      // treats the two differently.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return client::load_api_credentials(env, [this](std::string_view n, std::string_view v) {
      exported[std::string(n)] = std::string(v);
    });
  }

  fs::path home;
  Vars vars;
  Vars exported;
};

TEST_F(CredentialsTest, EnvironmentTokenMeansTheFileIsNotRead) {
  write_saved(R"({"api_url":"https://saved.example","api_key":"saved-key"})");
  vars["QUORVELANTRIX_JWT"] = "env-token";
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->jwt, "env-token");
  EXPECT_FALSE(c->api_key.has_value());
  EXPECT_EQ(c->base_url, types::default_api_url());
  EXPECT_EQ(exported, (Vars{{"QUORVELANTRIX_API_URL", types::default_api_url()}}));
}

// Set but empty is still set. The "" key keeps "saved-key" out, and the "" address is neither
// replaced by the default nor exported.
TEST_F(CredentialsTest, EmptyEnvironmentKeyCounts) {
  write_saved(R"({"api_key":"saved-key"})");
  vars["QUORVELANTRIX_API_KEY"] = "";
  vars["QUORVELANTRIX_API_URL"] = "";
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->api_key, "");
  EXPECT_EQ(c->base_url, "");
  EXPECT_TRUE(exported.empty());
}

TEST_F(CredentialsTest, SavedKeyStaysInTheConfigurationOnly) {
  write_saved(R"({"api_key":"saved-key","email":"a@b.example"})");
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->api_key, "saved-key");
  EXPECT_EQ(c->base_url, types::default_api_url());
  // Children must not inherit the key: only the address is exported.
  EXPECT_EQ(exported, (Vars{{"QUORVELANTRIX_API_URL", types::default_api_url()}}));
}

TEST_F(CredentialsTest, SavedAddressUnlessTheVariableNamesOne) {
  write_saved(R"({"api_url":"https://saved.example","api_key":"k"})");
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->base_url, "https://saved.example");
  EXPECT_EQ(exported.at("QUORVELANTRIX_API_URL"), "https://saved.example");

  // With the variable set, the second load of the same file takes its address from there and
  // exports nothing, since the variable already holds it.
  vars["QUORVELANTRIX_API_URL"] = "http://127.0.0.1:9";
  c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->base_url, "http://127.0.0.1:9");
  EXPECT_TRUE(exported.empty());
}

TEST_F(CredentialsTest, UnusableFilesCountAsAbsent) {
  const std::string files[] = {
      R"({"api_url":"https://x.example"})",
      R"({"api_url":"a","api_url":"b","api_key":"k"})",
      R"({"api_key":"k"} {"api_key":"k"})",
      R"({"api_key":null})",
      "not json",
      "{\"api_key\":\"\xff\"}",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    write_saved(text);
    auto c = load();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(types::to_string(c.error()),
              "Missing credentials: Set QUORVELANTRIX_API_KEY or QUORVELANTRIX_JWT for "
              "authentication");
    EXPECT_EQ(exported.at("QUORVELANTRIX_API_URL"), types::default_api_url());
  }
}

TEST_F(CredentialsTest, OnlyARegularFileOrALinkToOneIsRead) {
  const fs::path file = client::credentials_path(home);
  fs::create_directories(file.parent_path());
  // The link's target lies outside the saved path, so it can be read only by following the link.
  std::ofstream(home / "real.json") << R"({"api_key":"linked-key"})";
  const std::string not_regular = "Refusing a credentials file that is not a regular file: ";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string refusal;  // empty: read, giving "linked-key"
  };
  // The last case is valid JSON followed by blanks, 15 + 1048576 bytes, so its size alone is the
  // ground for refusing it.
  const Case cases[] = {
      {"link to a regular file", [&] { fs::create_symlink(home / "real.json", file); }, ""},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, not_regular},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, not_regular},
      {"link to a folder", [&] { fs::create_symlink(home, file); }, not_regular},
      {"larger than 1 MiB",
       [&] { std::ofstream(file) << R"({"api_key":"k"})" << std::string(1 << 20, ' '); },
       "Refusing a credentials file larger than 1 MiB: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing a link leaves its target alone, so real.json survives, and a path that does not
    // exist yet is no error in the first round.
    fs::remove(file);
    c.make();
    auto read = std::make_shared<client::IoResult<std::optional<std::string>>>(std::nullopt);
    // Starting from an error means the link case can pass only if load() ran and stored its
    // result. The lambda holds copies of both pointers, so the results live as long as either side
    // needs them.
    auto loaded = std::make_shared<Result<types::ClientConfig, types::ClientError>>(
        qx::err(types::ClientError::MissingCredentials{}));
    // A plain open of a FIFO with no writer blocks and /dev/zero never ends, so a reader that did
    // not refuse them would hang rather than fail.
    ASSERT_TRUE(returns_in_time([&, read, loaded] {
      *read = client::read_credentials_file(file);
      *loaded = load();
    }));
    if (c.refusal.empty()) {
      ASSERT_TRUE(read->ok());
      ASSERT_TRUE(loaded->ok());
      EXPECT_EQ((*loaded)->api_key, "linked-key");
    } else {
      // The reader names the reason and the path, but load() turns each refusal into the same text
      // as a missing file.
      ASSERT_FALSE(read->ok());
      EXPECT_EQ(read->error().message, c.refusal + file.string());
      ASSERT_FALSE(loaded->ok());
      EXPECT_EQ(types::to_string(loaded->error()),
                "Missing credentials: Set QUORVELANTRIX_API_KEY or QUORVELANTRIX_JWT for "
                "authentication");
    }
  }
}

TEST_F(CredentialsTest, ArrayFormAndBlanksAroundTheDocument) {
  // The array form goes by position, address and then key.
  write_saved("\r\n\t [\"https://arr.example\", \"arr-key\"] \n");
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->api_key, "arr-key");
  EXPECT_EQ(c->base_url, "https://arr.example");
}

TEST_F(CredentialsTest, NoFileNoHomeAndHeaderAuth) {
  EXPECT_FALSE(load().ok());
  vars.erase("HOME");
  EXPECT_FALSE(load().ok());
  // With header authentication allowed, a load with neither key nor token succeeds and leaves both
  // unset. The capital in "Yes" does not matter.
  vars["QUORVELANTRIX_ALLOW_HEADER_AUTH"] = "Yes";
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->api_key || c->jwt);
}

// Each value shows how forgiving its field is. A leading plus is accepted in the limit, the
// trailing blank makes the workspace id count as unset without failing the load, braces and
// capitals in the project id are normalised, and the log level is trimmed and read without regard
// to case.
TEST_F(CredentialsTest, OtherFieldsComeFromTheEnvironment) {
  vars["QUORVELANTRIX_API_KEY"] = "k";
  vars["QUORVELANTRIX_SEARCH_LIMIT"] = "+20";
  vars["QUORVELANTRIX_WORKSPACE_ID"] = "11111111-1111-4111-8111-111111111111 ";
  vars["QUORVELANTRIX_PROJECT_ID"] = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}";
  vars["QUORVELANTRIX_LOG_LEVEL"] = " VERBOSE ";
  auto c = load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->search_limit, 20u);
  EXPECT_FALSE(c->default_workspace_id.has_value());
  EXPECT_EQ(c->default_project_id, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(c->log_level, types::LogLevel::Debug);
}

}  // namespace
}  // namespace qx::testing
