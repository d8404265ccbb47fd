#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class InstallationState_ : public testing::StateHome {
 protected:
  fs::path state() const { return folder() / "installation.json"; }

  std::string valid_text(std::string_view extra_members = "") const {
    return R"({"schema_version":1,"installation_id":"2f3e1c4d-5b6a-4789-8abc-def012345678",)"
           R"("created_at":"2025-03-01T09:15:02.417Z")" +
           std::string(extra_members) + "}";
  }
};

TEST_F(InstallationState_, HomeFolderIsHomeElseTheUserDatabase) {
  EXPECT_EQ(user_home_folder(), home);
  EXPECT_EQ(quorvelantrix_folder(), folder());

  const passwd* entry = ::getpwuid(::getuid());
  const std::optional<fs::path> listed =
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0'
          ? std::optional<fs::path>(entry->pw_dir)
          : std::nullopt;
  for (const bool set_but_empty : {true, false}) {
    if (set_but_empty) {
      set_env("HOME", "");
    } else {
      unset_env("HOME");
    }
    EXPECT_EQ(user_home_folder(), listed) << "HOME set but empty: " << set_but_empty;
    EXPECT_EQ(quorvelantrix_folder(),
              listed ? *listed / ".quorvelantrix" : fs::path(".quorvelantrix"));
  }
}

TEST_F(InstallationState_, FirstUseCreatesTheStateAndLaterUsesKeepItsId) {
  auto first = load_or_create_installation_id();
  ASSERT_TRUE(first) << first.error().message;
  auto again = load_or_create_installation_id();
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(state()), 0600u);
  EXPECT_EQ(mode_of(folder() / "installation.lock"), 0600u);
  EXPECT_EQ(read_file(folder() / "installation.lock"), "");

  const auto stored = read_installation_state(state());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->schema_version, 1);
  EXPECT_TRUE((*stored)->configured_clients.empty());
  EXPECT_FALSE((*stored)->last_install_completed_at);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(InstallationState_, WrittenFormKeepsMemberOrderAndCarriesOtherMembers) {
  InstallationState s;
  s.installation_id = types::Uuid::parse("2F3E1C4D-5B6A-4789-8ABC-DEF012345678").value();
  s.created_at = types::Timestamp::parse_rfc3339("2025-03-01T10:15:02.417+01:00").value();
  s.configured_clients = {"claude"};
  s.extra["zeta"] = nlohmann::json{{"b", 1}, {"a", nlohmann::json::array()}};
  s.extra["alpha"] = nlohmann::json(true);
  EXPECT_EQ(render_installation_state(s),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"installation_id\": \"2f3e1c4d-5b6a-4789-8abc-def012345678\",\n"
            "  \"created_at\": \"2025-03-01T09:15:02.417Z\",\n"
            "  \"configured_clients\": [\n"
            "    \"claude\"\n"
            "  ],\n"
            "  \"alpha\": true,\n"
            "  \"zeta\": {\n"
            "    \"a\": [],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
}

TEST_F(InstallationState_, ReadingRefusesWhatIsNotAnIntactStateFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;  // empty: read succeeds
  };
  const std::string p = (folder() / "installation.json").string();
  const Case cases[] = {
      {"symbolic link to a valid file",
       [&](const fs::path& path) {
         write_file(folder() / "real.json", valid_text());
         fs::create_symlink(folder() / "real.json", path);
       },
       "Refusing non-regular installation state at " + p},
      {"folder", [](const fs::path& path) { fs::create_directories(path); },
       "Refusing non-regular installation state at " + p},
      {"exactly the size limit",
       [&](const fs::path& path) {
         std::string text = valid_text();
         text.resize(1'048'576, ' ');
         write_file(path, text);
       },
       ""},
      {"one byte over the limit",
       [&](const fs::path& path) {
         std::string text = valid_text();
         text.resize(1'048'577, ' ');
         write_file(path, text);
       },
       "Refusing non-regular or oversized installation state at " + p},
      {"schema version 2",
       [](const fs::path& path) {
         write_file(
             path,
             R"({"schema_version":2,"installation_id":"2f3e1c4d-5b6a-4789-8abc-def012345678",)"
             R"("created_at":"2025-03-01T09:15:02Z"})");
       },
       "Unsupported installation state schema 2 at " + p + " (expected 1)"},
      {"no created_at",
       [](const fs::path& path) {
         write_file(
             path,
             R"({"schema_version":1,"installation_id":"2f3e1c4d-5b6a-4789-8abc-def012345678"})");
       },
       "Refusing to replace malformed installation state at " + p + ": missing field `created_at`"},
      {"not JSON", [](const fs::path& path) { write_file(path, "{"); },
       "Refusing to replace malformed installation state at " + p + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.make(state());
    const std::string before = fs::is_regular_file(state()) ? read_file(state()) : "";
    auto read = read_installation_state(state());
    if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(*read);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData);
    EXPECT_THAT(read.error().message, ::testing::StartsWith(c.message));
    // Operations that need the file fail the same way and leave it as it was.
    auto id = load_or_create_installation_id();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, read.error().message);
    if (fs::is_regular_file(state())) {
      EXPECT_EQ(read_file(state()), before);
    }
  }
}

