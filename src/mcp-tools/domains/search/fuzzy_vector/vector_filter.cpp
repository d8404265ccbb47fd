/*
 * Renders a parsed vector filter in two forms, a short text in braces and a JSON object. Both skip
 * unset fields and write the time through one helper, so they agree on it.
 */
#include "mcp-tools/domains/search/fuzzy_vector/vector_filter.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace qx::tools {

namespace {

// The time as the service's RFC 3339 form: "+00:00" and the fewest
// fraction digits.
std::string rfc3339(const types::Timestamp& t) {
  return t.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

}  // namespace

std::string describe_vector_filter(const ParsedVectorFilter& filter) {
  std::vector<std::string> parts;
  if (filter.project_id) parts.push_back("project=" + filter.project_id->to_string());
  if (filter.branch) parts.push_back("branch=" + *filter.branch);
  if (filter.language) parts.push_back("lang=" + *filter.language);
  // The star only marks the value as a prefix in the text; the object form carries the bare
  // prefix.
  if (filter.path_prefix) parts.push_back("path=" + *filter.path_prefix + "*");
  if (filter.updated_after) parts.push_back("updated>=" + rfc3339(*filter.updated_after));
  if (filter.decision_id) parts.push_back("decision=" + filter.decision_id->to_string());
  // An empty filter gets a word of its own, so the text is never a bare pair of braces.
  if (parts.empty()) return "<none>";
  std::string out = "{";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  out += '}';
  return out;
}

nlohmann::json vector_filter_to_value(const ParsedVectorFilter& filter) {
  // Starting from an object keeps an empty filter as {} where a default JSON value would be null.
  nlohmann::json out = nlohmann::json::object();
  if (filter.branch) out["branch"] = *filter.branch;
  if (filter.path_prefix) out["path_prefix"] = *filter.path_prefix;
  if (filter.language) out["language"] = *filter.language;
  if (filter.updated_after) out["updated_after"] = rfc3339(*filter.updated_after);
  if (filter.decision_id) out["decision_id"] = filter.decision_id->to_string();
  return out;
}

}  // namespace qx::tools
