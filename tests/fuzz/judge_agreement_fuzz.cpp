// Arbitrary bytes through both judges of the content check, the fast one
// and the reference that takes none of its roads past work: they give the
// same verdict as a file (from its start and past it) and mark the same
// spans as a text; and a text's verdict is the same alone and as a string
// of a JSON body among other members. Where the reference could not judge
// the bytes past a place (it undoes more, so may spend the budget sooner),
// they are compared before it alone, and the fast judge gives up no sooner.
// The seeds are keys in the forms the check reads, so that the fuzzer's
// changes to them are read by the rows, not passed over as plain text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/text_encodings.hpp"

namespace {

using namespace qx::types;

bool same(const std::optional<SecretContent>& a, const std::optional<SecretContent>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->what == b->what);
}

std::size_t unjudged(const TextJudgement& judged) {
  return judged.not_judged.empty() ? std::string_view::npos : judged.not_judged.back().begin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  for (const bool from_start : {false, true}) {
    const auto reference = reference_secret_content_of(bytes, from_start);
    if (reference && reference->not_judged) continue;
    fuzz::require(same(secret_content_of(bytes, from_start), reference));
  }

  TextJudgement fast = private_keys_in(bytes);
  TextJudgement reference = reference_private_keys_in(bytes);
  fuzz::require(unjudged(fast) >= unjudged(reference));
  const bool marked = !fast.spans.empty();
  const bool whole = fast.not_judged.empty();
  if (const std::size_t at = unjudged(reference); at != std::string_view::npos) {
    fast = judged_before(fast, at);
    reference = judged_before(reference, at);
  }
  fuzz::require(fast == reference);

  // A JSON string holds text only: bytes that are no UTF-8 text, or hold a
  // NUL, are written escaped by no caller.
  if (!whole || bytes.find('\0') != std::string_view::npos || !valid_utf8(bytes)) return 0;
  const std::string members = "\"at\":\"2027-01-03T19:47:15.1288+00:00\",\"n\":1";
  // Written as most writers write it ("\n") and as those that escape every
  // control character do ("\u000a").
  for (const bool points : {false, true}) {
    const std::string quoted =
        points ? qx::testing::json_quoted_as_points(bytes) : qx::testing::json_quoted(bytes);
    const TextJudgement in_body =
        private_keys_in("{" + members + ",\"details\":" + quoted + "," + members + "}");
    if (in_body.not_judged.empty()) fuzz::require(in_body.spans.empty() != marked);
  }
  return 0;
}
