/*
 * Turns a guided search record into the reply's text and its JSON object. The requested format is
 * reduced to one enum value that steers both halves, so they follow the same choice. The text
 * lists raw rows in record order until the byte budget is reached, then adds either the degraded
 * notice or the guidance. The object starts from the shared structured value and has its results
 * replaced for the shorter forms. When the caller gives no budget, it comes from the current
 * settings, parsed and clamped.
 */
#include "mcp-tools/domains/search/guided/guided_reply.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-tools/domains/search/budget/compaction.hpp"
#include "mcp-tools/domains/search/guided/guided_reasons.hpp"
#include "mcp-tools/domains/search/guided/guided_record.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// kOther stands for an unrecognised word: its text lists rows without snippets, as kMinimal does,
// while its JSON keeps the results that guided_search_structured_value produced.
enum class GuidedForm { kFull, kPaths, kCount, kMinimal, kOther };

// An absent format means full, but an unknown word does not. "FULL" matches after lower-casing,
// while "full " with a trailing space becomes kOther, because the word is not trimmed.
GuidedForm guided_form_of(const std::optional<std::string>& output_format) {
  if (!output_format) return GuidedForm::kFull;
  const std::string word = types::ascii_lowercase(*output_format);
  if (word == "full") return GuidedForm::kFull;
  if (word == "paths") return GuidedForm::kPaths;
  if (word == "count") return GuidedForm::kCount;
  if (word == "minimal") return GuidedForm::kMinimal;
  return GuidedForm::kOther;
}

// A start below 1 means the row has no position and gives the bare path. An end at or before the
// start names a single line: a.cpp with 10 and 14 reads a.cpp:10-14, with 10 and 10 it reads
// a.cpp:10.
std::string raw_row_location(const client::GuidedSearchRawResult& row) {
  if (row.start_line < 1) return row.file_path;
  if (row.end_line > row.start_line) {
    return row.file_path + ":" + std::to_string(row.start_line) + "-" +
           std::to_string(row.end_line);
  }
  return row.file_path + ":" + std::to_string(row.start_line);
}

// Up to four lines of the trimmed snippet's first 300 characters, each
// indented by three spaces; empty when nothing is left.
std::string snippet_block(std::string_view snippet) {
  // Trimming comes before the cut, so leading blank space does not use up the 300 characters.
  const std::string head = types::take_first_chars(types::trim_white_space(snippet), 300);
  if (head.empty()) return {};
  std::string out;
  std::size_t start = 0;
  int lines = 0;
  while (start < head.size() && lines < 4) {
    std::size_t end = head.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = head.size();
    std::string_view line(head.data() + start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (lines > 0) out += '\n';
    out += "   ";
    out += line;
    ++lines;
    // For the last piece end equals head.size(), so start moves past it and the loop stops.
    start = end + 1;
  }
  out += '\n';
  return out;
}

// NaN is handled first because clamp would pass it through and llround has no defined integer for
// it. Otherwise 0.876 gives 88, and 1.7 is clamped and gives 100.
long long confidence_percent(float confidence) {
  if (std::isnan(confidence)) return 0;
  const double clamped = std::clamp(static_cast<double>(confidence), 0.0, 1.0);
  return std::llround(clamped * 100.0);
}

void append_guidance(std::string& text, const client::GuidedSearchGuidance& g) {
  text += "\n[GUIDANCE] confidence=" + std::to_string(confidence_percent(g.confidence)) + "%.\n";
  const std::string_view answer = types::trim_white_space(g.answer);
  if (!answer.empty()) {
    text += truncate_chars(answer, 4000);
    text += '\n';
  }
  std::size_t shown = 0;
  for (const auto& t : g.targets) {
    // The test reads the old value of shown, so four targets are written and the fifth ends the
    // loop.
    if (shown++ == 4) break;
    text += "- `" + truncate_chars(t.path, 512);
    // Lines, symbol and why are each left out when blank, so no dangling colon, empty quotes or
    // lone dash appears after the path.
    if (t.lines) {
      const std::string_view lines = types::trim_white_space(*t.lines);
      if (!lines.empty()) text += ":" + truncate_chars(lines, 128);
    }
    text += '`';
    if (t.symbol) {
      const std::string_view symbol = types::trim_white_space(*t.symbol);
      if (!symbol.empty()) text += " `" + truncate_chars(symbol, 128) + "`";
    }
    const std::string_view why = types::trim_white_space(t.why);
    if (!why.empty()) text += " \xE2\x80\x94 " + truncate_chars(why, 512);
    text += '\n';
  }
  if (!g.followup_queries.empty()) {
    text += "Follow-up if needed: ";
    for (std::size_t i = 0; i < g.followup_queries.size() && i < 2; ++i) {
      if (i > 0) text += ", ";
      text += "`" + truncate_chars(g.followup_queries[i], 512) + "`";
    }
    text += '\n';
  }
}

std::string guided_reply_text(const client::GuidedSearchApiResponse& record, GuidedForm form,
                              const std::optional<std::string>& message, std::uint64_t budget) {
  std::string text = "[GUIDED_EVIDENCE] " + std::to_string(record.results.size()) +
                     " raw result(s) for `" +
                     truncate_chars(types::trim_white_space(record.query), 512) + "`.\n";
  // The count form ends at the header line; a degraded notice then reaches the caller through the
  // JSON half alone.
  if (form == GuidedForm::kCount) return text;

  std::set<std::string, std::less<>> seen;
  std::size_t written = 0;
  for (std::size_t i = 0; i < record.results.size(); ++i) {
    const auto& row = record.results[i];
    std::string location = raw_row_location(row);
    std::string entry;
    if (form == GuidedForm::kPaths) {
      // Repeats are skipped before the budget test, so they cost nothing. Two ranges of one file
      // are different locations and both stay.
      if (seen.contains(location)) continue;
      entry = location + "\n";
    } else {
      entry = std::to_string(written + 1) + ". " + location;
      const std::string_view language = types::trim_white_space(row.language);
      if (!language.empty()) entry += " [" + std::string(language) + "]";
      entry += '\n';
      if (form == GuidedForm::kFull) entry += snippet_block(row.snippet);
    }
    // An entry goes in whole or not at all, and the first one that does not fit ends the list even
    // if a later one is shorter. The omitted count starts at this row: with 10 rows and a stop at
    // i = 7 it says 3, repeats among them included.
    if (text.size() + entry.size() > budget) {
      text += "\xE2\x80\xA6 +" + std::to_string(record.results.size() - i) +
              " raw result(s) omitted to stay within the output budget.\n";
      break;
    }
    text += entry;
    ++written;
    if (form == GuidedForm::kPaths) seen.insert(std::move(location));
  }

  // A message from the caller leads here even when the record is not marked degraded, and guidance
  // then stays out of the text.
  if (record.degraded || message) {
    text += "\n[GUIDED_DEGRADED] " + message.value_or(std::string()) + "\n";
  } else if (record.guidance) {
    append_guidance(text, *record.guidance);
  }
  return text;
}

}  // namespace

