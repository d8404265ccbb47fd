// The machine-id file, the per-process memory of both identities, and the
// ingest claim set.
#include "mcp-client/readiness/machine_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "mcp-client/bridge_home.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::testing {
namespace {

class MachineIdentityTest : public BridgeHome {
 protected:
  std::filesystem::path id_file() const { return home / ".quorvelantrix" / "machine-id"; }
};

TEST_F(MachineIdentityTest, FileContents) {
  const std::string lower = "5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e";
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"canonical", lower, lower},
      {"upper case, padded", "\t 5A5A5A5A-1B1B-4C2C-8D3D-4E4E4E4E4E4E \n", lower},
      {"simple form", "5a5a5a5a1b1b4c2c8d3d4e4e4e4e4e4e", lower},
      {"white space only", "  \n", std::nullopt},
      {"not a UUID", "machine", std::nullopt},
      {"not UTF-8", std::string("\xff\xfe", 2), std::nullopt},
      {"128 bytes of padding", lower + std::string(92, ' '), lower},
      {"129 bytes", lower + std::string(93, ' '), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(id_file(), k.content);
    EXPECT_EQ(client::load_machine_id_file(id_file()), k.want);
    EXPECT_EQ(read_file(id_file()), k.content);  // never rewritten
  }
}

TEST_F(MachineIdentityTest, EmptyOrMissingFilesReceiveOneNewIdentity) {
  std::filesystem::create_directories(id_file().parent_path());
  auto made = client::load_machine_id_file(id_file());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(read_file(id_file()), *made);  // 36 characters, no line break
  ASSERT_TRUE(types::Uuid::parse(*made).ok());
  EXPECT_EQ(types::Uuid::parse(*made)->to_string(), *made);
  struct stat st {};
  ASSERT_EQ(::stat(id_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(client::load_machine_id_file(id_file()), made);

  write_file(id_file(), "");
  auto again = client::load_machine_id_file(id_file());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again, made);
  EXPECT_EQ(read_file(id_file()), *again);
}

TEST_F(MachineIdentityTest, LinksAndFoldersAreRefused) {
  const auto target = home / "elsewhere";
  write_file(target, "5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
  std::filesystem::create_directories(id_file().parent_path());
  std::filesystem::create_symlink(target, id_file());
  EXPECT_EQ(client::load_machine_id_file(id_file()), std::nullopt);
  std::filesystem::remove(id_file());
  std::filesystem::create_directory(id_file());
  EXPECT_EQ(client::load_machine_id_file(id_file()), std::nullopt);
}

TEST_F(MachineIdentityTest, ReadOncePerProcessAndSharedByConcurrentFirstCallers) {
  std::vector<std::optional<std::string>> seen(8);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = client::current_machine_id(); });
    }
    for (auto& t : threads) t.join();
  }
  ASSERT_TRUE(seen[0].has_value());
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(read_file(id_file()), *seen[0]);  // the folder was created for it

  write_file(id_file(), "6b6b6b6b-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
  EXPECT_EQ(client::current_machine_id(), seen[0]);
  client::reset_local_identities_for_tests();
  EXPECT_EQ(client::current_machine_id(), "6b6b6b6b-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
}

TEST_F(MachineIdentityTest, InstallationIdentitySources) {
  EXPECT_EQ(client::resolve_installation_id(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home / ".quorvelantrix" / "installation.json"));

  set_env("QUORVELANTRIX_INSTALLATION_ID", "  7C7C7C7C-1B1B-4C2C-8D3D-4E4E4E4E4E4E ");
  EXPECT_EQ(client::resolve_installation_id()->to_string(), "7c7c7c7c-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
  // Once found, the identity stays for the process.
  set_env("QUORVELANTRIX_INSTALLATION_ID", "8d8d8d8d-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
  EXPECT_EQ(client::resolve_installation_id()->to_string(), "7c7c7c7c-1b1b-4c2c-8d3d-4e4e4e4e4e4e");

  client::reset_local_identities_for_tests();
  set_env("QUORVELANTRIX_INSTALLATION_ID", "not-a-uuid");
  auto stored = client::load_or_create_installation_id();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(client::resolve_installation_id(), *stored);
}

TEST(IngestClaims, OneClaimPerProjectUntilDropped) {
  const auto a = types::Uuid::new_v4();
  const auto b = types::Uuid::new_v4();
  {
    auto first = client::claim_project_ingest(a);
    ASSERT_TRUE(first.ok());
    auto other = client::claim_project_ingest(b);
    EXPECT_TRUE(other.ok());
    auto second = client::claim_project_ingest(a);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(types::to_string(second.error()),
              "Validation error: ingest already in progress for project " + a.to_string() +
                  "; concurrent refresh was coalesced");
    // A moved claim still holds the project, and only once.
    client::IngestClaim moved = std::move(first).value();
    EXPECT_FALSE(client::claim_project_ingest(a).ok());
  }
  EXPECT_TRUE(client::claim_project_ingest(a).ok());
  EXPECT_TRUE(client::claim_project_ingest(b).ok());
}

TEST(IngestClaims, ConcurrentClaimsGrantOne) {
  const auto p = types::Uuid::new_v4();
  std::atomic<int> granted{0};
  std::vector<std::optional<client::IngestClaim>> kept(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = client::claim_project_ingest(p);
      if (r.ok()) {
        ++granted;
        kept[i].emplace(std::move(r).value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
}

}  // namespace
}  // namespace qx::testing
