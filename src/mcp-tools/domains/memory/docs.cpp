/*
 * Builds, sends and renders the document and roadmap requests of the memory actions, and finds
 * documents by their words. A search lists documents for the query, adds an unfiltered-by-query
 * listing when the best score is weak, and ranks the merged set; resolve_doc_by_title uses it to
 * turn a title into an id. Creates fill in the scope, serialize a private body record and post it,
 * and a successful post invalidates the cached documents. The functions keep no state here;
 * configuration and caches are reached through the client.
 */
#include "mcp-tools/domains/memory/docs.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <limits>
#include <set>
#include <utility>

#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using Json = nlohmann::json;

// Shown where an id or a type is missing; render_doc also treats a date with this value as absent.
constexpr std::string_view kDocEmDash = "\xE2\x80\x94";
// A first-ranked document at or above this score spares the second listing.
constexpr std::int64_t kStrongDocMatch = 650;

// Null stands for a value that is no object, a missing member and a member that is no string. The
// pointer leads into the given JSON and ends with it.
const std::string* doc_text_member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string doc_text_or(const Json& value, const char* name, std::string_view fallback) {
  const std::string* text = doc_text_member(value, name);
  return text ? *text : std::string(fallback);
}

namespace j = types::json;

// The metadata is free JSON, sent as the caller gave it.
struct DocCreateBody {
  // The field order matters: create_doc_body fills this struct by position, and workspace_id and
  // project_id have the same type, so exchanging them would still compile and send the wrong ids.
  std::string title;
  std::string content;
  std::optional<std::string> doc_type;
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> is_personal;
};

