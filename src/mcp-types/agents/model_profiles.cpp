/*
 * Resolves a free-form model or source name to one row of a fixed profile table. Names are first
 * reduced to a canonical key by canonicalize_model_id, and the same function makes the keys of the
 * index, so both sides of a lookup always agree on spelling. The index holds the canonical form of
 * each model id and alias and points into the static table. It is built on the first lookup that
 * needs it and only read after that. Matching is exact on the key: there is no prefix or nearest
 * match, so a new spelling needs its own alias row unless canonicalisation already covers it.
 */
#include "mcp-types/agents/model_profiles.hpp"

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// clang-format off
constexpr ModelProfile kProfiles[] = {
    {"5.6", "gpt-5.6-sol-none", "GPT-5.6 Sol (none)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-sol-low", "GPT-5.6 Sol (low)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-sol-medium", "GPT-5.6 Sol (medium)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-sol-high", "GPT-5.6 Sol (high)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-sol-xhigh", "GPT-5.6 Sol (xhigh)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-sol-max", "GPT-5.6 Sol (max)", "gpt-5.6-sol", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-none", "GPT-5.6 Terra (none)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-low", "GPT-5.6 Terra (low)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-medium", "GPT-5.6 Terra (medium)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-high", "GPT-5.6 Terra (high)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-xhigh", "GPT-5.6 Terra (xhigh)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-terra-max", "GPT-5.6 Terra (max)", "gpt-5.6-terra", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-none", "GPT-5.6 Luna (none)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-low", "GPT-5.6 Luna (low)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-medium", "GPT-5.6 Luna (medium)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-high", "GPT-5.6 Luna (high)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-xhigh", "GPT-5.6 Luna (xhigh)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.6", "gpt-5.6-luna-max", "GPT-5.6 Luna (max)", "gpt-5.6-luna", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5", "claude-fable-5-thinking-low", "Claude Fable 5 (low)", "claude-fable-5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"5", "claude-fable-5-thinking-medium", "Claude Fable 5 (medium)", "claude-fable-5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"5", "claude-fable-5-thinking-high", "Claude Fable 5 (high)", "claude-fable-5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"5", "claude-fable-5-thinking-xhigh", "Claude Fable 5 (xhigh)", "claude-fable-5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"5", "claude-fable-5-thinking-max", "Claude Fable 5 (max)", "claude-fable-5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.7", "claude-opus-4.7-thinking-low", "Claude Opus 4.7 Thinking (low)", "claude-opus-4.7", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.7", "claude-opus-4.7-thinking-medium", "Claude Opus 4.7 Thinking (medium)", "claude-opus-4.7", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.7", "claude-opus-4.7-thinking-high", "Claude Opus 4.7 Thinking (high)", "claude-opus-4.7", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.8", "claude-opus-4.8-thinking-low", "Claude Opus 4.8 Thinking (low)", "claude-opus-4.8", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.8", "claude-opus-4.8-thinking-medium", "Claude Opus 4.8 Thinking (medium)", "claude-opus-4.8", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.8", "claude-opus-4.8-thinking-high", "Claude Opus 4.8 Thinking (high)", "claude-opus-4.8", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.8", "claude-opus-4.8-thinking-xhigh", "Claude Opus 4.8 Thinking (xhigh)", "claude-opus-4.8", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.8", "claude-opus-4.8-thinking-max", "Claude Opus 4.8 Thinking (max)", "claude-opus-4.8", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.5", "claude-opus-4.5", "Claude Opus 4.5", "claude-opus-4.5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.5", "claude-sonnet-4.5", "Claude Sonnet 4.5", "claude-sonnet-4.5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"4.5", "claude-haiku-4.5", "Claude Haiku 4.5", "claude-haiku-4.5", ModelVendor::Anthropic, ModelProfileKind::Model},
    {"5", "gpt-5", "GPT-5", "gpt-5", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5", "gpt-5-codex-medium", "GPT-5 Codex (medium)", "gpt-5-codex", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5", "gpt-5-codex-high", "GPT-5 Codex (high)", "gpt-5-codex", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.4", "gpt-5.4-medium", "GPT-5.4 (medium)", "gpt-5.4", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"5.4", "gpt-5.4-high", "GPT-5.4 (high)", "gpt-5.4", ModelVendor::OpenAI, ModelProfileKind::Model},
    {"2.5", "gemini-2.5-pro", "Gemini 2.5 Pro", "gemini-2.5", ModelVendor::Google, ModelProfileKind::Model},
    {"2.5", "gemini-2.5-flash", "Gemini 2.5 Flash", "gemini-2.5", ModelVendor::Google, ModelProfileKind::Model},
    {"4", "grok-4", "Grok 4", "grok-4", ModelVendor::XAI, ModelProfileKind::Model},
    {"4", "grok-4-fast", "Grok 4 Fast", "grok-4", ModelVendor::XAI, ModelProfileKind::Model},
    {"2.5", "kimi-k2.5", "Kimi K2.5", "kimi-k2", ModelVendor::Moonshot, ModelProfileKind::ModelVariant},
    {"2", "composer-2-fast", "Composer 2 Fast", "composer-2", ModelVendor::Quorvelantrix, ModelProfileKind::Model},
    {"2", "composer-2", "Composer 2", "composer-2", ModelVendor::Quorvelantrix, ModelProfileKind::Model},
    {"", "brackenfold", "Brackenfold", "brackenfold", ModelVendor::Quorvelantrix, ModelProfileKind::ModelVariant},
    {"", "claude", "Claude Code (editor)", "source", ModelVendor::Anthropic, ModelProfileKind::Source},
    {"", "cursor", "Cursor (editor)", "source", ModelVendor::Other, ModelProfileKind::Source},
    {"", "codex", "Codex (CLI)", "source", ModelVendor::OpenAI, ModelProfileKind::Source},
    {"", "codex-cli", "Codex CLI", "source", ModelVendor::OpenAI, ModelProfileKind::Source},
    {"", "quorvelantrix", "Quorvelantrix (CLI)", "source", ModelVendor::Quorvelantrix, ModelProfileKind::Source},
    {"", "brackenfold-cli", "Brackenfold CLI", "source", ModelVendor::Quorvelantrix, ModelProfileKind::Source},
    {"", "mcp", "MCP runtime", "source", ModelVendor::Quorvelantrix, ModelProfileKind::Source},
    {"", "hook", "MCP hook", "source", ModelVendor::Quorvelantrix, ModelProfileKind::Source},
    {"", "benchmark", "Benchmark suite", "source", ModelVendor::Other, ModelProfileKind::Source},
    {"", "kilo", "Kilo (editor)", "source", ModelVendor::Other, ModelProfileKind::Source},
    {"", "cline", "Cline (editor)", "source", ModelVendor::Other, ModelProfileKind::Source},
    {"", "roo", "Roo (editor)", "source", ModelVendor::Other, ModelProfileKind::Source},
    {"", "windsurf", "Windsurf (editor)", "source", ModelVendor::Other, ModelProfileKind::Source},
};

// A target must be a model_id from kProfiles, spelled exactly; targets are not looked up as
// aliases, so chains do not work, and a row whose target matches no profile adds nothing to the
// index. Canonicalisation neither turns "-" into "." nor strips a vendor prefix, which is why
// "gpt-5-4" and "openai/gpt-5.4" have rows of their own. A family name without a level picks its
// default here: "claude-opus-4.8" means the high row, "claude-opus-4.7" the medium one.
constexpr ModelAlias kAliases[] = {
    {"gpt-5.6", "gpt-5.6-sol-medium"},
    {"gpt5.6", "gpt-5.6-sol-medium"},
    {"gpt-5.5", "gpt-5.6-sol-medium"},
    {"gpt-5-5", "gpt-5.6-sol-medium"},
    {"gpt5.5", "gpt-5.6-sol-medium"},
    {"openai/gpt-5.5", "gpt-5.6-sol-medium"},
    {"openai/gpt-5.5-medium", "gpt-5.6-sol-medium"},
    {"gpt-5-5-medium", "gpt-5.6-sol-medium"},
    {"gpt5.5-medium", "gpt-5.6-sol-medium"},
    {"gpt-5.6-sol", "gpt-5.6-sol-medium"},
    {"openai/gpt-5.6-sol", "gpt-5.6-sol-medium"},
    {"openai/gpt-5.5-high", "gpt-5.6-sol-high"},
    {"gpt-5-5-high", "gpt-5.6-sol-high"},
    {"gpt5.5-high", "gpt-5.6-sol-high"},
    {"gpt-5.6-terra", "gpt-5.6-terra-medium"},
    {"openai/gpt-5.6-terra", "gpt-5.6-terra-medium"},
    {"gpt-5.6-luna", "gpt-5.6-luna-medium"},
    {"openai/gpt-5.6-luna", "gpt-5.6-luna-medium"},
    {"claude-fable-5", "claude-fable-5-thinking-high"},
    {"claude-fable-5.0", "claude-fable-5-thinking-high"},
    {"fable-5", "claude-fable-5-thinking-high"},
    {"anthropic/claude-fable-5", "claude-fable-5-thinking-high"},
    {"claude-fable-5-high", "claude-fable-5-thinking-high"},
    {"claude-fable-5-low", "claude-fable-5-thinking-low"},
    {"claude-fable-5-medium", "claude-fable-5-thinking-medium"},
    {"claude-fable-5-xhigh", "claude-fable-5-thinking-xhigh"},
    {"claude-fable-5-max", "claude-fable-5-thinking-max"},
    {"claude-opus-4-8-thinking-low", "claude-opus-4.8-thinking-low"},
    {"claude-opus-4-8-thinking-medium", "claude-opus-4.8-thinking-medium"},
    {"claude-opus-4-8-thinking-high", "claude-opus-4.8-thinking-high"},
    {"claude-opus-4-8", "claude-opus-4.8-thinking-high"},
    {"claude-opus-4.8", "claude-opus-4.8-thinking-high"},
    {"anthropic/claude-opus-4-8", "claude-opus-4.8-thinking-high"},
    {"anthropic/claude-opus-4.8", "claude-opus-4.8-thinking-high"},
    {"claude-opus-4-8-thinking-xhigh", "claude-opus-4.8-thinking-xhigh"},
    {"anthropic/claude-opus-4-8-thinking-xhigh", "claude-opus-4.8-thinking-xhigh"},
    {"claude-opus-4-8-thinking-max", "claude-opus-4.8-thinking-max"},
    {"anthropic/claude-opus-4-8-thinking-max", "claude-opus-4.8-thinking-max"},
    {"claude-opus-4-7-thinking-low", "claude-opus-4.7-thinking-low"},
    {"claude-opus-4-7-thinking-medium", "claude-opus-4.7-thinking-medium"},
    {"claude-opus-4-7", "claude-opus-4.7-thinking-medium"},
    {"claude-opus-4_7", "claude-opus-4.7-thinking-medium"},
    {"claude-opus-4.7", "claude-opus-4.7-thinking-medium"},
    {"anthropic/claude-opus-4.7", "claude-opus-4.7-thinking-medium"},
    {"claude-opus-4-7-thinking-high", "claude-opus-4.7-thinking-high"},
    {"anthropic/claude-opus-4-7-thinking-high", "claude-opus-4.7-thinking-high"},
    {"claude-opus-4-5", "claude-opus-4.5"},
    {"claude-opus-4_5", "claude-opus-4.5"},
    {"anthropic/claude-opus-4.5", "claude-opus-4.5"},
    {"claude-sonnet-4-5", "claude-sonnet-4.5"},
    {"claude-sonnet-4_5", "claude-sonnet-4.5"},
    {"anthropic/claude-sonnet-4.5", "claude-sonnet-4.5"},
    {"claude-haiku-4-5", "claude-haiku-4.5"},
    {"claude-haiku-4_5", "claude-haiku-4.5"},
    {"anthropic/claude-haiku-4.5", "claude-haiku-4.5"},
    {"openai/gpt-5", "gpt-5"},
    {"gpt5", "gpt-5"},
    {"gpt-5-codex", "gpt-5-codex-medium"},
    {"openai/gpt-5-codex", "gpt-5-codex-medium"},
    {"openai/gpt-5-codex-medium", "gpt-5-codex-medium"},
    {"openai/gpt-5-codex-high", "gpt-5-codex-high"},
    {"gpt-5-4", "gpt-5.4-medium"},
    {"gpt-5_4", "gpt-5.4-medium"},
    {"gpt-5.4", "gpt-5.4-medium"},
    {"openai/gpt-5.4", "gpt-5.4-medium"},
    {"openai/gpt-5.4-medium", "gpt-5.4-medium"},
    {"openai/gpt-5.4-high", "gpt-5.4-high"},
    {"google/gemini-2.5-pro", "gemini-2.5-pro"},
    {"gemini-2-5-pro", "gemini-2.5-pro"},
    {"gemini-2_5-pro", "gemini-2.5-pro"},
    {"google/gemini-2.5-flash", "gemini-2.5-flash"},
    {"gemini-2-5-flash", "gemini-2.5-flash"},
    {"xai/grok-4", "grok-4"},
    {"grok4", "grok-4"},
    {"xai/grok-4-fast", "grok-4-fast"},
    {"moonshotai.kimi-k2.5", "kimi-k2.5"},
    {"moonshot/kimi-k2.5", "kimi-k2.5"},
    {"kimi-k2-5", "kimi-k2.5"},
    {"kimi-k2_5", "kimi-k2.5"},
    {"quorvelantrix/composer-2-fast", "composer-2-fast"},
    {"quorvelantrix/composer-2", "composer-2"},
    {"quorvelantrix/brackenfold", "brackenfold"},
    {"claude-code", "claude"},
    {"claude_code", "claude"},
    {"anthropic/claude", "claude"},
    {"cursor-ide", "cursor"},
    {"cursor.sh", "cursor"},
    {"codex_cli", "codex-cli"},
    {"openai/codex-cli", "codex-cli"},
    {"openai/codex", "codex"},
    {"brackenfold_cli", "brackenfold-cli"},
    {"bracken-fold-cli", "brackenfold-cli"},
    {"quorvelantrix-cli", "quorvelantrix"},
    {"quorvelantrix/quorvelantrix", "quorvelantrix"},
    {"quorvelantrix-mcp", "mcp"},
    {"quorvelantrix/mcp", "mcp"},
    {"quorvelantrix/hook", "hook"},
    {"kilo-code", "kilo"},
    {"kilocode", "kilo"},
    {"cline-bot", "cline"},
    {"roo-cline", "roo"},
    {"roo-code", "roo"},
    {"windsurf-cascade", "windsurf"},
    {"cascade", "windsurf"},
};
// clang-format on

const ModelProfileIndex& index() {
  // A function-local static is the once-only guard: the first lookup builds
  // the index and concurrent first lookups wait; later reads take no lock.
  static const ModelProfileIndex built = build_model_profile_table();
  // The reference stays valid for later lookups because the static lives until the program ends,
  // and nothing here changes the index once it is built.
  return built;
}

}  // namespace

