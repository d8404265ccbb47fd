/*
 * Translates capsule, share, chunk and audit records between C++ and JSON. Each record has a
 * describe overload whose static table names its members, and the shared json functions read and
 * write by that table, so the functions here mostly pick the record type and the direction.
 * Decoders take text or an already parsed value and report failure as a DecodeError in the Result;
 * writers return a new JSON value. The order of a table matters as well as its names, because the
 * array form of a record is read by position.
 */
#include "mcp-client/calls/capsule_records.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-types/json/json_writer.hpp"

namespace qx::client {

namespace json = types::json;
using types::DecodeError;

// In the array form a `defaulted` field may be left off the end, a plain
// optional one may not (null stands for its absence there).

const json::Record& describe(const SablecratePolicy*) {
  using R = SablecratePolicy;
  // The last field is plain, so the array form needs all eight. The three defaulted fields can be
  // missing only from the object form. The same reasoning applies to each table below: the last
  // plain field sets the shortest array.
  static constexpr json::Field fields[] = {
      json::field<&R::audience>("audience"),
      json::field<&R::permissions>("permissions"),
      json::defaulted<&R::include_personal>("include_personal"),
      json::field<&R::include_code>("include_code"),
      json::field<&R::redaction_level>("redaction_level"),
      json::defaulted<&R::allowed_sections>("allowed_sections"),
      json::defaulted<&R::denied_sections>("denied_sections"),
      json::field<&R::max_inline_tokens>("max_inline_tokens"),
  };
  // Static, like the table it is built from, so the reference returned stays valid after the call
  // and every call yields the same record.
  static constexpr json::Record record{"SablecratePolicy", fields};
  return record;
}

const json::Record& describe(const SablecrateSection*) {
  using R = SablecrateSection;
  // Only stale_count can be left off the array form, which therefore has ten or eleven elements.
  // Title, summary and chunk_ids are defaulted too, but last_verified_at after them is plain, so
  // in an array their places must be filled.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::defaulted<&R::title>("title"),
      json::defaulted<&R::summary>("summary"),
      json::field<&R::content_type>("content_type"),
      json::field<&R::item_count>("item_count"),
      json::field<&R::inline_tokens>("inline_tokens"),
      json::field<&R::fingerprint>("fingerprint"),
      json::defaulted<&R::chunk_ids>("chunk_ids"),
      json::field<&R::data>("data"),
      json::field<&R::last_verified_at>("last_verified_at"),
      json::defaulted<&R::stale_count>("stale_count"),
  };
  static constexpr json::Record record{"SablecrateSection", fields};
  return record;
}

const json::Record& describe(const SablecrateThinSection*) {
  using R = SablecrateThinSection;
  // No field has a default, so the array form is exactly id, items and threshold in that order.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::items>("items"),
      json::field<&R::threshold>("threshold"),
  };
  static constexpr json::Record record{"SablecrateThinSection", fields};
  return record;
}

const json::Record& describe(const SablecrateLinks*) {
  using R = SablecrateLinks;
  // All ten links are plain: in the array form a link that is absent holds its place with null.
  // Putting a new link between two others would shift the position of those after it, and arrays
  // in the old order would then be read into the wrong members.
  static constexpr json::Field fields[] = {
      json::field<&R::prompt_markdown>("prompt_markdown"),
      json::field<&R::self>("self"),
      json::field<&R::context_markdown>("context_markdown"),
      json::field<&R::context_text>("context_text"),
      json::field<&R::chunks>("chunks"),
      json::field<&R::stream>("stream"),
      json::field<&R::share_url>("share_url"),
      json::field<&R::project_explorer_url>("project_explorer_url"),
      json::field<&R::knowledge_graph_url>("knowledge_graph_url"),
      json::field<&R::code_graph_url>("code_graph_url"),
  };
  static constexpr json::Record record{"SablecrateLinks", fields};
  return record;
}

// Every member has a value when missing, so any prefix of the array form
// is a whole scope.
const json::Record& describe(const SablecrateResolvedScope*) {
  using R = SablecrateResolvedScope;
  // For example, an array of two elements sets resolution_method and confidence and leaves the
  // other five members at their defaults.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::resolution_method>("resolution_method"),
      json::defaulted<&R::confidence>("confidence"),
      json::defaulted<&R::workspace_id>("workspace_id"),
      json::defaulted<&R::workspace_name>("workspace_name"),
      json::defaulted<&R::project_id>("project_id"),
      json::defaulted<&R::project_name>("project_name"),
      json::defaulted<&R::resolved_from>("resolved_from"),
  };
  static constexpr json::Record record{"SablecrateResolvedScope", fields};
  return record;
}

