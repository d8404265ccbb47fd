// The Copilot workflow skill: its self-digest, telling ours from a user's
// skill of the same name, and writing and removing it.
#include <gtest/gtest.h>

#include "mcp-server/setup/rules/copilot_skill.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using RulesCopilotSkill = RulesFiles;

// Checks that the skill is recognised by a digest of its own text and that installing and removing
// obey that answer. The sha256 is taken while its 64 digits are zeros, then written over them, so
// a later change to the words breaks the match. Installing overwrites a recognised skill and
// refuses any other; removing deletes a recognised one, leaves a user's in place, and also looks
// at the recovery backup.
constexpr std::string_view kDigestPrefix = "<!-- Quorvelantrix managed Copilot skill v2 sha256: ";

// Expects text with bare line feeds; a carriage return already there would be doubled.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A skill as another version of ours would write it: other words, the
// same digest scheme.
std::string earlier_version_skill() {
  std::string text = render_copilot_skill();
  const std::size_t at = text.find(kDigestPrefix) + kDigestPrefix.size();
  // The order matters: zero the digits, change the words, hash, then fill the digest in. The
  // offset stays right only because the new paragraph lands after the digest line.
  text.replace(at, 64, std::string(64, '0'));
  text.insert(text.find("## Purpose"), "An older paragraph.\n\n");
  text.replace(at, 64, types::sha256_hex(text));
  return text;
}

TEST(RulesCopilotSkillText, EndsOnceAndCarriesTheHandoffsLast) {
  const std::string& skill = render_copilot_skill();
  EXPECT_TRUE(skill.starts_with("---\nname: quorvelantrix-workflow\ndescription: \"Manage "));
  EXPECT_TRUE(skill.ends_with("\n"));
  EXPECT_FALSE(skill.ends_with("\n\n"));
  EXPECT_LT(skill.find("## Search-First Workflow"), skill.find("## Canonical Agent Handoffs"));
  EXPECT_TRUE(
      skill.ends_with(std::string(types::trim_white_space(canonical_handoffs_section())) + "\n"));
  // A run of 64 zeros would mean that the real digest was never filled in.
  EXPECT_EQ(skill.find(std::string(64, '0')), std::string::npos);
}

TEST(RulesCopilotSkillText, RecognisesOnlyItsOwnDigest) {
  const std::string& skill = render_copilot_skill();
  const std::size_t digest_at = skill.find(kDigestPrefix) + kDigestPrefix.size();
  std::string upper = skill;
  for (std::size_t i = digest_at; i < digest_at + 64; ++i) {
    // Only the 64 digits are raised, as the prefix has to match exactly. The cast keeps a negative
    // char away from toupper, where it would be undefined.
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  std::string edited = skill;
  edited.insert(edited.find("## Purpose"), "My own line.\n");
  // 121 characters are the prefix of 52, the digest of 64, the 4 of " -->" and the one character
  // after it.
  std::string twice = skill + skill.substr(skill.find(kDigestPrefix), 121) + "\n";
  std::string trailing = skill;
  // Stepping 4 past the start of " -->" puts the extra word on the digest line itself, behind the
  // comment.
  trailing.insert(skill.find(" -->", digest_at) + 4, " extra");

  struct Case {
    const char* what;
    std::string text;
    bool managed;
  };
  // The CRLF copy carries the same digest as the original, so line ends have to be evened out
  // before hashing.
  const Case cases[] = {
      {"as written", skill, true},
      {"saved with CRLF", crlf(skill), true},
      {"upper-case digest", upper, true},
      {"an earlier version", earlier_version_skill(), true},
      {"edited by hand", edited, false},
      {"two digest lines", twice, false},
      {"text after the digest line", trailing, false},
      {"a user's skill", "---\nname: quorvelantrix-workflow\n---\n# Mine\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_managed_copilot_skill(c.text), c.managed) << c.what;
}

TEST_F(RulesCopilotSkill, InstallReplacesOursAndRefusesTheUsers) {
  const fs::path path = copilot_skill_path(project_);
  write(path, earlier_version_skill());
  ASSERT_TRUE(install_copilot_skill(project_));
  EXPECT_EQ(read(path), render_copilot_skill());

  // Our own skill, but reached through a link out of the project.
  const fs::path outside = home_ / "SKILL.md";
  // The linked text is one that would be replaced in the project, so the refusal can only come
  // from where the link leads.
  write(outside, earlier_version_skill());
  fs::remove(path);
  fs::create_symlink(outside, path);
  auto linked = install_copilot_skill(project_);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("resolves outside"), std::string::npos) << linked.error();
  EXPECT_EQ(read(outside), earlier_version_skill());
  // Removes the link, not its target; otherwise the next write would go through it into the home
  // folder.
  fs::remove(path);

  write(path, "# my skill\n");
  auto refused = install_copilot_skill(project_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to overwrite user-owned Copilot skill " + path.string());
  EXPECT_EQ(read(path), "# my skill\n");
}

TEST_F(RulesCopilotSkill, RemovalDeletesOursAndKeepsAForeignBackupsPair) {
  const fs::path path = copilot_skill_path(project_);
  ASSERT_TRUE(install_copilot_skill(project_));
  auto removed = remove_copilot_skill(project_);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(path));

  write(path, render_copilot_skill());
  // With a backup that is not ours, removal stops before touching either file, so the pair stays
  // together.
  write(path.string() + ".quorvelantrix.bak", "# the user's skill\n");
  auto refused = remove_copilot_skill(project_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Refusing to remove " + path.string() + " because recovery backup " + path.string() +
                ".quorvelantrix.bak is not a recognized Quorvelantrix-owned skill");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path.string() + ".quorvelantrix.bak"));

  write(path, "# the user's own\n");
  fs::remove(path.string() + ".quorvelantrix.bak");
  auto kept = remove_copilot_skill(project_);
  // A user's skill is no error here, unlike on install: the call succeeds and reports that nothing
  // was removed.
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(read(path), "# the user's own\n");
}

}  // namespace
}  // namespace qx::server::setup
