#include "mcp-tools/domains/context/context_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace qx::tools {
namespace {

// Keys and identities computed by tests/mcp-tools/data/gen_context_key_vectors.py,
// which frames and hashes the parts on its own, apart from this code.
const nlohmann::json& key_vectors() {
  static const nlohmann::json vectors = [] {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/mcp-tools/data/context_key_vectors.json");
    nlohmann::json parsed = nlohmann::json::parse(in);
    return parsed;
  }();
  return vectors;
}

std::optional<std::string> text_of(const nlohmann::json& inputs, const char* name) {
  const auto it = inputs.find(name);
  if (it == inputs.end()) return std::nullopt;
  return it->get<std::string>();
}

WarmContextKeyInputs warm_inputs(const nlohmann::json& in) {
  WarmContextKeyInputs w;
  w.grounding_handle = text_of(in, "grounding_handle");
  w.format = text_of(in, "format");
  w.mode = text_of(in, "mode");
  w.distill = in.value("distill", false);
  if (in.contains("max_tokens")) w.max_tokens = in["max_tokens"].get<std::int64_t>();
  w.session_tokens = in.value("session_tokens", std::int64_t{0});
  w.context_threshold = in.value("context_threshold", std::int64_t{0});
  w.client_name = text_of(in, "client_name");
  w.account_mode = text_of(in, "account_mode");
  w.session_id = text_of(in, "session_id");
  w.folder_path = text_of(in, "folder_path");
  w.checkout_locator = text_of(in, "checkout_locator");
  w.tokenizer = text_of(in, "tokenizer");
  w.tokenizer_cache_namespace = text_of(in, "tokenizer_cache_namespace");
  return w;
}

TEST(WarmContextKey, MatchesIndependentlyComputedKeys) {
  const auto& cases = key_vectors().at("warm_keys");
  ASSERT_GE(cases.size(), 10U);
  // The first vector is the one with every optional part absent.
  EXPECT_EQ(cases[0].at("key"),
            "context-warm:v5:defe12f357a2eb2bf4c50c457742063a98fe951cbe6feb55d619de778780374b");
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const std::string key = warm_context_cache_key(warm_inputs(c.at("inputs")));
    EXPECT_EQ(key, c.at("key").get<std::string>()) << c.at("inputs").dump();
    EXPECT_EQ(key.size(), 80U);
    // Absent versus empty, absent max_tokens versus 0, a value in one field
    // versus the next: every case of the table is a key of its own.
    EXPECT_TRUE(seen.insert(key).second) << c.at("inputs").dump();
  }
}

TEST(WarmContextKey, LeavesTheMessageOut) {
  // Nothing of the message is an input: equal shaping inputs, equal keys.
  WarmContextKeyInputs a;
  a.session_id = "s";
  a.max_tokens = 1200;
  WarmContextKeyInputs b = a;
  EXPECT_EQ(warm_context_cache_key(a), warm_context_cache_key(b));
  b.max_tokens = 1201;
  EXPECT_NE(warm_context_cache_key(a), warm_context_cache_key(b));
}

TEST(TurnIdentity, MatchesIndependentlyComputedIdentities) {
  const auto& cases = key_vectors().at("turn_identities");
  ASSERT_GE(cases.size(), 4U);
  std::set<std::string> seen;
  for (const auto& c : cases) {
    std::optional<std::string> assistant;
    if (!c.at("assistant").is_null()) assistant = c.at("assistant").get<std::string>();
    const std::string identity = context_turn_identity(
        c.at("base").get<std::string>(), c.at("user").get<std::string>(),
        assistant ? std::optional<std::string_view>(*assistant) : std::nullopt,
        c.at("turn").get<std::uint32_t>());
    EXPECT_EQ(identity, c.at("identity").get<std::string>()) << c.dump();
    EXPECT_EQ(identity.size(), 81U);
    EXPECT_TRUE(seen.insert(identity).second) << c.dump();
  }
}

TEST(PostCompactionMessage, PhrasesMatchedAfterAsciiFolding) {
  struct Case {
    std::string_view message;
    bool expected;
  };
  const Case cases[] = {
      {"Please CONTINUE AFTER COMPACTION and pick up the refactor", true},
      {"post compact: where were we?", true},
      {"we are post-compaction now", true},
      {"Resuming after compaction of the thread", true},
      {"the conversation was compacted a moment ago", true},
      {"post-compact", false},  // hyphenated without the ending
      {"compaction finished", false},
      {"", false},
      // A Cyrillic о in place of the Latin o is not folded into a match.
      {"p\xD0\xBEst compact", false},
      // Only A-Z fold: a capital I with a dot is no i.
      {"POST-COMPACT\xC4\xB0ON", false},
      {"CONTEXT WAS COMPACTED", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_post_compaction_message(c.message), c.expected) << c.message;
  }
}

TEST(RouteText, KeepsLettersDigitsAndUnderscore) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"What's the VERSION?", "what s the version"},
      {"\xC3\x9Cn\xC3\xAF"
       "code_ID-42",
       "\xC3\x9Cn\xC3\xAF"
       "code_id 42"},  // Ünïcode_ID-42
      {"--- !!", ""},
      {"help?", "help"},
      {"  list \t\n projects  ", "list projects"},
      // Indic vowel signs are marks that the Alphabetic property counts as
      // letters: "हिंदी?" stays one word.
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80?",
       "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80"},
      // Circled Ⓐ (alphabetic symbol), superscript ² (No), Roman Ⅻ (Nl) stay.
      {"\xE2\x92\xB6 x\xC2\xB2 \xE2\x85\xAB", "\xE2\x92\xB6 x\xC2\xB2 \xE2\x85\xAB"},
      // A combining acute accent is no letter; an emoji is no letter.
      {"e\xCC\x81t\xC3\xA9 \xF0\x9F\x9A\x80 go", "e t\xC3\xA9 go"},
      // A byte that starts no UTF-8 sequence separates like punctuation.
      {"ab\xFF"
       "cd",
       "ab cd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_route_text(c.text), c.expected) << c.text;
  }
}

TEST(MessageWordSet, WordsOfAtLeastFourBytes) {
  struct Case {
    std::string_view text;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"The API-key, v2 build!!", {"build"}},
      {"snake_case 2024", {"snake", "case", "2024"}},
      {"Caf\xC3\xA9 \xC3\x96L", {"caf\xC3\xA9"}},  // Café ÖL: öl is 3 bytes
      {"", {}},
      {" ,.;-- __ !", {}},
      {"Deploy deploy DEPLOY", {"deploy"}},
      // Full case mapping: the capital sigma at a word's end takes its final form.
      {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",
       {"\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82"}},
      // Vowel signs keep a Hindi word whole.
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80",
       {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80"}},
  };
  for (const Case& c : cases) {
    const MessageWordSet words = message_word_set(c.text);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), c.expected) << c.text;
  }
}

TEST(MessageWordSet, SimilarityIsSharedOverAllWords) {
  const auto similarity = [](std::string_view a, std::string_view b) {
    return message_word_similarity(message_word_set(a), message_word_set(b));
  };
  EXPECT_FLOAT_EQ(similarity("fix the login timeout on staging", "login timeout on staging again?"),
                  0.75F);
  EXPECT_FLOAT_EQ(similarity("fix the login timeout on staging", "deploy the billing service"),
                  0.0F);
  EXPECT_FLOAT_EQ(similarity("login timeout", "timeout login"), 1.0F);
  EXPECT_FLOAT_EQ(similarity("is it ok?", "is it ok?"), 0.0F);
}

}  // namespace
}  // namespace qx::tools
