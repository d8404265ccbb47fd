#include "mcp-client/entity_kinds.hpp"

#include <string>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

struct EntityKindName {
  std::string_view name;
  std::string_view segment;
};

// "keyresults" and "backlogviews" are deliberately absent: the service never
// used those spellings.
constexpr EntityKindName kEntityKindNames[] = {
    {"goal", "goals"},
    {"goals", "goals"},
    {"kr", "key-results"},
    {"keyresult", "key-results"},
    {"key_result", "key-results"},
    {"key-result", "key-results"},
    {"key_results", "key-results"},
    {"key-results", "key-results"},
    {"risk", "risks"},
    {"risks", "risks"},
    {"ticket", "tickets"},
    {"tickets", "tickets"},
    {"sprint", "sprints"},
    {"sprints", "sprints"},
    {"review", "reviews"},
    {"reviews", "reviews"},
    {"handoff", "handoffs"},
    {"handoffs", "handoffs"},
    {"release", "releases"},
    {"releases", "releases"},
    {"incident", "incidents"},
    {"incidents", "incidents"},
    {"experiment", "experiments"},
    {"experiments", "experiments"},
    {"discussion", "discussions"},
    {"discussions", "discussions"},
    {"coordination", "coordinations"},
    {"coordinations", "coordinations"},
    {"backlog", "backlog-views"},
    {"backlogview", "backlog-views"},
    {"backlog_view", "backlog-views"},
    {"backlog-view", "backlog-views"},
    {"backlog_views", "backlog-views"},
    {"backlog-views", "backlog-views"},
};

}  // namespace

std::string_view entity_kinds_joined() {
  static const std::string joined = [] {
    std::string out;
    for (std::string_view kind : ENTITY_KINDS) {
      if (!out.empty()) out.append(", ");
      out.append(kind);
    }
    return out;
  }();
  return joined;
}

std::optional<std::string_view> entity_kind_path_segment(std::string_view kind) {
  // The longest name has 13 bytes, and no capital letter takes more than
  // three times the bytes of the ASCII letter it lower-cases to, so a longer
  // text cannot match and need not be lower-cased at all.
  if (kind.empty() || kind.size() > 64) return std::nullopt;
  const std::string lowered = types::unicode_lowercase(kind);
  for (const EntityKindName& entry : kEntityKindNames) {
    if (entry.name == lowered) return entry.segment;
  }
  return std::nullopt;
}

}  // namespace qx::client
