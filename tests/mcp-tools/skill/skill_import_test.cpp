// The import: the file it reads (a regular file of at most 2 MiB, valid
// UTF-8, read without blocking, neither a pseudo-file nor a secret), what
// it refuses with which text, the HTTP role that reads no local file, and
// the body it sends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/skill/transfer.hpp"
#include "mcp-tools/skill/skill_fixture.hpp"
#include "support/key_material.hpp"
#include "support/returns_in_time.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SkillImportTest : public SkillFixture {
 protected:
  qx::testing::TempFolder folder{"qx-skill-import"};
  fs::path at(const char* name) const { return folder.path() / name; }
};

TEST_F(SkillImportTest, AFileIsReadAndContentIgnored) {
  bind_session(kSkillWs, std::nullopt, folder.path().string());
  const fs::path file = at("CLAUDE.md");
  qx::testing::write_file(file, "# Rules\n- deploy carefully\n");
  skills->set_import_reply({{"imported", 2}});
  const auto done = call({{"action", "import"},
                          {"file_path", file.string()},
                          {"content", "ignored"},
                          {"format", "claude_md"},
                          {"source_tool", nullptr}});
  ASSERT_TRUE(done) << skill_refusal_text(done);
  EXPECT_EQ(skill_text(*done), "Import complete: 2 imported, 0 skipped (duplicates).");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method + " " + sent()[0].target, "POST /api/v1/skills/import");
  EXPECT_EQ(sent_body(0), (json{{"content", "# Rules\n- deploy carefully\n"},
                                {"format", "claude_md"},
                                {"source_file", file.string()},
                                {"workspace_id", kSkillWs}}));
}

TEST_F(SkillImportTest, ContentIsSentAsGiven) {
  default_ws = kSkillDefaultWs;
  skills->set_import_reply({{"imported", -3}, {"skipped", 4}});
  const auto done = call({{"action", "import"}, {"content", ""}, {"source_file", "x.md"},
                          {"scope", "team"}, {"workspace_id", "bad"}});
  ASSERT_TRUE(done) << skill_refusal_text(done);
  EXPECT_EQ(skill_text(*done), "Import complete: 0 imported, 4 skipped (duplicates).");
  EXPECT_EQ(sent_body(0), (json{{"content", ""}, {"source_file", "x.md"}, {"scope", "team"},
                                {"workspace_id", kSkillDefaultWs}}));
}

TEST_F(SkillImportTest, FilesThatAreRefused) {
  bind_session(std::nullopt, std::nullopt, folder.path().string());
  const fs::path fifo = at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero_link = at("zero.md");
  fs::create_symlink("/dev/zero", zero_link);
  const fs::path at_limit = at("at-limit.md");
  const fs::path past_limit = at("past-limit.md");
  qx::testing::write_file(at_limit, std::string(SKILL_IMPORT_FILE_LIMIT, 'a'));
  qx::testing::write_file(past_limit, std::string(SKILL_IMPORT_FILE_LIMIT + 1, 'a'));
  const fs::path latin1 = at("latin1.md");
  qx::testing::write_file(latin1, "caf\xe9");
  const fs::path missing = at("missing.md");
  const fs::path env = at(".env");
  qx::testing::write_file(env, "API_KEY=1\n");
  const fs::path environ_link = at("environ.md");
  fs::create_symlink("/proc/self/environ", environ_link);
  const fs::path env_link = at("skills.md");
  fs::create_symlink(env, env_link);

  struct Case {
    fs::path path;
    std::string text;
  };
  const auto refusing = [](const fs::path& p, const std::string& why) {
    return "Failed to read file: refusing '" + p.string() + "' because " + why;
  };
  const std::string pseudo =
      "it is on the proc pseudo-filesystem, live system state rather than a stored file";
  const std::string secret =
      " marks it as a secret: environment files, keys, credentials and what lies in credential "
      "folders are never uploaded";
  const std::vector<Case> cases = {
      {fifo, refusing(fifo, "it is not a regular file")},
      {zero_link, refusing(zero_link, "it is not a regular file")},
      {folder.path(), refusing(folder.path(), "it is not a regular file")},
      {past_limit, refusing(past_limit, "it is 2097153 bytes, over the 2097152-byte import limit")},
      {missing, "Failed to read file: No such file or directory"},
      {latin1, "Failed to read file: stream did not contain valid UTF-8"},
      // What the service would be handed: the server's own environment or
      // command line, a secret, or a link to either.
      {"/proc/self/environ", refusing("/proc/self/environ", pseudo)},
      {"/proc/self/cmdline", refusing("/proc/self/cmdline", pseudo)},
      {environ_link, refusing(environ_link, pseudo)},
      {env, refusing(env, "'.env'" + secret)},
      {env_link, refusing(env_link, "'.env'" + secret)},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(qx::testing::returns_in_time(
        [&] { text = skill_refusal_text(call({{"action", "import"}, {"file_path", c.path.string()}})); },
        std::chrono::seconds(5)))
        << c.path;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(sent().empty());

  const auto read =
      read_skill_import_file(at_limit.string(), std::nullopt, {.project_root = folder.path()});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), SKILL_IMPORT_FILE_LIMIT);
}

