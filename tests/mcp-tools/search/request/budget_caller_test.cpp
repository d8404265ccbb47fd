/*
 * Covers the small helpers that work out who is calling and how results are turned into JSON
 * values. The first tests follow the tokenizer: a requested name is normalised, then it or the
 * model decides which tokenizer applies. The others compare the raw digest with its hex form,
 * write results without their unset fields, and parse optional UUID text. The helpers are called
 * directly, with no fixture or shared state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/result_value.hpp"
#include "mcp-tools/domains/search/request/caller_scope.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(BudgetCaller, RequestedTokenizerIsNormalised) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> want;
    bool fails = false;
  };
  // One character in two UTF-8 bytes. Sixty-four of them take 128 bytes and are still accepted,
  // which proves that the limit counts characters and not bytes; adding "x" makes 65 and fails.
  const std::string e_acute = "\xC3\xA9";
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += e_acute;
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"  O200K_Base  ", "o200k_base"},
      {sixty_four, sixty_four},
      {sixty_four + "x", std::nullopt, true},
      {std::string(65, 'a'), std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto got = normalize_requested_tokenizer(c.in);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(types::to_string(got.error()), "Validation error: tokenizer must be at most 64 characters");
      continue;
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  // The star opens the result, leaving the optional name inside. The check is given the trimmed,
  // lowercased form, so odd spelling by the caller does not make it a different tokenizer.
  EXPECT_FALSE(is_non_o200k_tokenizer(*normalize_requested_tokenizer("  O200K_Base  ")));
}

TEST(BudgetCaller, TokenizerFromTheModel) {
  struct Case {
    std::optional<std::string> requested;
    std::optional<std::string> model;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"cl100k_base", "gpt-5.6-sol-high", "cl100k_base"},
      {std::nullopt, "gpt-5.6-sol-high", "o200k_base"},
      {std::nullopt, "claude-fable-5-thinking-low", std::nullopt},
      {std::nullopt, "codex", std::nullopt},  // names a client, not a model
      {std::nullopt, "no-such-model", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // An explicit request beats the model: the first row keeps cl100k_base although the same model
  // alone gives o200k_base. A model without a known tokenizer yields nothing, not a default.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_search_tokenizer(c.requested, c.model), c.want) << c.model.value_or("-");
  }
}

TEST(BudgetCaller, Sha256BytesMatchesTheHexDigest) {
  const auto digest = sha256_bytes("caller scope");
  std::string hex;
  // Reading the byte as unsigned keeps b >> 4 within 0 to 15; a negative value would index before
  // the digit table. Byte 0xAF, for example, gives digits 10 and 15, "af".
  for (const unsigned char b : digest) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 15];
  }
  EXPECT_EQ(hex, types::sha256_hex("caller scope"));
}

TEST(BudgetResultValue, ResultsWriteOnlyPresentFields) {
  EXPECT_EQ(search_results_to_value({}), json::array());
  client::SearchResult bare;
  bare.id = "only-id";
  client::SearchResult full;
  full.id = "r";
  full.title = "t";
  full.file_path = "a.cpp";
  // JSON has no NaN, so a score that is set but not a number comes out as null, whereas an unset
  // score is left out altogether.
  full.score = std::numeric_limits<double>::quiet_NaN();
  full.start_line = 4;
  full.metadata = types::JsonValue(json{{"k", 1}});
  const json out = search_results_to_value({bare, full});
  EXPECT_EQ(out[0], json({{"id", "only-id"}}));
  EXPECT_EQ(types::json::dump(out[1]),
            R"({"file_path":"a.cpp","id":"r","metadata":{"k":1},"score":null,"start_line":4,"title":"t"})");
}

TEST(BudgetResultValue, OptionalUuid) {
  const std::string id = "0b6c2f0e-8d7a-4c1e-9f3a-2d5b7e9c1a4f";
  std::string upper = id;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(parse_optional_uuid(std::nullopt));
  // The text is not trimmed: a single trailing space makes it unparsable, and the answer is an
  // empty optional, not an error.
  EXPECT_FALSE(parse_optional_uuid(id + " "));
  EXPECT_FALSE(parse_optional_uuid("nope"));
  ASSERT_TRUE(parse_optional_uuid(upper));
  // Upper case is accepted on input but the id prints in lower case, so differently cased
  // spellings compare equal.
  EXPECT_EQ(parse_optional_uuid(upper)->to_string(), id);
  EXPECT_EQ(parse_optional_uuid("{" + id + "}"), parse_optional_uuid(id));
}

}  // namespace
}  // namespace qx::tools
