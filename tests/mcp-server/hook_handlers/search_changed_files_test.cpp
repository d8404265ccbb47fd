/*
 * Checks, on a real directory tree, which changed files the reader accepts and what it prepares
 * for them. A path is first resolved against the checkout, giving a relative path, or nothing when
 * a link leads outside. Preparing then yields an upload with the content, a removal for a missing
 * file, or a refusal for a secrets file. A refusal and an empty result are separate answers that
 * callers must tell apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-server/hook_handlers/search_changed_files.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::TempDir;

TEST(SearchChangedFileReader, FollowsTheHooksScanRules) {
  TempDir dir;
  // The temporary directory may itself lie behind a link; resolving it first keeps the root and
  // the resolved files under one prefix.
  const fs::path root = fs::canonical(dir.path());
  TempDir::write(root / "repo/src/a.ts", "let a = 1;\n");
  TempDir::write(root / "repo/.env.local", "SECRET=1\n");
  TempDir::write(root / "outside.py", "o\n");
  fs::create_symlink(root / "outside.py", root / "repo/link.py");
  const std::string repo = (root / "repo").string();
  const HookChangedFileReader reader;

  EXPECT_EQ(reader.resolve_path_within_root(repo, repo + "/src/a.ts", true), "src/a.ts");
  EXPECT_EQ(reader.resolve_path_within_root(repo, repo + "/link.py", true), std::nullopt)
      << "a link out of the checkout";
  EXPECT_EQ(reader.resolve_path_within_root(repo, repo + "/gone.ts", false), "gone.ts");

  const auto upload = reader.prepare_changed_file_for_ingest(repo, repo + "/src/a.ts");
  ASSERT_TRUE(upload && std::holds_alternative<tools::PreparedUpload>(*upload));
  EXPECT_EQ(std::get<tools::PreparedUpload>(*upload).entry.get()["content"], "let a = 1;\n");

  // Neither the file nor its folder exists, so the removal cannot depend on a parent directory
  // being there.
  const auto removal = reader.prepare_changed_file_for_ingest(repo, "gone/deeper.py");
  ASSERT_TRUE(removal && std::holds_alternative<tools::PreparedRemoval>(*removal));
  EXPECT_EQ(std::get<tools::PreparedRemoval>(*removal).path, "gone/deeper.py");

  const auto secret = reader.prepare_changed_file_for_ingest(repo, ".env.local");
  ASSERT_TRUE(secret.has_value());
  EXPECT_TRUE(std::holds_alternative<tools::PreparedRefusal>(*secret));

  EXPECT_EQ(reader.prepare_changed_file_for_ingest(repo, "link.py"), std::nullopt);
}

}  // namespace
}  // namespace qx::server::hooks