// The parameter is unnamed and serves only to choose the overload by type. The tables are static,
// so the returned reference and the field list inside the record stay valid after the call.
const j::Record& describe(const DocCreateBody*) {
  using R = DocCreateBody;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::content>("content"),
      j::field<&R::doc_type>("doc_type"),
      j::field<&R::metadata>("metadata"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::is_personal>("is_personal"),
  };
  static constexpr j::Record record{
      .name = "DocCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Filled by position as well, with the same care needed for the two neighbouring ids.
struct RoadmapCreateBody {
  std::string title;
  std::optional<std::vector<RoadmapMilestone>> milestones;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> is_personal;
};

const j::Record& describe(const RoadmapCreateBody*) {
  using R = RoadmapCreateBody;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::milestones>("milestones"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::is_personal>("is_personal"),
  };
  static constexpr j::Record record{
      .name = "RoadmapCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Every create body completes its scope the same way: the request's
// workspace with the request's project, else the configured workspace with
// the request's project or the configured one.
std::pair<std::optional<types::Uuid>, std::optional<types::Uuid>> doc_create_scope(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace,
    const std::optional<types::Uuid>& project) {
  // A workspace given without a project stays without one, so the configured project is not paired
  // with a workspace it may not belong to. A project given alone is combined with the configured
  // workspace.
  if (workspace) return {workspace, project};
  const types::ClientConfig config = client.effective_config();
  return {types::Uuid::parse_optional(config.default_workspace_id),
          project ? project : types::Uuid::parse_optional(config.default_project_id)};
}

// Reads the score that score_doc_matches wrote on the best document. No value means that nothing
// matched, which the search treats like a weak match.
std::optional<std::int64_t> first_doc_score(const std::vector<Json>& ranked) {
  if (ranked.empty() || !ranked.front().is_object()) return std::nullopt;
  auto it = ranked.front().find("match_score");
  if (it == ranked.front().end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // A number too large for the signed type is capped at the maximum and so still counts as
    // strong.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(v);
  }
  return it->get<std::int64_t>();
}

// A reply in which no list is recognised adds nothing and raises no error.
void append_listed_docs(std::vector<Json>& out, const Json& reply) {
  const Json* list = unwrap_list_envelope(reply);
  if (!list) return;
  out.insert(out.end(), list->begin(), list->end());
}

// The first occurrence of each id (else title) stays; keyless entries all stay.
std::vector<Json> docs_without_repeats(std::vector<Json> docs) {
  std::set<std::string, std::less<>> seen_ids, seen_titles;
  std::vector<Json> out;
  out.reserve(docs.size());
  for (auto& doc : docs) {
    bool keep = true;
    // Ids and titles are tracked apart: a title is compared only between entries without an id.
    // Two documents with different ids and the same title therefore both stay.
    if (const std::string* id = doc_text_member(doc, "id")) {
      keep = seen_ids.insert(*id).second;
    } else if (const std::string* title = doc_text_member(doc, "title")) {
      keep = seen_titles.insert(*title).second;
    }
    if (keep) out.push_back(std::move(doc));
  }
  return out;
}

// Accepts an object with named members or an array of exactly four values in the order title,
// description, target_date, status. The title must be a string; any other shape gives no
// milestone.
std::optional<RoadmapMilestone> milestone_from_value(const Json& value) {
  // False only for a wrong type. Null is accepted and leaves the field absent, which is how an
  // array skips a position: ["Beta", null, "Q3", null] sets the title and target_date alone.
  auto optional_text = [](const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  RoadmapMilestone m;
  if (value.is_object()) {
    auto title = value.find("title");
    if (title == value.end() || !title->is_string()) return std::nullopt;
    m.title = title->get<std::string>();
    const std::pair<const char*, std::optional<std::string>*> rest[] = {
        {"description", &m.description}, {"target_date", &m.target_date}, {"status", &m.status}};
    for (const auto& [name, slot] : rest) {
      auto it = value.find(name);
      // A missing member is fine, but one of the wrong type rejects the whole milestone and not
      // just that field.
      if (it != value.end() && !optional_text(*it, *slot)) return std::nullopt;
    }
    return m;
  }
  if (value.is_array() && value.size() == 4) {
    if (!value[0].is_string()) return std::nullopt;
    m.title = value[0].get<std::string>();
    if (!optional_text(value[1], m.description) || !optional_text(value[2], m.target_date) ||
        !optional_text(value[3], m.status)) {
      return std::nullopt;
    }
    return m;
  }
  return std::nullopt;
}

Result<types::JsonValue, types::ClientError> post_doc_write(const client::McpClient& client,
                                                            std::string_view path,
                                                            const client::OutgoingBody& out) {
  auto reply = client.post<types::JsonValue>(path, out);
  // Only a successful write changes what the cached reads should show; after a failed one the
  // caches are kept.
  if (reply) client::invalidate_doc_caches(client);
  return reply;
}

}  // namespace

// The names equal the keys milestone_from_value reads from an object, so a milestone goes out
// under the names it came in with.
const j::Record& describe(const RoadmapMilestone*) {
  using R = RoadmapMilestone;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::description>("description"),
      j::field<&R::target_date>("target_date"),
      j::field<&R::status>("status"),
  };
  static constexpr j::Record record{"RoadmapMilestone", fields};
  return record;
}

std::string render_doc(const Json& reply) {
  // The record may be wrapped in the reply; the listed member names tell the helper what a
  // document looks like.
  const Json& record = unwrap_record_object(reply, {"id", "title", "content"});
  std::string out = "**" + doc_text_or(record, "title", "Untitled") + "**\nID: " +
                    doc_text_or(record, "id", kDocEmDash) + "\nType: " +
                    doc_text_or(record, "doc_type", kDocEmDash);
  const std::pair<const char*, const char*> dates[] = {{"created_at", "\nCreated: "},
                                                       {"updated_at", "\nUpdated: "}};
  for (const auto& [name, label] : dates) {
    const std::string* date = doc_text_member(record, name);
    if (date && *date != kDocEmDash) out += label + *date;
  }
  out += "\n\n";
  const std::string* content = doc_text_member(record, "content");
  const std::string_view body = content ? types::trim_white_space(*content) : std::string_view();
  // Content that is missing, not a string or only white space gets the same placeholder sentence.
  out += body.empty() ? std::string_view("Content is empty.") : body;
  return out;
}

// Serves both get_doc, when no single document stands out, and list_docs with a query. The closing
// hint about exact titles holds because an equal title is an exact match in scoring.
std::string render_doc_candidates(std::string_view query, const std::vector<Json>& candidates) {
  std::string out = "Found " + std::to_string(candidates.size()) + " docs matching \"" +
                    std::string(types::trim_white_space(query)) + "\":\n\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Json& doc = candidates[i];
    out += std::to_string(i + 1) + ". **" + doc_text_or(doc, "title", "Untitled") + "** (id: " +
           doc_text_or(doc, "id", kDocEmDash) + ") [" + doc_text_or(doc, "doc_type", "unknown") + "]\n";
  }
  out +=
      "\nUse memory(action=\"get_doc\", doc_id=\"...\") with one of the IDs, or pass the exact "
      "title as doc_id.";
  return out;
}

// The page is what gets fetched for scoring and the result is what the caller sees, so a small
// limit still leaves some documents to rank. A limit of 3 gives 5 and 3, 200 gives 100 and 25, and
// 0 or a negative one gives 5 and 1.
DocSearchSizes doc_search_sizes(std::optional<std::int64_t> limit) {
  if (!limit) return {50, 10};
  return {std::clamp<std::int64_t>(*limit, 5, 100),
          static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, 25))};
}

