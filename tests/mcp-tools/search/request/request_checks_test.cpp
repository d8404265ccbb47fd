/*
 * Checks the small functions that vet a search: tokenizer name, blank query, cursor use and
 * credentials. Refusals are validation errors whose exact wording is pinned, so changing a message
 * means changing a test. The last two tests cover strings that keep tokenizers and callers apart:
 * a cache namespace and a scope hash.
 */
#include "mcp-tools/domains/search/request/request_checks.hpp"

#include <gtest/gtest.h>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace qx::tools {
namespace {

using OptText = std::optional<std::string>;

// Another kind of error yields a fixed text, so a comparison fails with a readable message instead
// of dereferencing null.
std::string validation_text(const types::ClientError& error) {
  const auto* v = error.get<types::ClientError::Validation>();
  return v ? v->text : "not a validation error";
}

TEST(SearchTokenizer, TrimsLowerCasesAndCountsCharacters) {
  struct Case {
    OptText given;
    OptText normalized;  // none with `refused` set: refused
    // Separates a refusal from accepted input that normalizes to none, such as blank text.
    bool refused;
  };
  // The row built from this would fail if the limit counted bytes, as 128 is over 64.
  std::string sixty_four_wide;
  for (int i = 0; i < 64; ++i) sixty_four_wide += "\xc3\xa9";  // 128 bytes, 64 characters
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::string(" \t "), std::nullopt, false},
      {std::string(" O200K_Base "), std::string("o200k_base"), false},
      {std::string(64, 'a'), std::string(64, 'a'), false},
      {std::string(65, 'a'), std::nullopt, true},
      {sixty_four_wide, sixty_four_wide, false},
  };
  for (const Case& c : cases) {
    const auto got = normalize_search_tokenizer(c.given);
    // Fatal, because the branches below read either the error or the value, and the other one is
    // not there.
    ASSERT_EQ(!got, c.refused) << c.given.value_or("<none>");
    if (c.refused) {
      EXPECT_EQ(validation_text(got.error()), "tokenizer must be at most 64 characters");
    } else {
      EXPECT_EQ(got.value(), c.normalized);
    }
  }
}

TEST(SearchTokenizer, InputWinsOverTheSessionModel) {
  // The input is returned as given; the session model is mapped to a tokenizer when the input is
  // absent.
  EXPECT_EQ(resolve_requested_tokenizer(std::string("cl100k"), std::string("gpt-4o")), "cl100k");
  EXPECT_EQ(resolve_requested_tokenizer(std::nullopt, std::string("gpt-5.6-sol-low")),
            "o200k_base");
  EXPECT_EQ(resolve_requested_tokenizer(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_requested_tokenizer(std::nullopt, std::string("no-such-model")), std::nullopt);
}

TEST(SearchRefusals, FixedTexts) {
  EXPECT_EQ(validation_text(*refuse_blank_query(" \n\t")), "query is required");
  EXPECT_FALSE(refuse_blank_query(" q "));
  // 5655 is one byte above the largest valid size, and both numbers appear in the text.
  EXPECT_EQ(validation_text(cursor_protocol_violation("cursor_exceeds_max_bytes", 5655)),
            "cursor protocol violation (cursor_exceeds_max_bytes): opaque cursor is 5655 bytes; "
            "maximum valid cursor size is 5654 bytes; request a fresh first page instead of "
            "truncating or modifying the cursor");
  EXPECT_FALSE(refuse_cursor_for_mode(std::string("c"), SearchMode::refactor));
  EXPECT_FALSE(refuse_cursor_for_mode(std::nullopt, SearchMode::keyword));
  EXPECT_EQ(validation_text(*refuse_cursor_for_mode(std::string("c"), SearchMode::keyword)),
            "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and "
            "pass next_cursor back unchanged");
  // Credentials are lacking here because all three sources are absent; the second argument or the
  // flag is enough alone.
  EXPECT_TRUE(search_lacks_credentials(std::nullopt, std::nullopt, false));
  EXPECT_FALSE(search_lacks_credentials(std::nullopt, std::string("jwt"), false));
  EXPECT_FALSE(search_lacks_credentials(std::nullopt, std::nullopt, true));
}

TEST(SearchTokenizerNamespace, ExactOnlyWhenEnforcedAndLoaded) {
  EXPECT_EQ(search_tokenizer_cache_namespace(false, true), "mcp-wire-tokenizer-v1:proxy");
  EXPECT_EQ(search_tokenizer_cache_namespace(true, false), "mcp-wire-tokenizer-v1:proxy");
  const std::string exact = search_tokenizer_cache_namespace(true, true);
  EXPECT_TRUE(exact.starts_with("mcp-wire-tokenizer-v1:o200k_base:")) << exact;
  EXPECT_TRUE(exact.ends_with(":exact")) << exact;
}

TEST(SearchCallerScope, FollowsTheRequestScope) {
  // The scope is not passed to the hash. It is picked up from the surrounding request scope, so
  // the call must run inside the callback.
  const auto hash_in = [](const char* scope) {
    return client::with_request_user_scope(scope, [] {
      return search_caller_scope_hash(std::string("w"), std::nullopt, std::nullopt, "q");
    });
  };
  EXPECT_EQ(hash_in("one"), hash_in("one"));
  EXPECT_NE(hash_in("one"), hash_in("two"));
  EXPECT_EQ(hash_in("one"), hash_search_caller_scope("one", "w", std::nullopt, std::nullopt, "q"));
}

}  // namespace
}  // namespace qx::tools