const json::Record& describe(const SablecrateReadinessCheck*) {
  using R = SablecrateReadinessCheck;
  // All four fields are plain, so the array form cannot be shortened.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::label>("label"),
      json::field<&R::passed>("passed"),
      json::field<&R::weight>("weight"),
  };
  static constexpr json::Record record{"SablecrateReadinessCheck", fields};
  return record;
}

const json::Record& describe(const SablecrateReadiness*) {
  using R = SablecrateReadiness;
  // The four lists are both defaulted and omitted when empty, and the two settings belong
  // together: a readiness with empty lists is written with score and label alone, and reading that
  // back gives empty lists again. With only omitted_when_empty, the reader would have no default
  // for a list the writer left out.
  static constexpr json::Field fields[] = {
      json::field<&R::score>("score"),
      json::field<&R::label>("label"),
      json::defaulted<&R::missing_sections>("missing_sections").omitted_when_empty(),
      json::defaulted<&R::thin_sections>("thin_sections").omitted_when_empty(),
      json::defaulted<&R::suggestions>("suggestions").omitted_when_empty(),
      json::defaulted<&R::checks>("checks").omitted_when_empty(),
  };
  static constexpr json::Record record{"SablecrateReadiness", fields};
  return record;
}

const json::Record& describe(const SablecrateResponse*) {
  using R = SablecrateResponse;
  // The last field, readiness, is plain, so the array form needs all twenty. In the object form a
  // reply without capsule_id or schema_version still decodes, with the default in its place, so a
  // successful decode does not prove that the reply named a capsule.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::schema_version>("schema_version"),
      json::defaulted<&R::capsule_id>("capsule_id"),
      json::field<&R::source>("source"),
      json::field<&R::name>("name"),
      json::field<&R::purpose>("purpose"),
      json::field<&R::mode>("mode"),
      json::field<&R::scope>("scope"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::generated_at>("generated_at"),
      json::field<&R::expires_at>("expires_at"),
      json::field<&R::fingerprint>("fingerprint"),
      json::field<&R::freshness>("freshness"),
      json::defaulted<&R::policy>("policy"),
      json::field<&R::bootstrap>("bootstrap"),
      json::defaulted<&R::sections>("sections"),
      json::defaulted<&R::links>("links"),
      json::field<&R::status>("status"),
      json::field<&R::redaction_summary>("redaction_summary"),
      json::field<&R::resolved_scope>("resolved_scope"),
      json::field<&R::readiness>("readiness"),
  };
  static constexpr json::Record record{"SablecrateResponse", fields};
  return record;
}

// Takes the raw reply text, for callers that have not parsed it. Use the value form below when a
// JSON tree already exists, for instance after unwrapping an outer member.
Result<SablecrateResponse, DecodeError> sablecrate_response_from_text(std::string_view text) {
  return json::from_text<SablecrateResponse>(text);
}

// The caller gives the tree up: it is handed on as an rvalue, so its contents should not be read
// after the call.
Result<SablecrateResponse, DecodeError> sablecrate_response_from_value(nlohmann::json&& value) {
  return json::from_value<SablecrateResponse>(std::move(value));
}

nlohmann::json sablecrate_response_to_value(const SablecrateResponse& capsule) {
  nlohmann::json out;
  // The value starts as null and to_value fills it in place from the describe table.
  json::to_value(capsule, out);
  return out;
}

nlohmann::json sablecrate_response_list_to_value(std::span<const SablecrateResponse> capsules) {
  // Set to an array explicitly because a default-constructed nlohmann::json is null; without this
  // an empty span would give null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (const SablecrateResponse& capsule : capsules) {
    out.push_back(sablecrate_response_to_value(capsule));
  }
  return out;
}

// ---- shares ----

const json::Record& describe(const SablecrateAckSummary*) {
  using R = SablecrateAckSummary;
  // The array form needs only acked_at; the three defaulted fields may be left off from the end.
  // Of these only sections_read is marked to be omitted when empty.
  static constexpr json::Field fields[] = {
      json::field<&R::acked_at>("acked_at"),
      json::defaulted<&R::sections_read>("sections_read").omitted_when_empty(),
      json::defaulted<&R::notes>("notes"),
      json::defaulted<&R::user_id>("user_id"),
  };
  static constexpr json::Record record{"SablecrateAckSummary", fields};
  return record;
}