// Returns scored matches, best first, possibly none. An empty result is a success here, and
// callers decide whether it is an error.
Result<std::vector<Json>, types::ClientError> search_memory_docs(const client::McpClient& client,
                                                                 const DocSearchRequest& request) {
  const DocSearchSizes sizes = doc_search_sizes(request.limit);
  const std::string query(types::trim_white_space(request.query));
  client::DocListFilter filter;
  filter.workspace_id = request.workspace_id;
  filter.project_id = request.project_id;
  filter.doc_type = request.doc_type;
  filter.is_personal = request.is_personal;
  filter.query = query;
  filter.limit = sizes.page_size;
  auto first = client::client_list_docs(client, filter);
  if (!first) return qx::err(std::move(first).error());
  std::vector<Json> candidates;
  append_listed_docs(candidates, first->get());

  // Scores a copy, so that candidates stays complete for the merge below; the ranked list is
  // already cut to the result size.
  const auto first_ranking = score_doc_matches(candidates, query, sizes.result_size);
  const auto strongest = first_doc_score(first_ranking);
  // At 600 the second listing is made, at 840 it is skipped. The second request differs only in
  // having no query, so documents the query listing left out get a chance to score.
  if (!strongest || *strongest < kStrongDocMatch) {
    filter.query.reset();
    auto second = client::client_list_docs(client, filter);
    // A failure here fails the whole search, even when the first listing had weak matches.
    if (!second) return qx::err(std::move(second).error());
    append_listed_docs(candidates, second->get());
  }
  // The query listing was added first, so its copy of a repeated document is the one kept. Without
  // that step one document could appear twice and be its own runner-up in pick_confident_doc.
  return score_doc_matches(docs_without_repeats(std::move(candidates)), query, sizes.result_size);
}

Result<ResolvedDoc, types::ClientError> resolve_doc_by_title(const client::McpClient& client,
                                                             std::string_view text,
                                                             const DocSearchRequest& filters) {
  const std::string_view trimmed = types::trim_white_space(text);
  // A UUID is returned without a request, so whether the document exists shows only when the
  // caller uses the id.
  if (auto id = types::Uuid::parse(trimmed)) return ResolvedDoc{*id, std::nullopt};
  DocSearchRequest request = filters;
  // The text replaces any query in the filters; the other filters apply unchanged.
  request.query = std::string(text);
  auto found = search_memory_docs(client, request);
  if (!found) return qx::err(std::move(found).error());
  const std::vector<Json>& docs = *found;
  if (docs.empty()) {
    return qx::err(types::ClientError::Validation{
        "No docs found matching \"" + std::string(text) +
        "\". Use memory(action=\"list_docs\", query=\"" + std::string(text) +
        "\") to inspect candidates."});
  }
  // A pick whose id is missing or no UUID is not an error by itself: control falls through to the
  // general lookup below.
  if (const Json* pick = pick_confident_doc(docs, text)) {
    if (const std::string* id_text = doc_text_member(*pick, "id")) {
      if (auto id = types::Uuid::parse(*id_text)) {
        ResolvedDoc resolved{*id, std::nullopt};
        // The note tells the caller which document the words led to, and is left out when the text
        // was that very id, letter case aside.
        if (!(types::ascii_lowercase(*id_text) == types::ascii_lowercase(trimmed))) {
          resolved.note = "Resolved \"" + std::string(text) + "\" to doc **" +
                          doc_text_or(*pick, "title", "Untitled") + "** (id: " + *id_text + ").";
        }
        return resolved;
      }
    }
  }
  // The last resort is the title lookup shared with other items, over the documents already found
  // and with at most five candidates. It yields one id with its note, or an error.
  static constexpr std::string_view kDocTitleMembers[] = {"title"};
  const Json items(docs);
  const auto candidates = rank_lookup_candidates(items, text, kDocTitleMembers, 5);
  auto outcome = resolve_lookup_candidates("docs", text, candidates);
  if (!outcome) return qx::err(std::move(outcome).error());
  return ResolvedDoc{outcome->id, std::move(outcome->note)};
}