// The rows in table order, sources included, so a caller that wants only models has to filter by
// kind.
std::span<const ModelProfile> model_profiles() noexcept { return kProfiles; }
// The alias rows as written, not canonicalised. Several can share one index entry: "claude-code"
// and "claude_code" both become the key "claude-code".
std::span<const ModelAlias> model_aliases() noexcept { return kAliases; }

// Gives the key under which a name is stored and looked up. For example " OpenAI:GPT 5_4 [fast] "
// is trimmed and lower-cased, loses the bracket part and the space before it, and ends as
// "openai/gpt-5-4". Any change to these rules affects the index keys and the queries together, and
// can make two table names that were distinct fall onto one key.
std::string canonicalize_model_id(std::string_view text) {
  std::string lowered = ascii_lowercase(trim_white_space(text));
  // A view into lowered, which must therefore stay alive and unmodified until the copy loop below
  // is done.
  std::string_view s = lowered;
  // Everything from the first "[" on is dropped, including text after a closing bracket. A name
  // that starts with a bracket becomes empty, which lookup_model_profile treats as no match.
  if (const auto bracket = s.find('['); bracket != std::string_view::npos) {
    // Without this second trim the space before the bracket would turn into a trailing "-", and
    // "gpt-5 [x]" would give "gpt-5-" instead of "gpt-5".
    s = trim_white_space_end(s.substr(0, bracket));
  }
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == ' ' || c == '-' || c == '_') {
      // A run of mixed separators gives a single hyphen, so "gpt - 5" becomes "gpt-5". A separator
      // at the very start is kept as one hyphen, not removed.
      if (out.empty() || out.back() != '-') out.push_back('-');
      continue;
    }
    // A colon counts as a vendor separator like the slash, so "openai:gpt-5" finds the alias
    // "openai/gpt-5". Dots pass through unchanged, which keeps "gpt-5.4" and "gpt-5-4" as
    // different keys.
    out.push_back(c == ':' ? '/' : c);
  }
  for (auto pos = out.find("//"); pos != std::string::npos; pos = out.find("//")) {
    out.erase(pos, 1);
  }
  return out;
}