// Each text of the import is judged as it is put in the body, which the
// client then sends as made: a key leaves in none of them, on the file's
// road (the file judged as it was read, the names beside it as texts) and
// on the content's, the key as given or escaped twice as a JSON string in
// a JSON string, and every other member goes as it was.
TEST_F(SkillImportTest, AKeyInAnyOfTheImportsTextsLeavesMarked) {
  bind_session(kSkillWs, std::nullopt, folder.path().string());
  const fs::path file = at("CLAUDE.md");
  qx::testing::write_file(file, "# Rules\n");
  skills->set_import_reply({{"imported", 1}});
  const std::string key = qx::testing::openssh_private_key();
  const std::string body_line = key.substr(key.find('\n') + 1, 40);
  const std::string escaped_twice = qx::testing::json_quoted(qx::testing::json_quoted(key));
  struct Case {
    const char* name;
    json args;
    const char* keyed;   // the member that held the key
    const char* intact;  // a member that held none and goes as given
    std::string intact_text;
  };
  const std::vector<Case> cases = {
      {"content", {{"content", "before\n" + key + "after"}, {"format", "md"}}, "content", "format",
       "md"},
      {"content escaped twice", {{"content", "{\"doc\": " + escaped_twice + "}"}, {"format", "md"}},
       "content", "format", "md"},
      {"format beside content", {{"content", "# Rules"}, {"format", key}}, "format", "content",
       "# Rules"},
      {"source tool beside a file",
       {{"file_path", file.string()}, {"source_tool", "tool " + key}},
       "source_tool", "content", "# Rules\n"},
      {"source file beside a file",
       {{"file_path", file.string()}, {"source_file", key}},
       "source_file", "content", "# Rules\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    json args = c.args;
    args["action"] = "import";
    const auto done = call(args);
    ASSERT_TRUE(done) << c.name << ": " << skill_refusal_text(done);
    ASSERT_EQ(sent().size(), i + 1) << c.name;
    const std::string raw = sent()[i].body;
    EXPECT_EQ(raw.find(body_line), std::string::npos) << c.name << ": " << raw;
    EXPECT_EQ(raw.find("BEGIN OPENSSH"), std::string::npos) << c.name;
    const json body = sent_body(i);
    EXPECT_NE(body.at(c.keyed).get<std::string>().find("[private key removed"), std::string::npos)
        << c.name << ": " << raw;
    EXPECT_EQ(body.at(c.intact), c.intact_text) << c.name;
  }
}

TEST_F(SkillImportTest, TheHttpRoleReadsNoLocalFile) {
  gateway_mode = true;
  const fs::path fifo = at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(skill_refusal_text(call({{"action", "import"}, {"file_path", fifo.string()}})),
            "Failed to read file: refusing '" + fifo.string() +
                "' because local files are not read for a caller of the HTTP gateway; pass content "
                "instead");
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(call({{"action", "import"}, {"content", "x"}}));
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace qx::tools::testing