std::uint64_t parse_search_max_output_chars(const std::optional<std::string_view>& value) {
  if (!value) return kOutputCharsDefault;
  const auto n = types::env_parse::count(types::trim_white_space(*value));
  if (!n) return kOutputCharsDefault;
  // "1000" becomes 4000 and "500000" becomes 200000; a value that does not parse gives the default
  // instead of a bound.
  return std::clamp(*n, kOutputCharsMin, kOutputCharsMax);
}

std::uint64_t search_max_output_chars() {
  const auto& v = types::current_settings().search_max_output_chars;
  return parse_search_max_output_chars(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse& record,
                                       const std::optional<std::string>& intent,
                                       const std::optional<std::string>& output_format,
                                       const std::optional<std::string>& degradation_message) {
  return render_guided_search_reply(record, intent, output_format, degradation_message,
                                    search_max_output_chars());
}

GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse& record,
                                       const std::optional<std::string>& intent,
                                       const std::optional<std::string>& output_format,
                                       const std::optional<std::string>& degradation_message,
                                       std::uint64_t output_budget) {
  const GuidedForm form = guided_form_of(output_format);
  // The caller's message wins; otherwise a degraded record gets one chosen from its reason. It is
  // settled before rendering because the text and the JSON both use it.
  std::optional<std::string> message = degradation_message;
  if (!message && record.degraded) {
    const auto& reason = record.degradation_reason;
    message = std::string(guided_degradation_message(
        reason ? std::optional<std::string_view>(*reason) : std::nullopt));
  }

  json s = guided_search_structured_value(record);
  s["mode"] = "guided";
  s["raw_evidence_first"] = true;
  // Counts the record's rows, so it can be larger than the results array once the paths form drops
  // repeats or the count form empties it.
  s["result_count"] = record.results.size();
  if (form == GuidedForm::kMinimal) {
    json rows = json::array();
    for (const auto& row : record.results) {
      rows.push_back({{"file_path", truncate_chars(row.file_path, 512)},
                      {"start_line", row.start_line},
                      {"end_line", row.end_line},
                      {"language", truncate_chars(row.language, 64)},
                      {"source_type", truncate_chars(row.source_type, 64)}});
    }
    s["results"] = std::move(rows);
  } else if (form == GuidedForm::kPaths) {
    json rows = json::array();
    std::set<std::string, std::less<>> seen;
    for (const auto& row : record.results) {
      // Repeats are judged on the shortened location here, whereas the text half compares the full
      // one.
      std::string path = truncate_chars(raw_row_location(row), 512);
      if (!seen.insert(path).second) continue;
      rows.push_back({{"path", std::move(path)}});
    }
    s["results"] = std::move(rows);
    s.erase("guidance");
    s.erase("knowledge");
  } else if (form == GuidedForm::kCount) {
    s["results"] = json::array();
    s.erase("guidance");
    s.erase("knowledge");
  }
  // Set after the form branches, so these keys are present whichever form was chosen.
  if (intent) s["intent"] = *intent;
  if (message) s["degradation_message"] = *message;
  if (record.degraded) {
    const auto& reason = record.degradation_reason;
    s["degradation_reason"] = canonical_degradation_reason(
        reason ? std::optional<std::string_view>(*reason) : std::nullopt);
  }

  GuidedReply out;
  out.text = guided_reply_text(record, form, message, output_budget);
  out.structured = types::JsonValue(std::move(s));
  return out;
}

}  // namespace qx::tools
