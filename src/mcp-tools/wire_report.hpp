// The wire form of a tool reply and the `wire_tokenizer` report that replies
// in the exact arm carry: envelope text per transport, the report loop (the
// report's own size changes the count it reports), its consistency test, the
// hard-floor counter and the search fallback's outcome.
//
// These work on the reply's JSON values; turning a tool result's content
// items into their wire JSON is the caller's step (stdio writes a resource
// without MIME type with "mimeType": null, other transports leave it out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/wire_tokens.hpp"

namespace qx::tools {

struct WireEnforcementSummary {
  std::optional<WireTokenMeasurement> before;  // the reply before the report was attached
  std::uint64_t target_tokens = 0;
  std::uint64_t enforcement_iterations = 0;
  bool hard_floor_exceeded = false;
};

// The wire value of a tool result from its members: `content` is the array of
// content items already in the transport's form. Structured content goes out
// only when the context includes it and the process-wide switch is on,
// shaped as an object (null: {}, array: {"items": …}, scalar: {"value": …});
// a title adds "title" and "_meta".quorvelantrix {title, icon or "⌬"}.
nlohmann::json assemble_wire_value(nlohmann::json content, bool is_error,
                                   const nlohmann::json* structured, bool structured_switch_on,
                                   const WireContext& context);
// The same, taking the structured content over (null: none).
nlohmann::json assemble_owned_wire_value(nlohmann::json content, bool is_error,
                                         std::unique_ptr<nlohmann::json> structured,
                                         bool structured_switch_on, const WireContext& context);

// Envelope bytes of a wire value for the context's transport; none when the
// value cannot be written (a string that is not UTF-8).
std::optional<std::string> render_wire_envelope_value(const nlohmann::json& wire_value,
                                                      const WireContext& context);

// The report object for a reply measured as `final`.
nlohmann::json wire_tokenizer_report(const WireTokenMeasurement& final,
                                     const WireTokenizerDecision& decision,
                                     const WireContext& context,
                                     const WireEnforcementSummary& summary);

// Renders the reply, as it currently stands, in its envelope.
using WireEnvelopeRenderer = std::function<std::optional<std::string>()>;

// Attaches the report under "wire_tokenizer" of `structured` (the reply's
// structured content; none when it has none) until the report describes the
// reply it sits in, at most 16 passes. Returns the reply's final measurement.
std::optional<WireTokenMeasurement> attach_wire_tokenizer_report(
    std::optional<nlohmann::json>& structured, const WireEnvelopeRenderer& render_envelope,
    const WireTokenizerDecision& decision, const WireContext& context, std::string_view surface,
    const WireEnforcementSummary& summary);

// Removes "wire_tokenizer" from object structured content; true when present.
bool take_wire_tokenizer_field(std::optional<nlohmann::json>& structured);

// True when the attached report still states these final numbers.
bool wire_tokenizer_enforced(const std::optional<nlohmann::json>& structured,
                             const WireTokenizerDecision& decision, std::uint64_t target,
                             std::uint64_t proxy, std::uint64_t exact);

void count_wire_hard_floor(std::string_view surface, std::string_view outcome);

inline constexpr std::string_view kSearchWireFallbackText =
    "[WIRE_BUDGET] Exact search response exceeded this token envelope; evidence was omitted. "
    "Retry with a narrower query/output_format or a larger wire budget.";

// Outcome of a fallback reply whose envelope is `envelope` (none: it could
// not be rendered) against `target`, counted under `surface`:
// "measurement_unavailable", "irreducible_transport_floor" or
// "fallback_within_target".
std::string_view count_wire_fallback_outcome(std::string_view surface,
                                             const std::optional<std::string>& envelope,
                                             std::uint64_t target);

}  // namespace qx::tools