std::string doc_warm_cache_key(const types::Uuid& workspace_id,
                               const std::optional<std::string>& scope_key,
                               const std::optional<types::Uuid>& project_id,
                               std::string_view doc_id) {
  // The prefix keeps document entries apart from other keys of the same scope, and trimming makes
  // padded ids share an entry. Letter case is left as given, so callers should pass the canonical
  // spelling, as get_doc_by_id does.
  return scoped_warm_cache_key(workspace_id, scope_key, project_id,
                               "doc:" + std::string(types::trim_white_space(doc_id)));
}

client::OutgoingBody create_doc_body(const client::McpClient& client,
                                     const CreateDocRequest& request) {
  const auto [workspace, project] = doc_create_scope(client, request.workspace_id, request.project_id);
  // Positional, in the order of DocCreateBody's fields; workspace and project come from the
  // completed scope and not straight from the request.
  const DocCreateBody body{request.title, request.content, request.doc_type,   request.metadata,
                           workspace,     project,         request.is_personal};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> memory_create_doc_action(
    const client::McpClient& client, const CreateDocRequest& request) {
  return post_doc_write(client, "/docs", create_doc_body(client, request));
}

Result<types::JsonValue, types::ClientError> memory_get_doc_action(const client::McpClient& client,
                                                                   const types::Uuid& doc_id) {
  return client::client_get_doc(client, doc_id);
}

Result<types::JsonValue, types::ClientError> list_workspace_docs_task(
    const client::McpClient& client, std::optional<std::int64_t> page_size,
    std::optional<std::string> doc_type, const types::Uuid& workspace_id) {
  // Lists by workspace and optional type alone. The page size is passed on as given, without the
  // limits that doc_search_sizes applies.
  client::DocListFilter filter;
  filter.workspace_id = workspace_id;
  filter.doc_type = std::move(doc_type);
  filter.limit = page_size;
  return client::client_list_docs(client, filter);
}

std::optional<std::vector<RoadmapMilestone>> milestones_from_values(
    const std::optional<std::vector<types::JsonValue>>& values) {
  // No list and an empty list stay distinct: absent input gives an absent result, while a list
  // whose entries are all unreadable gives an empty one. The entries kept are in input order.
  if (!values) return std::nullopt;
  std::vector<RoadmapMilestone> out;
  for (const auto& value : *values) {
    if (auto m = milestone_from_value(value.get())) out.push_back(std::move(*m));
  }
  return out;
}

client::OutgoingBody create_roadmap_body(const client::McpClient& client,
                                         const CreateRoadmapRequest& request) {
  // Completes the scope by the same rule as create_doc_body, so documents and roadmaps created
  // from equal requests land in the same place.
  const auto [workspace, project] = doc_create_scope(client, request.workspace_id, request.project_id);
  const RoadmapCreateBody body{request.title, request.milestones, workspace, project,
                               request.is_personal};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> memory_create_roadmap_action(
    const client::McpClient& client, const CreateRoadmapRequest& request) {
  // Goes through the same post as documents, so creating a roadmap also invalidates the document
  // caches.
  return post_doc_write(client, "/docs/roadmap", create_roadmap_body(client, request));
}

}  // namespace qx::tools
