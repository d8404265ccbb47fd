/*
 * Holds the field tables of the records nested in the smart-context reply. Each describe overload
 * is chosen by its pointer type and returns a static record, which the JSON layer uses for reading
 * and writing. Entry order is part of the format, because records can also arrive as positional
 * arrays. Whether an entry is field or defaulted decides what input may omit.
 */
#include "mcp-client/records/context_nested.hpp"

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const Lesson*) {
  using R = Lesson;
  // All four members have the same type, so swapping two entries would still compile and decode,
  // yet put positional text in the wrong member.
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::trigger>("trigger"),
      json::field<&R::prevention>("prevention"),
      json::field<&R::severity>("severity"),
  };
  static constexpr json::Record record{"Lesson", fields};
  return record;
}

const json::Record& describe(const RememberItem*) {
  using R = RememberItem;
  static constexpr json::Field fields[] = {
      json::field<&R::content>("content"),
      json::field<&R::importance>("importance"),
  };
  static constexpr json::Record record{"RememberItem", fields};
  return record;
}

const json::Record& describe(const RulesNotice*) {
  using R = RulesNotice;
  // status and latest are plain strings and must be present; the other three are optional and may
  // be absent from an object.
  static constexpr json::Field fields[] = {
      json::field<&R::status>("status"),
      json::field<&R::current>("current"),
      json::field<&R::latest>("latest"),
      json::field<&R::files_checked>("files_checked"),
      json::field<&R::update_command>("update_command"),
  };
  static constexpr json::Record record{"RulesNotice", fields};
  return record;
}

const json::Record& describe(const VersionNotice*) {
  using R = VersionNotice;
  // behind may be missing from an object, but as the first entry, with undefaulted ones after it,
  // it cannot be dropped from an array.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::behind>("behind"),
      json::field<&R::current>("current"),
      json::field<&R::latest>("latest"),
      json::field<&R::upgrade_command>("upgrade_command"),
  };
  static constexpr json::Record record{"VersionNotice", fields};
  return record;
}

const json::Record& describe(const SemanticIntent*) {
  using R = SemanticIntent;
  // The three defaulted entries sit in the middle, and the optional ones after them still need
  // their elements, so a positional intent has all nine.
  static constexpr json::Field fields[] = {
      json::field<&R::intent_type>("intent_type"),
      json::field<&R::risk_level>("risk_level"),
      json::defaulted<&R::confidence>("confidence"),
      json::defaulted<&R::decision_detected>("decision_detected"),
      json::defaulted<&R::capture_worthy>("capture_worthy"),
      json::field<&R::suggested_capture_type>("suggested_capture_type"),
      json::field<&R::suggested_capture_title>("suggested_capture_title"),
      json::field<&R::extracted_entities>("extracted_entities"),
      json::field<&R::explanation>("explanation"),
  };
  static constexpr json::Record record{"SemanticIntent", fields};
  return record;
}

const json::Record& describe(const ContextPressure*) {
  using R = ContextPressure;
  static constexpr json::Field fields[] = {
      json::field<&R::level>("level"),
      json::field<&R::tokens>("tokens"),
      json::field<&R::threshold>("threshold"),
  };
  static constexpr json::Record record{"ContextPressure", fields};
  return record;
}

const json::Record& describe(const SuggestedRule*) {
  using R = SuggestedRule;
  // The last two entries are defaulted, so an array may stop after category: four elements are
  // enough for six fields. keywords is defaulted too, but instruction and category follow it, so
  // its element must stay.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::defaulted<&R::keywords>("keywords"),
      json::field<&R::instruction>("instruction"),
      json::field<&R::category>("category"),
      json::defaulted<&R::confidence>("confidence"),
      json::defaulted<&R::occurrence_count>("occurrence_count"),
  };
  static constexpr json::Record record{"SuggestedRule", fields};
  return record;
}

const json::Record& describe(const SmartContextItem*) {
  using R = SmartContextItem;
  // score is a float, and 0.1f widened to double prints as 0.10000000149011612; written_shortest
  // asks for the short form instead. Every defaulted entry stands before item_id and item_type, so
  // an array needs all five elements even when both of those are none.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::typ>("typ"),
      json::defaulted<&R::value>("value"),
      json::defaulted<&R::score>("score").written_shortest(),
      json::field<&R::item_id>("item_id"),
      json::field<&R::item_type>("item_type"),
  };
  static constexpr json::Record record{"SmartContextItem", fields};
  return record;
}

const json::Record& describe(const MatchedSkillSummary*) {
  using R = MatchedSkillSummary;
  // id, name and title have neither a default nor an optional type, so a skill without one of them
  // does not decode. The optional ids at the end keep a positional skill at its full nine
  // elements.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::name>("name"),
      json::field<&R::title>("title"),
      json::defaulted<&R::has_actions>("has_actions"),
      json::defaulted<&R::priority>("priority"),
      json::field<&R::scope>("scope"),
      json::field<&R::visibility>("visibility"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
  };
  static constexpr json::Record record{"MatchedSkillSummary", fields};
  return record;
}

const json::Record& describe(const TeamRecommendation*) {
  using R = TeamRecommendation;
  // priority is a plain field here, unlike in MatchedSkillSummary, so the zero initialiser in the
  // struct does not make it omissible.
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::action>("action"),
      json::field<&R::rationale>("rationale"),
      json::field<&R::priority>("priority"),
  };
  static constexpr json::Record record{"TeamRecommendation", fields};
  return record;
}

const json::Record& describe(const TeamPrioritySignal*) {
  using R = TeamPrioritySignal;
  // score must be present, unlike the defaulted one in SmartContextItem, but it is written in the
  // same short float form.
  static constexpr json::Field fields[] = {
      json::field<&R::kind>("kind"),
      json::field<&R::id>("id"),
      json::field<&R::signal>("signal"),
      json::field<&R::score>("score").written_shortest(),
  };
  static constexpr json::Record record{"TeamPrioritySignal", fields};
  return record;
}

const json::Record& describe(const VcsContext*) {
  using R = VcsContext;
  // Every list is defaulted and skipped when empty, so a context without activity is written as {}
  // and {} reads back as five empty lists.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::repos>("repos").omitted_when_empty(),
      json::defaulted<&R::open_pulls>("open_pulls").omitted_when_empty(),
      json::defaulted<&R::recent_activity>("recent_activity").omitted_when_empty(),
      json::defaulted<&R::notifications>("notifications").omitted_when_empty(),
      json::defaulted<&R::open_issues>("open_issues").omitted_when_empty(),
  };
  static constexpr json::Record record{"VcsContext", fields};
  return record;
}

}  // namespace qx::client