TEST_F(InstallationState_, MissingClientListReadsAsEmpty) {
  write_file(state(), valid_text());
  auto clients = read_configured_clients();
  ASSERT_TRUE(clients);
  EXPECT_TRUE(clients->clients.empty());
  EXPECT_FALSE(clients->install_completed);
}

TEST_F(InstallationState_, RecordingNormalisesSortsAndBoundsTheClients) {
  const std::vector<std::string> ids = {"cursor", "claude", "  CLAUDE ", "has space", "x!y", ""};
  ASSERT_TRUE(record_configured_clients(ids));
  auto clients = read_configured_clients();
  ASSERT_TRUE(clients);
  EXPECT_THAT(clients->clients, ElementsAre("claude", "cursor"));
  EXPECT_TRUE(clients->install_completed);

  std::vector<std::string> many;
  for (int i = 24; i >= 0; --i) many.push_back("client-" + std::to_string(100 + i));
  ASSERT_TRUE(record_configured_clients(many));
  clients = read_configured_clients();
  ASSERT_EQ(clients->clients.size(), 20u);
  EXPECT_EQ(clients->clients.front(), "client-100");
  EXPECT_EQ(clients->clients.back(), "client-119");
}

TEST_F(InstallationState_, UnchangedListsAndUnknownRemovalsWriteNothing) {
  const std::vector<std::string> ids = {"claude"};
  ASSERT_TRUE(record_configured_clients(ids));
  const auto written = inode_of(state());
  const std::string text = read_file(state());
  ASSERT_TRUE(record_configured_clients(ids));
  EXPECT_EQ(inode_of(state()), written);

  const std::vector<std::string> absent = {"cursor", "bad id"};
  auto removed = remove_configured_clients(absent);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(inode_of(state()), written);
  EXPECT_EQ(read_file(state()), text);

  const std::vector<std::string> claude = {" Claude"};
  removed = remove_configured_clients(claude);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(read_configured_clients()->clients.empty());
}

TEST_F(InstallationState_, OtherMembersSurviveARewrite) {
  write_file(state(), valid_text(R"(,"note":{"kept":[1,2]},"a_first":"x")"));
  const std::vector<std::string> ids = {"cursor"};
  ASSERT_TRUE(record_configured_clients(ids));
  const std::string text = read_file(state());
  EXPECT_THAT(text, HasSubstr("\"configured_clients\": [\n    \"cursor\"\n  ],\n"
                              "  \"last_install_completed_at\": "));
  EXPECT_THAT(text, ::testing::EndsWith(",\n  \"a_first\": \"x\",\n  \"note\": {\n"
                                        "    \"kept\": [\n      1,\n      2\n    ]\n  }\n}"));
  EXPECT_EQ(read_installation_id()->value(),
            types::Uuid::parse("2f3e1c4d-5b6a-4789-8abc-def012345678").value());
}

TEST_F(InstallationState_, WithPersistenceOffNothingIsCreated) {
  set_installation_persistence_enabled(false);
  auto id = load_or_create_installation_id();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(id.error().message, "Installation-state persistence is disabled for this command");
  EXPECT_FALSE(read_installation_id().value());
  const std::vector<std::string> ids = {"claude"};
  EXPECT_TRUE(record_configured_clients(ids));
  const auto a = load_runtime_installation_identity();
  const auto b = load_runtime_installation_identity();
  EXPECT_NE(a.installation_id, b.installation_id);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(InstallationState_, AnUnreadableFileGivesEachProcessItsOwnIdAndStays) {
  write_file(state(), "not json");
  const auto a = load_runtime_installation_identity();
  const auto b = load_runtime_installation_identity();
  EXPECT_NE(a.installation_id, b.installation_id);
  EXPECT_EQ(read_file(state()), "not json");
}

TEST_F(InstallationState_, ALinkAtTheLockPathIsRefused) {
  fs::create_directories(folder());
  fs::create_symlink(folder() / "elsewhere", folder() / "installation.lock");
  auto id = load_or_create_installation_id();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "Refusing non-regular installation-state lock " +
                                    (folder() / "installation.lock").string());
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(InstallationState_, ConcurrentRecordersLeaveOneCompleteList) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([t] {
      const std::vector<std::string> ids = {"writer-" + std::to_string(t), "common"};
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(record_configured_clients(ids));
    });
  }
  for (auto& w : writers) w.join();
  auto clients = read_configured_clients();
  ASSERT_TRUE(clients) << clients.error().message;
  ASSERT_EQ(clients->clients.size(), 2u);
  EXPECT_EQ(clients->clients[0], "common");
  EXPECT_THAT(clients->clients[1], ::testing::StartsWith("writer-"));
}

