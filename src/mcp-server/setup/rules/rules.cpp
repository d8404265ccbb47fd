/*
 * Collects the managed rules texts, hashes them with their lengths, and offers the result as the
 * process's current rules hash. Priming registers a callback instead of computing, so the texts
 * are not composed until the hash is needed. The callback and direct callers share one static
 * value.
 */
#include "mcp-server/setup/rules/rules.hpp"

#include <cstdint>
#include <cstdio>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/rules/copilot_skill.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::setup {

namespace {

void append_u64_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Workspace and project names are left out, so the fingerprint does not vary with the project
// being set up. Nothing called from here may call rules_bundle_hash, because entering a static's
// initialiser again while it runs is undefined behaviour.
std::vector<std::pair<std::string, std::string>> rules_bundle_pairs() {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"fingerprint-contract", "quorvelantrix-rules-bundle-v1"},
      {"teaching-contract", std::string(types::TEACHING_VERSION)},
  };
  for (Editor editor : all_editors()) {
    const std::string id(editor_id(editor));
    // Aider's global file gets a list of files to read, so that fragment is hashed in place of a
    // composed text.
    pairs.emplace_back(id + ":global", editor == Editor::Aider
                                           ? aider_read_list_fragment(kSharedUserRulesReadPath)
                                           : compose_rules_text(editor, std::nullopt, std::nullopt,
                                                                editor_rules_variant(editor)));
    pairs.emplace_back(id + ":project", compose_project_rules_text(editor, std::nullopt,
                                                                   std::nullopt, std::nullopt));
  }
  pairs.emplace_back("shared-project-rules",
                     compose_shared_rules_text(std::nullopt, std::nullopt, std::nullopt));
  pairs.emplace_back("cursor-frontmatter", std::string(kCursorFrontMatter));
  pairs.emplace_back("copilot-skill", render_copilot_skill());
  return pairs;
}

std::string fingerprint_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string bytes;
  for (const auto& [key, value] : pairs) {
    // Eight bytes, low byte first: a key of 300 characters is framed as 44, 1 and six zero bytes.
    append_u64_le(bytes, key.size());
    bytes += key;
    append_u64_le(bytes, value.size());
    bytes += value;
  }
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(hex, 16);
}

const std::string& rules_bundle_hash() {
  static const std::string hash = fingerprint_pairs(rules_bundle_pairs());
  return hash;
}

void prime_rules_bundle_fingerprint() {
  types::set_current_rules_hash_source([] { return rules_bundle_hash(); });
}

}  // namespace qx::server::setup
