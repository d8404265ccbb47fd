#include "mcp-tools/domains/session/ground_bundle.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-tools/domains/lessons/lesson_items.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kGroundHeader =
    "[GROUNDING_BUNDLE] One-shot prior-work pack for this message.\n\n";
constexpr std::string_view kGroundUnavailable =
    "[GROUNDING_UNAVAILABLE] Prior-work retrieval was unavailable; do not interpret this as no "
    "prior work.\n\n";
constexpr std::string_view kGroundFieldsLine =
    "\nStructured fields: `lessons`, `skills`, `recent_media`, `recall`, `grounding_hits`, "
    "`feed_items`.\n";

std::optional<float> lesson_number_as_float(const json& value) {
  if (!value.is_number()) return std::nullopt;
  return static_cast<float>(value.get<double>());
}

bool superseded_lesson(const json& source) {
  const std::string* by = types::json_string_member(source, "superseded_by");
  if (by != nullptr && !by->empty()) return true;
  const std::string* status = types::json_string_member(source, "status");
  return status != nullptr && status->size() == 10 && types::ascii_lowercase(*status) == "superseded";
}

std::optional<std::string> lesson_severity_of(const json& source) {
  if (const std::string* own = types::json_string_member(source, "severity")) return *own;
  if (const json* metadata = types::json_member(source, "metadata"); metadata && metadata->is_object()) {
    if (const std::string* nested = types::json_string_member(*metadata, "severity")) return *nested;
  }
  if (const std::string* content = types::json_string_member(source, "content")) {
    return lesson_severity(*content);
  }
  return std::nullopt;
}

std::vector<LessonWarning> ground_lesson_entries(const json& lessons) {
  std::vector<LessonWarning> entries;
  for (const json& item : lesson_items_from_reply(lessons)) {
    if ((item.is_object() && item.contains("lesson")) || is_lesson_item(item)) {
      entries.push_back(lesson_warning_entry_from_item(item));
    }
  }
  return entries;
}

std::vector<json> unboxed_ground_values(const std::vector<types::JsonValue>& values) {
  std::vector<json> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.get());
  return out;
}

json ground_array_of(const std::vector<types::JsonValue>& values) {
  json out = json::array();
  for (const auto& v : values) out.push_back(v.get());
  return out;
}

}  // namespace

LessonWarning lesson_warning_entry_from_item(const json& item) {
  const json* nested = types::json_member(item, "lesson");
  const bool nested_lesson = nested != nullptr && nested->is_object();
  const json& source = nested_lesson ? *nested : item;

  LessonWarning entry;
  if (const json* relevance = types::json_member(item, "relevance")) {
    entry.relevance = lesson_number_as_float(*relevance);
  } else if (!nested_lesson) {
    if (const json* score = types::json_member(item, "score")) entry.relevance = lesson_number_as_float(*score);
  }
  entry.severity = lesson_severity_of(source);
  entry.title = lesson_display_title(source);
  entry.body = lesson_prevention_text(source).value_or("");
  if (const std::string* id = types::json_string_member(source, "id")) entry.id = *id;
  entry.superseded = superseded_lesson(source);
  return entry;
}

types::ToolResult assemble_ground_bundle(GroundSources sources) {
  const GroundingSelection& selection = sources.selection;
  const bool shadow = selection.selection_mode == "shadow";

  std::string text(kGroundHeader);
  if (selection.status == "unavailable") text += kGroundUnavailable;
  if (!sources.coordination_text.empty()) text += sources.coordination_text + "\n";
  if (const auto entries = ground_lesson_entries(sources.lessons.get()); !entries.empty()) {
    const std::string rendered = render_lessons_warning(entries, /*compact=*/true);
    text.append(rendered, rendered.find_first_not_of('\n') == std::string::npos
                              ? rendered.size()
                              : rendered.find_first_not_of('\n'))
        .append("\n\n");
  }
  if (const std::string notes = render_degraded_notes(sources.lessons.get()); !notes.empty()) {
    text += notes + "\n";
  }
  if (!sources.feed_items.empty()) text += render_grounding_items(sources.feed_items) + "\n";
  text += render_grounding_block(selection.hits, /*compact=*/false);
  if (shadow) {
    if (!sources.decision_matches.empty()) {
      text += "\n" + render_decision_matches(unboxed_ground_values(sources.decision_matches));
    }
    if (!sources.doc_matches.empty()) {
      text += "\n" + render_doc_matches(unboxed_ground_values(sources.doc_matches));
    }
  }
  if (!sources.recent_media.empty()) {
    text += "\n[RECENT_MEDIA] " + std::to_string(sources.recent_media.size()) +
            " recent media asset(s) available in this scope. Use media(action=\"status\", "
            "content_id=\"...\") for processing items, then media(action=\"search\", "
            "query=\"...\") once indexed.\n";
  }
  text += kGroundFieldsLine;
  if (sources.git_text) text += *sources.git_text;
  if (!sources.team_text.empty()) text += "\n" + sources.team_text;

  if (!shadow) retain_grounded_results(sources.recall.get(), selection.hits);

  json structured = json::object();
  structured["recall"] = sources.recall.take();
  structured["grounding_retrieval"] = grounding_shadow_summary_json(selection);
  if (shadow) {
    structured["decision_matches"] = ground_array_of(sources.decision_matches);
    structured["doc_matches"] = ground_array_of(sources.doc_matches);
  }
  structured["lessons"] = sources.lessons.take();
  structured["skills"] = sources.skills.take();
  structured["recent_media"] = ground_array_of(sources.recent_media);
  structured["grounding_hits"] = grounding_hits_to_json(selection.hits);
  structured["feed_items"] = ground_array_of(sources.feed_items);
  return types::text_result_with_structured(std::move(text), std::move(structured));
}

}  // namespace qx::tools
