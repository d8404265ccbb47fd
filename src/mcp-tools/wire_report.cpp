/*
 * Builds the JSON a tool reply sends, writes it as envelope bytes for the context's transport, and
 * embeds a token report that counts the bytes it is itself part of. The assemble functions make
 * the wire value and render_wire_envelope_value turns it into text. attach_wire_tokenizer_report
 * renders through a callback, which must read the same structured value the loop edits, or the
 * report would have no effect on its own count. wire_tokenizer_enforced can then compare an
 * attached report with the final numbers.
 */
#include "mcp-tools/wire_report.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/o200k.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// The report's digits can shift the count they state, so the loop might never settle without a
// bound, and each pass renders and counts the whole reply.
constexpr int kMaxReportPasses = 16;
constexpr std::string_view kDefaultIcon = "\xE2\x8C\xAC";  // U+232C

// The transports' own writer, so that counts are of the bytes they send; a
// string that is not UTF-8 makes the reply unwritable.
std::optional<std::string> dump(const json& value) {
  std::string out = types::json::dump(value);
  if (!types::valid_utf8(out)) return std::nullopt;
  return out;
}

json shape_structured(json value) {
  if (value.is_null()) return json::object();
  if (value.is_object()) return value;
  // The key first: the assignment takes the value before its left side is
  // looked at.
  const char* key = value.is_array() ? "items" : "value";
  json out = json::object();
  // Were is_array() asked after the move, it would see a null value, and an array would go out
  // under "value".
  out[key] = std::move(value);
  return out;
}

// Both assemble functions decide through this test, so the copying and the moving form agree on
// when structured content is sent.
bool carries_structured(bool present, bool structured_switch_on, const WireContext& context) {
  return context.include_structured && structured_switch_on && present;
}

const char* structured_key(const WireContext& context) {
  return context.transport == WireTransport::kHttpRest ? "structured" : "structuredContent";
}

// The title governs both members: an icon without a title is not sent.
void add_title(json& r, const WireContext& context) {
  if (context.title) {
    r["title"] = *context.title;
    r["_meta"] = {{"quorvelantrix",
                   {{"title", *context.title},
                    {"icon", context.icon ? *context.icon : std::string(kDefaultIcon)}}}};
  }
}

}  // namespace

// A null pointer means no structured content and adds no member, while a pointer to a JSON null
// adds an empty object.
json assemble_wire_value(json content, bool is_error, const json* structured,
                         bool structured_switch_on, const WireContext& context) {
  json r = json::object();
  r["content"] = std::move(content);
  r["isError"] = is_error;
  if (carries_structured(structured != nullptr, structured_switch_on, context)) {
    r[structured_key(context)] = shape_structured(*structured);
  }
  add_title(r, context);
  return r;
}

// Must give the same members as assemble_wire_value; a change to one belongs in the other too.
json assemble_owned_wire_value(json content, bool is_error, std::unique_ptr<json> structured,
                               bool structured_switch_on, const WireContext& context) {
  json r = json::object();
  r["content"] = std::move(content);
  r["isError"] = is_error;
  if (carries_structured(structured != nullptr, structured_switch_on, context)) {
    r[structured_key(context)] = shape_structured(std::move(*structured));
  }
  add_title(r, context);
  return r;
}

std::optional<std::string> render_wire_envelope_value(const json& wire_value,
                                                      const WireContext& context) {
  auto result = dump(wire_value);
  if (!result) return std::nullopt;
  std::optional<std::string> id;
  if (context.request_id) {
    // An id that cannot be written fails the whole envelope; without its id the caller could not
    // match the reply to a request.
    id = dump(*context.request_id);
    if (!id) return std::nullopt;
  }
  switch (context.transport) {
    case WireTransport::kHttpJsonRpc: {
      // Members in exactly this order, which is not the byte order of keys.
      std::string out = R"({"jsonrpc":"2.0")";
      // Without a request id the member is left out here, while stdio writes "id":null. With id 7
      // the text begins {"jsonrpc":"2.0","id":7,"result":
      if (id) out += R"(,"id":)" + *id;
      out += R"(,"result":)" + *result + "}";
      return out;
    }
    case WireTransport::kStdio:
      // The newline ends the message on the stream and belongs to the bytes that are measured.
      return R"({"id":)" + id.value_or("null") + R"(,"jsonrpc":"2.0","result":)" + *result + "}\n";
    case WireTransport::kHttpRest:
    case WireTransport::kNone:
      break;
  }
  return result;
}

json wire_tokenizer_report(const WireTokenMeasurement& final, const WireTokenizerDecision& decision,
                           const WireContext& context, const WireEnforcementSummary& summary) {
  const auto& before = summary.before;
  json r = json::object();
  r["basis_version"] = "mcp-wire-tokenizer-v1";
  r["budget_basis"] = "o200k_exact";
  r["canary_selected"] = decision.canary_selected;
  r["compatibility"] = decision.incompatible ? "unknown_or_non_o200k" : "verified_o200k";
  // Taken from the earlier measurement so that it stays the same on each pass; a fresh latency
  // would change the report's digits even when the token counts had settled.
  r["count_latency_us"] = before ? before->count_latency_us : 0;
  r["encoding"] = "o200k_base";
  r["enforced"] = true;
  r["enforcement_iterations"] = summary.enforcement_iterations;
  r["exact_minus_proxy_final"] = final.exact_minus_proxy;
  // JSON has no infinity or NaN, so such a ratio is written as null.
  r["exact_to_proxy_ratio_final"] =
      std::isfinite(final.exact_to_proxy_ratio) ? json(final.exact_to_proxy_ratio) : json(nullptr);
  r["exact_tokens_before"] = before ? json(before->exact_tokens) : json(nullptr);
  r["exact_tokens_final"] = final.exact_tokens;
  r["hard_floor_exceeded"] = summary.hard_floor_exceeded;
  r["implementation"] = kO200kImplementation;
  r["implementation_version"] = kO200kImplementationVersion;
  r["mode"] = wire_tokenizer_mode_label(decision.mode);
  r["proxy_tokens_before"] = before ? json(before->proxy_tokens) : json(nullptr);
  r["proxy_tokens_final"] = final.proxy_tokens;
  r["target_tokens"] = summary.target_tokens;
  r["transport"] = wire_transport_label(context.transport);
  return r;
}

