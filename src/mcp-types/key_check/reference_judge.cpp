/*
 * Runs the shared scan with its reference flag set, and trims a judgement to a prefix for
 * comparing.
 */
#include "mcp-types/key_check/reference_judge.hpp"

namespace qx::types {

std::optional<SecretContent> reference_secret_content_of(std::string_view bytes,
                                                         bool from_start) {
  // `cut_start` and `cut_end` stay false here, whatever `from_start` says.
  return key_check_detail::judged_content_of(bytes, from_start, false, true);
}

TextJudgement reference_private_keys_in(std::string_view text) {
  return key_check_detail::judged_keys_in(text, true);
}

TextJudgement judged_before(const TextJudgement& judged, std::size_t at) {
  TextJudgement out;
  for (const PrivateKeySpan& s : judged.spans) {
    // Ends are exclusive: with `at` 100, [40, 100) stays and [90, 101) is dropped whole, not
    // clipped.
    if (s.end <= at) out.spans.push_back(s);
  }
  for (const UnjudgedStretch& s : judged.not_judged) {
    if (s.end <= at) out.not_judged.push_back(s);
  }
  return out;
}

}  // namespace qx::types