// The array form needs the first eighteen members; the last four may be
// left off.
const json::Record& describe(const SablecrateShareResponse*) {
  using R = SablecrateShareResponse;
  // The limit of eighteen comes from consumed_at, the last plain field. Warnings, single_use and
  // use_count stand before it, so their defaults help only in the object form. A plain field added
  // at the end would raise the limit to the full length and make arrays that stop after
  // consumed_at fail.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::capsule_id>("capsule_id"),
      json::field<&R::name>("name"),
      json::field<&R::audience>("audience"),
      json::field<&R::permissions>("permissions"),
      json::defaulted<&R::token_prefix>("token_prefix"),
      json::field<&R::share_url>("share_url"),
      json::field<&R::api_url>("api_url"),
      json::field<&R::agent_url>("agent_url"),
      json::field<&R::expires_at>("expires_at"),
      json::field<&R::revoked_at>("revoked_at"),
      json::field<&R::last_accessed_at>("last_accessed_at"),
      json::field<&R::created_at>("created_at"),
      json::defaulted<&R::warnings>("warnings"),
      json::defaulted<&R::single_use>("single_use"),
      json::field<&R::max_uses>("max_uses"),
      json::defaulted<&R::use_count>("use_count"),
      json::field<&R::consumed_at>("consumed_at"),
      json::defaulted<&R::latest_ack>("latest_ack"),
      json::defaulted<&R::unlock_key>("unlock_key"),
      json::defaulted<&R::unlock_destinations>("unlock_destinations"),
      json::defaulted<&R::unlock_key_active>("unlock_key_active"),
  };
  static constexpr json::Record record{"SablecrateShareResponse", fields};
  return record;
}

Result<SablecrateShareResponse, DecodeError> sablecrate_share_from_text(std::string_view text) {
  return json::from_text<SablecrateShareResponse>(text);
}

// Consumes the parsed tree, like the capsule decoder above; pass a copy if the reply is still
// needed.
Result<SablecrateShareResponse, DecodeError> sablecrate_share_from_value(nlohmann::json&& value) {
  return json::from_value<SablecrateShareResponse>(std::move(value));
}

// The Result holds either the list or an error, so a caller has no partial list to work with after
// a failure.
Result<std::vector<SablecrateShareResponse>, DecodeError> sablecrate_share_list_from_value(
    nlohmann::json&& value) {
  return json::from_value<std::vector<SablecrateShareResponse>>(std::move(value));
}

// Writes through the same table that the decoders read, so a member added there appears in both
// directions.
nlohmann::json sablecrate_share_to_value(const SablecrateShareResponse& share) {
  nlohmann::json out;
  json::to_value(share, out);
  return out;
}

// There are three outcomes to tell apart: a summary, an empty optional for no summary, and a
// DecodeError. Test the Result first and then the optional inside it, since success alone does not
// mean that an acknowledgement exists.
Result<std::optional<SablecrateAckSummary>, DecodeError> sablecrate_ack_summary_from_text(
    std::string_view text) {
  return json::from_text<std::optional<SablecrateAckSummary>>(text);
}

// The same three outcomes as the text form, from a tree that the caller gives up.
Result<std::optional<SablecrateAckSummary>, DecodeError> sablecrate_ack_summary_from_value(
    nlohmann::json&& value) {
  return json::from_value<std::optional<SablecrateAckSummary>>(std::move(value));
}

const json::Record& describe(const SablecrateShareRequest*) {
  using R = SablecrateShareRequest;
  // Absent members are treated in two ways. The first nine are written as null, while the last
  // five, from max_uses on, are left out. A request with only a name therefore gives nine members,
  // eight of them null. Moving written_as_null to or from a field changes what is sent for
  // requests that never set it.
  static constexpr json::Field fields[] = {
      json::field<&R::name>("name").written_as_null(),
      json::field<&R::audience>("audience").written_as_null(),
      json::field<&R::include_personal>("include_personal").written_as_null(),
      json::field<&R::include_code>("include_code").written_as_null(),
      json::field<&R::redaction_level>("redaction_level").written_as_null(),
      json::field<&R::permissions>("permissions").written_as_null(),
      json::field<&R::expires_in_days>("expires_in_days").written_as_null(),
      json::field<&R::expires_at>("expires_at").written_as_null(),
      json::field<&R::multi_use>("multi_use").written_as_null(),
      json::field<&R::max_uses>("max_uses"),
      json::field<&R::allow_risky_policy>("allow_risky_policy"),
      json::field<&R::auto_install_skill>("auto_install_skill"),
      json::field<&R::require_unlock_key>("require_unlock_key"),
      json::field<&R::unlock_destinations>("unlock_destinations"),
  };
  static constexpr json::Record record{"SablecrateShareRequest", fields};
  return record;
}