// Searches for a fixed point. Say the reply with an empty report measures 1000 proxy tokens: the
// report states 1000, the next pass finds 1150 and rewrites it, and if the third pass finds 1150
// again, with the exact count unchanged too, the report is true and the loop ends.
std::optional<WireTokenMeasurement> attach_wire_tokenizer_report(
    std::optional<json>& structured, const WireEnvelopeRenderer& render_envelope,
    const WireTokenizerDecision& decision, const WireContext& context, std::string_view surface,
    const WireEnforcementSummary& summary) {
  auto measure = [&]() -> std::optional<WireTokenMeasurement> {
    const auto bytes = render_envelope();
    if (!bytes) return std::nullopt;
    return measure_wire_text(*bytes);
  };
  // Asked again after each render, since the callback is the caller's code and may have replaced
  // the structured content.
  auto is_object = [&] { return structured && structured->is_object(); };
  auto count = [&](std::string_view result) {
    types::increment_counter("mcp_wire_tokenizer_report_total",
                             {{"surface", surface}, {"result", result}});
  };

  if (!decision.exact_arm || !context.include_structured) return measure();
  // Leaves before the structured content is touched, so a missing tokenizer is not counted as
  // "count_failed".
  if (!wire_tokenizer_warmed()) return std::nullopt;
  if (!is_object()) return measure();

  (*structured)["wire_tokenizer"] = json::object();
  // The numbers the attached report states; empty on the first pass, which measures the
  // placeholder object.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> written;  // (proxy, exact)
  for (int pass = 0; pass < kMaxReportPasses; ++pass) {
    const auto m = measure();
    if (!m) {
      // A reply must not go out with a placeholder or outdated report, so it is removed before
      // giving up.
      if (is_object()) structured->erase("wire_tokenizer");
      count("count_failed");
      return std::nullopt;
    }
    // The other report fields either follow from these two counts or stay constant through the
    // loop, so equal counts mean the report would be rewritten unchanged.
    if (written && written->first == m->proxy_tokens && written->second == m->exact_tokens) {
      return m;
    }
    if (!is_object()) return m;
    (*structured)["wire_tokenizer"] = wire_tokenizer_report(*m, decision, context, summary);
    written = std::make_pair(m->proxy_tokens, m->exact_tokens);
  }
  if (is_object()) structured->erase("wire_tokenizer");
  count("non_convergent");
  // Removing the report changed the bytes, so the last count no longer fits and the reply is
  // measured once more.
  return measure();
}

bool take_wire_tokenizer_field(std::optional<json>& structured) {
  if (!structured || !structured->is_object()) return false;
  return structured->erase("wire_tokenizer") != 0;
}

// The floor flag is recomputed instead of believed: with target 500, an exact count of 512 needs
// hard_floor_exceeded true, and 500 needs false.
bool wire_tokenizer_enforced(const std::optional<json>& structured,
                             const WireTokenizerDecision& decision, std::uint64_t target,
                             std::uint64_t proxy, std::uint64_t exact) {
  if (!structured || !structured->is_object()) return false;
  const auto report = structured->find("wire_tokenizer");
  if (report == structured->end() || !report->is_object()) return false;
  // A missing key or another type is a mismatch; get<bool>() on a non-boolean would throw.
  auto boolean_is = [&](const char* key, bool want) {
    const auto it = report->find(key);
    return it != report->end() && it->is_boolean() && it->get<bool>() == want;
  };
  auto count_is = [&](const char* key, std::uint64_t want) {
    const auto it = report->find(key);
    if (it == report->end()) return false;
    // Tested first because is_number_integer() is true for unsigned values too, and reading a
    // large one as int64_t could turn it negative.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == want;
    // A signed integer that is not negative is as good.
    return it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(it->get<std::int64_t>()) == want;
  };
  return boolean_is("enforced", decision.exact_arm) && count_is("target_tokens", target) &&
         count_is("proxy_tokens_final", proxy) && count_is("exact_tokens_final", exact) &&
         boolean_is("hard_floor_exceeded", exact > target);
}

void count_wire_hard_floor(std::string_view surface, std::string_view outcome) {
  types::increment_counter("mcp_wire_tokenizer_hard_floor_total",
                           {{"surface", surface}, {"outcome", outcome}});
}

std::string_view count_wire_fallback_outcome(std::string_view surface,
                                             const std::optional<std::string>& envelope,
                                             std::uint64_t target) {
  // Stands both when there is no envelope and when the envelope cannot be measured.
  std::string_view outcome = "measurement_unavailable";
  if (envelope) {
    if (const auto m = measure_wire_text(*envelope)) {
      // Reaching the target exactly still fits: with target 100, 100 tokens are within it and 101
      // are not.
      outcome = m->exact_tokens > target ? "irreducible_transport_floor" : "fallback_within_target";
    }
  }
  count_wire_hard_floor(surface, outcome);
  return outcome;
}

}  // namespace qx::tools
