// Name-only classification of checkout files, case by case.
#include "mcp-client/ingest/file_classification.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp-types/files/upload_policy.hpp"

namespace qx::client {
namespace {

// Each name is judged three times: with media left out, with media let in, and by the secret rule
// alone. The rows show how the rules nest: a name that is secret is also excluded under both
// flags, while yarn.lock and tool.exe are excluded without being secret.
TEST(FileClassification, ExcludedNames) {
  struct Case {
    const char* name;
    bool excluded;
    // Expected result when the second argument is true. It differs from the field above only for
    // media and document names such as logo.PNG, diagram.svg and deck.pptx.
    bool excluded_with_media;
    bool secret;  // the part of the rule that also bars an upload of a named file
  };
  const Case cases[] = {
      {"Credentials.JSON", true, true, true},
      {".ENV", true, true, true},
      {"ID_RSA", true, true, true},
      {"serviceAccountKey.json", true, true, true},
      {".mcp.json", true, true, true},
      {"opencode.json", true, true, true},
      {".env.example", false, false, false},
      {".ENV.Example", false, false, false},
      {".env.local", true, true, true},
      {".env.production", true, true, true},
      {".env.prod.local", true, true, true},
      {".env.", true, true, true},
      {".env.dist", false, false, false},
      {".envrc", true, true, true},
      {".ENVRC", true, true, true},
      {".envrc.sample", false, false, false},
      {"kubeconfig", true, true, true},
      {"KubeConfig", true, true, true},
      {"kubeconfig.md", false, false, false},
      {"terraform.tfstate", true, true, true},
      {"Terraform.TFSTATE.backup", true, true, true},
      // Only below its folder is any state file a secret (by its path).
      {"prod.tfstate", false, false, false},
      {"yarn.lock", true, true, false},
      {"poetry.lock", true, true, false},
      {"bun.lockb", true, true, false},
      {"package-lock.json", false, false, false},
      {"libfoo.so", true, true, false},
      {"app.dylib", true, true, false},
      {"tool.exe", true, true, false},
      {"cert.PEM", true, true, true},
      {"store.jks", true, true, true},
      {"libfoo.so.1", false, false, false},
      {".gz", true, true, false},
      {"logo.PNG", true, false, false},
      {"diagram.svg", true, false, false},
      {"deck.pptx", true, false, false},
      {"Secrets.YAML", true, true, true},
      {"service-account-ci.json", true, true, true},
      {".bash_history", true, true, true},
      {"history.md", false, false, false},
      {"main.rs", false, false, false},
      {"", false, false, false},
      // Full lower-casing: the Kelvin sign becomes "k".
      {"server.\u212Aey", true, true, true},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the streamed name tells which row
    // failed.
    EXPECT_EQ(is_excluded_file_name(c.name, false), c.excluded) << c.name;
    EXPECT_EQ(is_excluded_file_name(c.name, true), c.excluded_with_media) << c.name;
    EXPECT_EQ(types::is_secret_file_name(c.name), c.secret) << c.name;
  }
  // By the folder a name lies below.
  EXPECT_TRUE(is_excluded_file_path(".terraform/prod.tfstate", false));
  // The folder matches in any case and at any depth above the file. Other.TFSTATE is no secret by
  // its name alone, just as prod.tfstate is none in the table.
  EXPECT_TRUE(is_excluded_file_path("infra/.Terraform/modules/x/Other.TFSTATE", true));
  // No .terraform folder is needed here, because this name is secret by itself.
  EXPECT_TRUE(is_excluded_file_path("infra/terraform.tfstate", true));
  EXPECT_FALSE(is_excluded_file_path("infra/prod.tfstate", true));
  // Lying below .terraform is not enough; the file must be a state file too.
  EXPECT_FALSE(is_excluded_file_path(".terraform/modules.json", true));
  // The order of the components matters: the state name is a folder here and .terraform comes
  // last, so no state file lies below .terraform.
  EXPECT_FALSE(is_excluded_file_path("x.tfstate/.terraform", true));
  EXPECT_TRUE(has_media_extension("Photo.JPEG"));
  // A leading dot starts an extension here, unlike in std::filesystem, where the path .png has
  // none.
  EXPECT_TRUE(has_media_extension(".png"));
  EXPECT_FALSE(has_media_extension("png"));
  // Only the last extension counts, so a media extension in the middle does not.
  EXPECT_FALSE(has_media_extension("a.png.txt"));
}

// Two kinds of matching are pinned down: node_modules must match in its exact case, while .git,
// .config and the credential folders match in any case.
TEST(FileClassification, SkippedEntryNames) {
  struct Case {
    const char* name;
    bool skipped;
  };
  // Some names also match when a dot and anything, even nothing, follows: node_modules.bak and
  // node_modules. are skipped, but node_modules_ and .nextrc are not. A plain prefix test would
  // wrongly skip those two.
  const Case cases[] = {
      {"node_modules", true},
      {".git", true},
      {".hg", true},
      {"out", true},
      {".DS_Store", true},
      {".quorvelantrix", true},
      {".claude-worktrees", true},
      {".blackbox-editor", true},
      {".playwright-mcp", true},
      {"Build", false},
      {"Node_Modules", false},
      // The credential folders in any case.
      {".ssh", true},
      {".gnupg", true},
      {".kube", true},
      {".SSH", true},
      {".Aws", true},
      {".DOCKER", true},
      {"ssh", false},
      // And .config, in any case, as no named file is read below it.
      {".config", true},
      {".Config", true},
      {"config", false},
      // Git's own folder in any case; the names beside it are a checkout's.
      {".git", true},
      {".GIT", true},
      {".Git", true},
      {".gIt", true},
      {".gitignore", false},
      {".github", false},
      {"git", false},
      {"node_modules.bak", true},
      {"node_modules.", true},
      {"node_modules_", false},
      {".venv.old", true},
      {".next", true},
      {".next.cache", true},
      {".nextrc", false},
      {".nuxt.", true},
      {"src", false},
      {"ou", false},
      {"", false},
      {"dist2", false},
      {"xdist", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skipped_entry_name(c.name), c.skipped) << c.name;
}

TEST(FileClassification, LanguageByExtension) {
  struct Case {
    const char* path;
    // No value means that the path has no usable extension; an empty string means that it has one
    // of zero length, as in "notes.".
    std::optional<std::string> language;
  };
  // Known extensions match in any case (View.TSX), while an unknown one comes back as written
  // (x.Lua gives Lua). A trailing slash or "/." is dropped before the file name is taken, a dot in
  // a folder name does not count, and an extension that is not UTF-8 gives no value.
  const Case cases[] = {
      {"src/View.TSX", "typescriptreact"},
      {"x.h", "cpp"},
      {"a/b.hpp", "cpp"},
      {"notes.", ""},
      {".gitignore", std::nullopt},
      {"Dockerfile", std::nullopt},
      {"Makefile.am", "am"},
      {"App.vue", "vue"},
      {"x.Lua", "Lua"},
      {"archive.tar.gz", "gz"},
      {"lib/mod.rs", "rust"},
      {"script.BASH", "shell"},
      {"conf.yml", "yaml"},
      {"src/main.go/", "go"},
      {"src/main.py/.", "python"},
      {"src/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a.\xff", std::nullopt},
      {"dir.d/README", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

TEST(FileClassification, MediaContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  };
  // An extension without a type of its own falls back to application/octet-stream, even for images
  // and sound such as scan.tiff and a.flac. A name that is only an extension, .png, still gets its
  // type.
  const Case cases[] = {
      {"PHOTO.JPEG", "image/jpeg"},
      {"a.jpg", "image/jpeg"},
      {"icon.ico", "image/x-icon"},
      {"v.svg", "image/svg+xml"},
      {"clip.MOV", "video/quicktime"},
      {"song.m4a", "audio/mp4"},
      {"doc.pdf", "application/pdf"},
      {"old.doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"sheet.xls", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"scan.tiff", "application/octet-stream"},
      {"a.flac", "application/octet-stream"},
      {"a.b", "application/octet-stream"},
      {".png", "image/png"},
      {"readme.md", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_content_type(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace qx::client
