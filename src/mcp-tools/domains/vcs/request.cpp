// A row of the action table made into the one request of a call.
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/vcs/call.hpp"
#include "mcp-tools/domains/vcs/operations.hpp"
#include "mcp-types/overloaded.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using types::Overloaded;

// What the checks settled that the body sends in another form than the
// agent wrote it.
struct VcsCheckedValues {
  // Set by a VcsProjectCheck that parsed a project id and read by the VcsProjectUuid body source.
  // It stays empty when the row has no such check, or when an optional project_id was absent.
  std::optional<types::Uuid> project;
};

// Absent and blank text both come back as an empty string, so callers need a single emptiness test
// for "not given".
std::string vcs_trimmed(const std::optional<std::string>& text) {
  return text ? std::string(types::trim_white_space(*text)) : std::string();
}

bool vcs_addresses_repository(const VcsCall& call) {
  switch (call.row.base) {
    case VcsBase::workspace:
      return false;
    case VcsBase::repository:
      return true;
    case VcsBase::named_repository:
      // A `repo` alone does not narrow the listing: only an explicit
      // repository path or an owner does.
      return call.input.repo_ref.has_value() || call.input.owner.has_value();
  }
  return false;
}

// Picks the workspace or the repository prefix. A refusal from resolve_repo_ref is passed on
// unchanged, so the agent sees its message.
Result<std::string, types::ClientError> vcs_request_base(const VcsCall& call) {
  if (!vcs_addresses_repository(call)) return vcs_workspace_base_path(call.workspace);
  auto repository = resolve_repo_ref(call.input);
  if (!repository) return err(std::move(repository).error());
  return vcs_repo_base_path(call.workspace, *repository);
}

// Runs one entry of the row's check list. An empty result means the check passed; an error ends
// the request. The monostate alternative passes without looking at the input.
std::optional<types::ClientError> vcs_run_check(const VcsCheck& check, const VcsInput& in,
                                                VcsCheckedValues& checked) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::optional<types::ClientError> { return std::nullopt; },
          [&](const VcsRequireText& c) -> std::optional<types::ClientError> {
            // Blank text counts as missing, in line with the path and body code that trims the
            // same members later.
            if (vcs_trimmed(in.*c.member).empty()) return vcs_validation(std::string(c.message));
            return std::nullopt;
          },
          [&](VcsRequireNumber) -> std::optional<types::ClientError> {
            // Tests presence alone: 0 or a negative number passes here.
            if (!in.number) return vcs_validation("number is required");
            return std::nullopt;
          },
          [&](const VcsRequireJson& c) -> std::optional<types::ClientError> {
            if (!(in.*c.member)) return vcs_validation(std::string(c.message));
            return std::nullopt;
          },
          [&](VcsProjectCheck c) -> std::optional<types::ClientError> {
            // An optional project id may be left out, but once given it must parse as a UUID even
            // when the row does not require it.
            if (!c.required && !in.project_id) return std::nullopt;
            auto project = require_project_uuid(in.project_id);
            if (!project) return std::move(project).error();
            // Kept so that the body sends the parsed UUID's own text form instead of the agent's
            // spelling.
            checked.project = *project;
            return std::nullopt;
          },
      },
      check);
}

Result<std::string, types::ClientError> vcs_segment_text(const VcsSegment& segment,
                                                         const VcsInput& in) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> Result<std::string, types::ClientError> { return std::string(); },
          [&](VcsNumberSegment) -> Result<std::string, types::ClientError> {
            // An absent number would be written as 0, so a row using this segment relies on
            // VcsRequireNumber having run first.
            return std::to_string(in.number.value_or(0));
          },
          [&](const VcsTextSegment& s) -> Result<std::string, types::ClientError> {
            // "." or ".." would be merged with the segment before it on the
            // way to the service and address another record.
            auto encoded = client::encode_path_segment(vcs_trimmed(in.*s.member));
            if (!encoded) return err(vcs_validation("Invalid " + std::string(s.field)));
            return std::move(*encoded);
          },
          [&](VcsCompareSegment) -> Result<std::string, types::ClientError> {
            // The joined text always contains "...", so it can never be exactly "." or ".."; the
            // plain component encoder is enough and there is no refusal to handle.
            return client::percent_encode_component(vcs_trimmed(in.base) + "..." +
                                                    vcs_trimmed(in.head));
          },
      },
      segment);
}

// Replaces each "{}" of the row's path with the next entry of row.segments. For "/pulls/{}/files"
// and number 7, the marker is found at 7, "/pulls/" and "7" are appended, 9 characters are
// dropped, and "/files" follows after the loop. The base is not searched, so braces in a
// repository name are never taken for a marker.
Result<std::string, types::ClientError> vcs_filled_path(const VcsCall& call, std::string base) {
  std::string_view rest = call.row.path;
  std::size_t next = 0;
  for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
    base.append(rest.substr(0, at));
    // at() throws when the path has more markers than the row has segments, so the two must be
    // kept in step in the action table.
    auto segment = vcs_segment_text(call.row.segments.at(next++), call.input);
    if (!segment) return err(std::move(segment).error());
    base.append(*segment);
    rest.remove_prefix(at + 2);
  }
  base.append(rest);
  return base;
}