// Gives the request as a tree; write_capsule_share_request builds its text from this one, so both
// show the same members and nulls.
nlohmann::json sablecrate_share_request_to_value(const SablecrateShareRequest& request) {
  nlohmann::json out;
  json::to_value(request, out);
  return out;
}

std::string write_capsule_share_request(const SablecrateShareRequest& request) {
  std::string out;
  // Going through nlohmann::json means that the members are held sorted by name, so the text does
  // not follow the order of the describe table.
  types::json::write_value(out, sablecrate_share_request_to_value(request));
  return out;
}

// ---- chunk ----

const json::Record& describe(const SablecrateChunkResponse*) {
  using R = SablecrateChunkResponse;
  // The three ids are defaulted but come first, and redaction_summary at the end is plain, so an
  // array must hold all nine elements. An object may lack the ids, and they then take their
  // default values.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::capsule_id>("capsule_id"),
      json::defaulted<&R::chunk_id>("chunk_id"),
      json::defaulted<&R::section_id>("section_id"),
      json::field<&R::section_title>("section_title"),
      json::field<&R::content_type>("content_type"),
      json::field<&R::item_count>("item_count"),
      json::field<&R::fingerprint>("fingerprint"),
      json::field<&R::data>("data"),
      json::field<&R::redaction_summary>("redaction_summary"),
  };
  static constexpr json::Record record{"SablecrateChunkResponse", fields};
  return record;
}

// Expects the chunk itself as the top-level value; any envelope around it has to be removed before
// the call.
Result<SablecrateChunkResponse, DecodeError> sablecrate_chunk_from_value(nlohmann::json&& value) {
  return json::from_value<SablecrateChunkResponse>(std::move(value));
}

nlohmann::json sablecrate_chunk_to_value(const SablecrateChunkResponse& chunk) {
  nlohmann::json out;
  json::to_value(chunk, out);
  return out;
}

// A chunk "c1" of section "s2" with an item_count of 3 gives "Fetched chunk c1 from section s2 (3
// item(s)).". The ids are inserted as they stand, without quoting or a check for empty text.
std::string render_chunk_fetched(const SablecrateChunkResponse& chunk) {
  std::string out = "Fetched chunk ";
  out.append(chunk.chunk_id).append(" from section ").append(chunk.section_id).append(" (");
  // The count is the one the record states, not one taken from data. An absent count prints as 0,
  // so the message does not tell "none" from "not stated".
  out.append(std::to_string(chunk.item_count.value_or(0))).append(" item(s)).");
  return out;
}

// ---- audit events ----

const json::Record& describe(const SablecrateAuditEventResponse*) {
  using R = SablecrateAuditEventResponse;
  // The last field, created_at, is plain, so an array needs all twelve elements. Event_kind,
  // access_scope and details can be missing only from an object.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::capsule_id>("capsule_id"),
      json::field<&R::export_id>("export_id"),
      json::field<&R::share_id>("share_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::user_id>("user_id"),
      json::defaulted<&R::event_kind>("event_kind"),
      json::defaulted<&R::access_scope>("access_scope"),
      json::field<&R::token_prefix>("token_prefix"),
      json::defaulted<&R::details>("details"),
      json::field<&R::created_at>("created_at"),
  };
  static constexpr json::Record record{"SablecrateAuditEventResponse", fields};
  return record;
}

// Reads a JSON array of events as the top-level value, and yields either the list or an error.
Result<std::vector<SablecrateAuditEventResponse>, DecodeError> sablecrate_audit_events_from_text(
    std::string_view text) {
  return json::from_text<std::vector<SablecrateAuditEventResponse>>(text);
}

Result<std::vector<SablecrateAuditEventResponse>, DecodeError> sablecrate_audit_events_from_value(
    nlohmann::json&& value) {
  return json::from_value<std::vector<SablecrateAuditEventResponse>>(std::move(value));
}

nlohmann::json sablecrate_audit_events_to_value(
    std::span<const SablecrateAuditEventResponse> events) {
  // As with the capsule list, starting from an array makes an empty span come out as [] and not
  // null.
  nlohmann::json out = nlohmann::json::array();
  for (const SablecrateAuditEventResponse& event : events) {
    // Appends a null placeholder and then fills it where it stands, so no separate value is built
    // and moved in. The reference from back() is used before the next push_back, which may move
    // the elements and make it invalid.
    out.push_back(nullptr);
    json::to_value(event, out.back());
  }
  return out;
}

}  // namespace qx::client
