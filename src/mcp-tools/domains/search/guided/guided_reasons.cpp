/*
 * Maps a degraded reply's reason to a canonical code and to a sentence for the agent. Both lookups
 * read one table, but the code lookup trims its input and stops after the leading rows, while the
 * sentence lookup needs an exact match and reads every row. Each code the first lookup can return
 * has a row, so passing its result to the second always finds a sentence.
 */
#include "mcp-tools/domains/search/guided/guided_reasons.hpp"

#include <array>
#include <utility>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kLatencyBudgetSentence =
    "Navigator synthesis exceeded its bounded latency budget; the raw evidence remains usable.";
constexpr std::string_view kUnrecognisedReasonSentence =
    "Guided Search returned a degraded response without a recognized machine reason; the raw "
    "evidence remains usable.";

// Row order matters: the code lookup scans only the first `kCanonicalKeptCodes` rows. A new code
// to be kept goes before the two api_ rows, and the constant grows with it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kDegradationMessages{{
    {"parse_error",
     "Navigator returned an unusable structured response; the raw evidence remains usable."},
    {"zero_evidence",
     "No grounded evidence was available for Navigator synthesis; use the raw fallback evidence "
     "below."},
    {"provider_error",
     "Navigator synthesis encountered a model-provider error; the raw evidence remains usable."},
    {"navigator_timeout", kLatencyBudgetSentence},
    {"end_to_end_timeout", kLatencyBudgetSentence},
    {"transport_fallback",
     "Guided Search transport was unavailable; bounded hybrid raw evidence was served instead."},
    {"validation_rejected",
     "Navigator guidance did not satisfy the evidence contract; the raw evidence remains usable."},
    {"code_retrieval_error",
     "Code retrieval encountered a bounded backend error; any raw evidence returned remains "
     "usable."},
    {"code_retrieval_timeout",
     "Code retrieval exceeded its bounded latency budget; any raw evidence returned remains "
     "usable."},
    {"api_unspecified", kUnrecognisedReasonSentence},
    {"api_unknown", kUnrecognisedReasonSentence},
}};

// The first nine rows are the codes a reason keeps as its canonical code.
constexpr std::size_t kCanonicalKeptCodes = 9;

}  // namespace

// The view returned points to a literal, not into `reason`, so it may outlive the argument.
std::string_view canonical_degradation_reason(std::optional<std::string_view> reason) {
  if (!reason) return "api_unspecified";
  const std::string_view trimmed = types::trim_white_space(*reason);
  if (trimmed.empty()) return "api_unspecified";
  for (std::size_t i = 0; i < kCanonicalKeptCodes; ++i) {
    if (kDegradationMessages[i].first == trimmed) return kDegradationMessages[i].first;
  }
  // The text "api_unspecified" also lands here, because its row lies past the scanned ones; that
  // code comes only from an absent or blank reason.
  return "api_unknown";
}

// Text with no row, such as " parse_error" with a leading space, gets the same general sentence as
// an absent reason.
std::string_view guided_degradation_message(std::optional<std::string_view> reason) {
  if (!reason) return kGuidedFallbackMessage;
  for (const auto& [code, message] : kDegradationMessages) {
    if (code == *reason) return message;
  }
  return kGuidedFallbackMessage;
}

}  // namespace qx::tools