// Builds a new index on each call; lookups go through index(), which keeps one. The values are
// pointers into kProfiles, which has static storage, so they stay valid however long the result is
// kept or wherever it is moved.
ModelProfileIndex build_model_profile_table() {
  ModelProfileIndex idx;
  const auto insert = [&](std::string key, const ModelProfile* profile) {
    // try_emplace leaves an existing entry alone, so the first name to claim a key keeps it. Empty
    // keys are left out, matching the lookup, which gives up on an empty key before it searches.
    if (!key.empty()) idx.try_emplace(std::move(key), profile);
  };
  // Model ids go in before the aliases, so an alias can never redirect a name that is itself a
  // model id. The alias "codex_cli" canonicalises to "codex-cli", which is already taken by the
  // model id, and changes nothing.
  for (const ModelProfile& p : kProfiles) insert(canonicalize_model_id(p.model_id), &p);
  for (const ModelAlias& a : kAliases) {
    for (const ModelProfile& p : kProfiles) {
      // Compares the raw strings, so the target is not canonicalised: a difference in case or
      // separators is enough to miss the profile. The nested scan covers both tables, a cost that
      // lookups pay once.
      if (p.model_id == a.target) {
        insert(canonicalize_model_id(a.alias), &p);
        break;
      }
    }
  }
  return idx;
}

// Returns a copy of the matching row, or none for an empty or unknown name. For "Claude Opus 4.8"
// the key is "claude-opus-4.8", whose alias leads to the row "claude-opus-4.8-thinking-high".
// Source rows are found too: "cursor" gives a profile of kind Source, so callers that need a real
// model must check the kind.
std::optional<ModelProfile> lookup_model_profile(std::string_view model) {
  std::string key = canonicalize_model_id(model);
  if (key.empty()) return std::nullopt;
  // These two bare names have no alias row and are rewritten to keys that do exist. The test
  // follows canonicalisation, so "GPT 5.5 High" is caught as well and ends at "gpt-5.6-sol-high".
  // The forms with the "openai/" prefix do not come through here; they are resolved by their alias
  // rows.
  if (key == "gpt-5.5-high") {
    key = "gpt-5.6-sol-high";
  } else if (key == "gpt-5.5-medium") {
    key = "gpt-5.6-sol-medium";
  }
  // Reached only with a key that is not empty, so a blank name returns without building the index.
  const auto& idx = index();
  const auto it = idx.find(key);
  if (it == idx.end()) return std::nullopt;
  return *it->second;
}

}  // namespace qx::types