// Gives one query value as text, or nothing when the field is absent. Plain text is passed as
// written and trimmed text may come back empty; push_vcs_query_param drops the empty ones. The
// provider comes from the call, not from input.provider.
std::optional<std::string> vcs_query_value(const VcsQuerySource& source, const VcsCall& call) {
  const VcsInput& in = call.input;
  return std::visit(Overloaded{
                        [&](VcsProviderValue) { return call.provider; },
                        [&](VcsText member) { return in.*member; },
                        [&](VcsTrimmedText t) { return trim_optional(in.*t.member); },
                        [&](VcsInteger member) -> std::optional<std::string> {
                          if (!(in.*member)) return std::nullopt;
                          // Any present integer is sent, 0 and negative ones included. A present
                          // false flag is likewise sent as "false" instead of being dropped.
                          return std::to_string(*(in.*member));
                        },
                        [&](VcsFlag member) { return bool_query_value(in.*member); },
                    },
                    source);
}

// An empty result leaves the key out of the body object. That differs from an empty text, an empty
// list or false, which can be sent as values.
std::optional<nlohmann::json> vcs_body_value(const VcsBodyKey& key, const VcsInput& in,
                                             const VcsCheckedValues& checked) {
  using Value = std::optional<nlohmann::json>;
  return std::visit(
      Overloaded{
          [&](VcsText member) -> Value {
            const std::optional<std::string>& text = in.*member;
            if (!text) return std::nullopt;
            switch (key.inclusion) {
              case VcsInclusion::required:
                // Trimmed the same way VcsRequireText tests it. The blank case is left to that
                // check; without it in the row, a blank text would go out as "".
                return nlohmann::json(vcs_trimmed(text));
              case VcsInclusion::non_blank:
                if (auto kept = non_blank_string(text)) return nlohmann::json(std::move(*kept));
                return std::nullopt;
              case VcsInclusion::given:
                // Sent exactly as written, spaces and the empty string included, so an agent can
                // set a field to "".
                return nlohmann::json(*text);
            }
            return std::nullopt;
          },
          [&](VcsFlag member) -> Value {
            if (!(in.*member)) return std::nullopt;
            return nlohmann::json(*(in.*member));
          },
          [&](VcsJson member) -> Value {
            if (!(in.*member)) return std::nullopt;
            return (in.*member)->get();
          },
          [&](VcsList member) -> Value {
            const auto& list = in.*member;
            // Under non_blank an empty list is the same as an absent one. Under the other
            // inclusions it is sent as [].
            if (!list || (key.inclusion == VcsInclusion::non_blank && list->empty())) {
              return std::nullopt;
            }
            return types::json_array_of_strings(*list);
          },
          [&](VcsProjectUuid) -> Value {
            if (!checked.project) return std::nullopt;
            return nlohmann::json(checked.project->to_string());
          },
      },
      key.source);
}

std::optional<nlohmann::json> vcs_request_body(const VcsCall& call,
                                               const VcsCheckedValues& checked) {
  const VcsBody& body = call.row.body;
  switch (body.kind) {
    case VcsBodyKind::none:
      return std::nullopt;
    case VcsBodyKind::value:
      // Checked present: the configuration is the body itself.
      return (call.input.*body.value)->get();
    case VcsBodyKind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const VcsBodyKey& key : body.keys) {
        // An empty key marks the end of the used entries; entries after it are ignored.
        if (key.key.empty()) break;
        if (auto value = vcs_body_value(key, call.input, checked)) {
          out[std::string(key.key)] = std::move(*value);
        }
      }
      // The object is returned even when no key was filled, so such a row sends {} and not an
      // empty body.
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

// The order of the steps decides which refusal the agent sees: repository first, then the row's
// checks in table order, then the path segments. The checks must run before the path and the body,
// because the path writes an absent number as 0 and the body reads the project UUID that the
// checks store.
Result<VcsRequest, types::ClientError> prepare_vcs_request(const VcsCall& call) {
  auto base = vcs_request_base(call);
  if (!base) return err(std::move(base).error());

  VcsCheckedValues checked;
  for (const VcsCheck& check : call.row.checks) {
    if (auto refused = vcs_run_check(check, call.input, checked)) return err(std::move(*refused));
  }

  auto path = vcs_filled_path(call, std::move(*base));
  if (!path) return err(std::move(path).error());

  VcsQuery query;
  for (const VcsQueryKey& key : call.row.query) {
    // As with the body keys, an empty key ends the row's query list.
    if (key.key.empty()) break;
    push_vcs_query_param(query, key.key, vcs_query_value(key.source, call));
  }

  return VcsRequest{.method = call.row.method,
                    .path = append_vcs_query(*path, query),
                    .body = vcs_request_body(call, checked)};
}

// Fills the first "{}" with the reply's count: "{} links" with {"links": [a, b]} becomes "2
// links". A summary without a marker is returned as it is and the reply is not counted.
std::string vcs_summary_line(std::string_view summary, const nlohmann::json& reply) {
  std::string line(summary);
  if (const std::size_t at = line.find("{}"); at != std::string::npos) {
    line.replace(at, 2, std::to_string(count_reply_items(reply)));
  }
  return line;
}

}  // namespace qx::tools