// ---- runtime metadata ----

TEST_F(InstallationState_, RuntimeHeadersFollowTheClientAndTheSwitch) {
  set_env("QUORVELANTRIX_CLIENT", " Cursor ");
  auto headers = runtime_metadata_headers();
  ASSERT_EQ(headers.size(), 8u);
  EXPECT_EQ(headers[0].name, "X-Quorvelantrix-MCP-Runtime");
  EXPECT_EQ(headers[1].value, load_or_create_installation_id()->to_string());
  EXPECT_EQ(headers[7].name, "X-Quorvelantrix-Client");
  EXPECT_EQ(headers[7].value, "cursor");

  for (const char* off : {"0", " 0 ", "0\n"}) {
    set_env("QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", off);
    EXPECT_TRUE(runtime_metadata_headers().empty()) << off;
  }
  for (const char* on : {"00", "1", ""}) {
    set_env("QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", on);
    EXPECT_EQ(runtime_metadata_headers().size(), 8u) << on;
  }

  for (const std::string& bad :
       std::vector<std::string>{"cur sor", "cursor!", std::string(65, 'a')}) {
    reset_runtime_metadata_for_tests();
    set_env("QUORVELANTRIX_CLIENT", bad);
    EXPECT_EQ(runtime_metadata_headers().size(), 7u) << bad;
  }
}

// The installation header as a request made for each caller carries it:
// this machine's for its own user, none of it for a remote caller, whose
// own announced installation alone may stand there.
TEST_F(InstallationState_, RuntimeHeadersNameThisInstallationOnlyForItsOwnCallers) {
  const std::string own = load_or_create_installation_id()->to_string();
  const types::Uuid announced = *types::Uuid::parse("5e8a2c4f-1b3d-4f6a-9c8e-7d0b2a4c6e13");
  const auto installation_of = [](const HttpHeaders& headers) {
    std::vector<std::string> values;
    for (const auto& header : headers) {
      if (header.name == "X-Quorvelantrix-Installation-Id") values.push_back(header.value);
    }
    return values;
  };
  RequestContext remote;
  remote.remote_caller = true;
  RequestContext local;
  local.api_key_override = "its-own-key";

  EXPECT_THAT(installation_of(runtime_metadata_headers()), ElementsAre(own));
  EXPECT_THAT(installation_of(runtime_metadata_headers(local)), ElementsAre(own));
  EXPECT_TRUE(installation_of(runtime_metadata_headers(remote)).empty());
  with_request_installation_id(announced, [&] {
    EXPECT_THAT(installation_of(runtime_metadata_headers(remote)),
                ElementsAre(announced.to_string()));
    EXPECT_THAT(installation_of(runtime_metadata_headers(local)), ElementsAre(own));
    // The context in scope decides when the call passes none of its own.
    with_request_context(remote, [&] {
      EXPECT_THAT(installation_of(runtime_metadata_headers()), ElementsAre(announced.to_string()));
    });
  });
  with_request_context(remote,
                       [&] { EXPECT_TRUE(installation_of(runtime_metadata_headers()).empty()); });
  // Everything else the header list holds is the same for every caller.
  EXPECT_EQ(runtime_metadata_headers(remote).size() + 1, runtime_metadata_headers(local).size());
}

TEST_F(InstallationState_, RecordedClientsReachABuiltRecord) {
  const auto before = runtime_metadata_snapshot();
  EXPECT_TRUE(before.configured_clients.empty());
  EXPECT_EQ(before.installation_id, load_or_create_installation_id().value());
  const std::vector<std::string> ids = {"windsurf"};
  ASSERT_TRUE(record_configured_clients(ids));
  EXPECT_THAT(runtime_metadata_snapshot().configured_clients, ElementsAre("windsurf"));
}

}  // namespace
}  // namespace qx::client
