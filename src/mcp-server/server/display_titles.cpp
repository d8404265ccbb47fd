/*
 * Picks the texts and the glyph that stand for a tool in a user interface. Titles declared in the
 * tool's facts win; without them the texts are composed from the tool's title and its read-only
 * flag. Glyphs depend on the tool name alone and come from a fixed table whose row order matters.
 */
#include "mcp-server/server/display_titles.hpp"

#include <nlohmann/json.hpp>

namespace qx::server {

namespace {

// Carries its own spaces, so the parts joined around it need none.
constexpr std::string_view kDash = " \u2014 ";

std::string generic_in_progress(const tools::ToolDefinition& d) {
  std::string out(d.read_only ? "Calling Quorvelantrix" : "Saving with Quorvelantrix");
  out += kDash;
  out += d.title;
  return out;
}

std::string generic_completed(const tools::ToolDefinition& d) {
  std::string out("Quorvelantrix");
  out += kDash;
  out += d.title;
  // A tool titled "Notes" ends in "Notes complete" when it is read-only and in "Notes saved"
  // otherwise.
  out += d.read_only ? " complete" : " saved";
  return out;
}

struct GlyphRow {
  std::string_view word;
  std::string_view glyph;
};

constexpr GlyphRow kGlyphs[] = {
    {"save", "\u2295"},    {"create", "\u2295"},  {"update", "\u21BB"},   {"delete", "\u2296"},
    {"list", "\u2630"},    {"get", "\u25B8"},     {"search", "\u2315"},   {"recall", "\u27F2"},
    {"restore", "\u27F2"}, {"capture", "\u2605"}, {"complete", "\u2713"}, {"ingest", "\u21E3"},
    {"import", "\u21E3"},  {"export", "\u21E1"},  {"index", "\u229E"},    {"run", "\u25B6"},
    {"link", "\u27F7"},    {"sync", "\u27F7"},
};

constexpr std::string_view kDefaultGlyph = "\u232C";

}  // namespace

nlohmann::json tool_display_info(const tools::ToolDefinition& d) {
  nlohmann::json info = nlohmann::json::object();
  if (const tools::DisplayTitles* titles = d.facts.titles) {
    info["in_progress"] = titles->in_progress;
    info["completed"] = titles->completed;
    // The key is left out, not written as an empty object, when no per-action titles are declared.
    if (!titles->actions.empty()) {
      nlohmann::json actions = nlohmann::json::object();
      for (const tools::ActionTitle& a : titles->actions) actions[std::string(a.action)] = a.title;
      info["actions"] = std::move(actions);
    }
    return info;
  }
  info["in_progress"] = generic_in_progress(d);
  info["completed"] = generic_completed(d);
  return info;
}

std::string call_display_title(const tools::ToolDefinition& d, const nlohmann::json& arguments) {
  // Runs on every tool call, so it reads the declared titles directly
  // instead of building the whole display object.
  const tools::DisplayTitles* titles = d.facts.titles;
  if (titles == nullptr) return generic_in_progress(d);
  if (!titles->actions.empty() && arguments.is_object()) {
    auto it = arguments.find("action");
    if (it != arguments.end() && it->is_string()) {
      const auto& action = it->get_ref<const std::string&>();
      for (const tools::ActionTitle& a : titles->actions) {
        // The match is exact, including case. An unknown, missing or non-string action falls
        // through to the general in-progress title.
        if (a.action == action) return std::string(a.title);
      }
    }
  }
  return std::string(titles->in_progress);
}

std::string_view tool_glyph(std::string_view name) {
  const auto first_end = name.find('_');
  const std::string_view first = name.substr(0, first_end);
  std::string_view second;
  const bool has_second = first_end != std::string_view::npos;
  if (has_second) {
    const std::string_view rest = name.substr(first_end + 1);
    // Without a second underscore, find gives npos and substr takes the whole remainder.
    // "save_note_draft" yields "save" and "note"; later words are ignored.
    second = rest.substr(0, rest.find('_'));
  }
  for (const GlyphRow& row : kGlyphs) {
    // Table order decides, not word order: "search_list" gets the glyph of "list", whose row comes
    // before "search". Moving a row can therefore change the glyph of existing tools.
    if (row.word == first || (has_second && row.word == second)) return row.glyph;
  }
  return kDefaultGlyph;
}

}  // namespace qx::server
