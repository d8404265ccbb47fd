/*
 * Declares how the arguments of a `capsule` call map onto CapsuleInput and decodes them. One
 * static table ties JSON names to struct members and carries the descriptions, word lists and
 * formats that go with them. capsule_input_from_value hands the JSON to the generic decoder, which
 * works from that table, and turns a decoding failure into the client's Validation error. The word
 * lists inform the agent; a value outside them is left for the action that reads it to accept or
 * refuse.
 */
#include "mcp-tools/domains/capsule/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

namespace j = types::json;

// run_capsule_open is where these words part ways: a text format returns a document, "ndjson" a
// stream, and "summary" or no format the capsule record. Another word is refused there with a
// Validation error.
constexpr std::string_view kCapsuleInputFormats[] = {"summary", "markdown", "text", "ndjson"};
// A create sends the audience trimmed and in lower case, so " Team " goes out as "team". The
// automatic share of a session capsule checks its audience once more before it is used.
constexpr std::string_view kCapsuleInputAudiences[] = {
    "self", "team", "external_agent", "public_link", "support", "bootstrap_link"};
// A create with scope "session" and no include_code sends "lazy"; with other scopes the member is
// left out of the request.
constexpr std::string_view kCapsuleInputCodeModes[] = {"none", "lazy", "inline"};
// A create with scope "session" fills in "standard" when no level is given. An explicit "none" is
// kept as it is.
constexpr std::string_view kCapsuleInputRedactionLevels[] = {"none", "standard", "strict"};
// What a capsule covers. When create gets no scope it sends "project" if a project is known from
// the call or the configuration, and "workspace" otherwise. "session" is compared by exact bytes,
// and it also brings in the session defaults and the need for a session or transcript id.
constexpr std::string_view kCapsuleInputScopes[] = {"workspace", "project", "session"};
// A create with scope "session" and no purpose sends "handoff". In other scopes an absent purpose
// stays absent.
constexpr std::string_view kCapsuleInputPurposes[] = {
    "bootstrap", "handoff", "snapshot", "debug", "review", "onboarding", "external_agent", "custom"};
// A session create without a mode asks for "snapshot"; other creates leave the member out, so the
// choice is then the service's.
constexpr std::string_view kCapsuleInputModes[] = {"live", "snapshot"};
// Filter words for audit events. They are separate from kCapsuleInputScopes, which says what a
// capsule covers, although both fields have "scope" in their names.
constexpr std::string_view kCapsuleInputAccessScopes[] = {"authenticated", "authenticated_share",
                                                          "public_share"};
// The same three words are spelled out in the description of `graph` below, so a new kind has to
// be added in both places.
constexpr std::string_view kCapsuleInputGraphKinds[] = {"explorer", "knowledge", "code"};

}  // namespace

// The parameter has no name and is never read: its type alone picks the overload, which is how
// generic code finds the table for a given struct. CapsuleCreateBody offers its own describe in
// the same way.
const j::Record& describe(const CapsuleInput*) {
  using C = CapsuleInput;
  using S = j::SchemaType;
  // Entries stand in the order of the struct's members, because the positional form reads them by
  // place: element 0 is action, element 1 capsule_id. Inserting an entry in the middle shifts the
  // later ones for callers that send an array. A new member needs the struct line, an entry here
  // and a higher CAPSULE_INPUT_FIELD_COUNT. The two lists of JsonValue can hold any JSON in C++,
  // so their entries state `items` as object themselves. The table is static, so the record below
  // can refer to it after this function has returned.
  static constexpr j::Field fields[] = {
      j::field<&C::action>("action").facts(
          {.description = "Action to perform", .words = CAPSULE_ACTIONS}),
      j::field<&C::capsule_id>("capsule_id").facts({.description = "Sablecrate ID"}),
      j::field<&C::share_token>("share_token")
          .facts({.description = "Existing zelth_/capsule_ share token"}),
      j::field<&C::share_id>("share_id").facts({.description = "Sablecrate share UUID"}),
      j::field<&C::url>("url").facts({.description = "Sablecrate or Zelth share URL"}),
      j::field<&C::format>("format").facts(
          {.description = "Output format", .words = kCapsuleInputFormats}),
      j::field<&C::hydrate>("hydrate").facts(
          {.description = "Whether to fully hydrate the capsule"}),
      j::field<&C::chunk_id>("chunk_id").facts({.description = "Chunk ID for chunk action"}),
      j::field<&C::cursor_chunk_id>("cursor_chunk_id")
          .facts({.description = "NDJSON stream cursor chunk ID"}),
      j::field<&C::audience>("audience")
          .facts({.description =
                      "Share audience. team creates an authenticated member link; "
                      "external_agent/public_link/support create token-gated links. self is "
                      "valid for capsule policy but does not mint share tokens.",
                  .words = kCapsuleInputAudiences}),
      j::field<&C::expires_in_days>("expires_in_days")
          .facts({.description =
                      "Share expiry in days (defaults: team=7, external_agent/public_link/support=1)"}),
      j::field<&C::multi_use>("multi_use")
          .facts({.description =
                      "Allow the share to be opened multiple times until expires_at. Defaults to "
                      "true for team links and false for external_agent/public_link/support "
                      "links. Single-use links have a ~120s grace window after first open so "
                      "parallel summary+markdown reads can finish; reads after the grace return "
                      "410 Gone."}),
      j::field<&C::include_personal>("include_personal")
          .facts({.description = "Include personal artifacts"}),
      j::field<&C::include_code>("include_code")
          .facts({.description = "Code inclusion mode", .words = kCapsuleInputCodeModes}),
      j::field<&C::redaction_level>("redaction_level")
          .facts({.description = "Redaction level", .words = kCapsuleInputRedactionLevels}),
      j::field<&C::permissions>("permissions")
          .facts({.description = "Permissions for the capsule/share"}),
      j::field<&C::scope>("scope").facts(
          {.description = "Capsule scope", .words = kCapsuleInputScopes}),
      j::field<&C::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&C::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&C::session_id>("session_id")
          .facts({.description = "External AI-tool session id for action=create with "
                                 "scope=session. Selects the owner-visible transcript for this "
                                 "session."}),
      j::field<&C::transcript_id>("transcript_id")
          .facts({.description = "Exact transcript UUID for action=create with scope=session. "
                                 "Takes precedence over session_id.",
                  .format = "uuid"}),
      j::field<&C::purpose>("purpose").facts(
          {.description = "Capsule purpose", .words = kCapsuleInputPurposes}),
      j::field<&C::name>("name").facts({.description = "Capsule/share name"}),
      j::field<&C::mode>("mode").facts(
          {.description =
               "Capsule mode. `live` (default, recommended): manifest is regenerated on every "
               "share open against current data, surfacing fresh decisions/lessons/etc. "
               "`snapshot`: frozen point-in-time copy. Snapshots are built synchronously when "
               "they complete in \u22648s; very large captures fall back to an async queue and "
               "return 202 ACCEPTED with generation_status=\"pending\" \u2014 poll the capsule "
               "until completed before sharing.",
           .words = kCapsuleInputModes}),
      j::field<&C::sections>("sections").facts({.description = "Explicit sections to include"}),
      j::field<&C::event_kind>("event_kind").facts({.description = "Filter audit events by kind"}),
      j::field<&C::access_scope>("access_scope")
          .facts({.description = "Filter audit events by access scope",
                  .words = kCapsuleInputAccessScopes}),
      j::field<&C::limit>("limit").facts(
          {.description = "Maximum audit events or list caps (list action)"}),
      j::field<&C::offset>("offset").facts({.description = "Audit result offset"}),
      j::field<&C::graph>("graph").facts(
          {.description = "Graph kind for action=graph: explorer | knowledge | code",
           .words = kCapsuleInputGraphKinds}),
      j::field<&C::max_uses>("max_uses")
          .facts({.description =
                      "Burn-after-N-reads cap for action=share. Team links default to no max-use "
                      "cap; token-gated single-use links default to max_uses=1 with a ~120s grace "
                      "window after first open."}),
      j::field<&C::max_inline_tokens>("max_inline_tokens")
          .facts({.description = "Cap inline section tokens during action=create"}),
      j::field<&C::refresh_if_stale>("refresh_if_stale")
          .facts({.description = "Force regenerate manifest if stale (action=create only)"}),
      j::field<&C::folder_path>("folder_path")
          .facts({.description =
                      "Absolute folder path for scope auto-resolution. When set with no "
                      "project_id, the MCP client looks up indexed-projects.json (same lookup as "
                      "init) to find the matching project. Prevents empty-capsule failures from "
                      "guessing the wrong workspace/project id."}),
      j::field<&C::project_name>("project_name")
          .facts({.description = "Project name for scope auto-resolution. When set with no "
                                 "project_id, the backend resolves it via fuzzy match within the "
                                 "workspace."}),
      j::field<&C::allow_risky_policy>("allow_risky_policy")
          .facts({.description =
                      "On action=share with external_agent/public_link/support audience: "
                      "explicitly accept the risk of leaving personal artifacts, code, weak "
                      "redaction, or a >7-day expiry in the share. Default false. Without this "
                      "flag, the backend enumerates each risky setting and suggests three fixes "
                      "(tighten policy, switch to bootstrap_link audience, or set this flag)."}),
      j::field<&C::sections_read>("sections_read")
          .facts({.description =
                      "For action=ack: section ids the recipient actually read (e.g. "
                      "[\"decisions\", \"lessons\"]). Surfaces in list_shares so the sender knows "
                      "what the recipient focused on."}),
      j::field<&C::notes>("notes").facts(
          {.description = "For action=create: free-form handoff notes included in the capsule "
                          "(especially useful when no transcript exists). For action=ack: "
                          "free-text note attached to the receipt."}),
      j::field<&C::pin_items>("pin_items")
          .facts({.description =
                      "Force-include specific items or preserve external handoff references. "
                      "Each entry is `{\"kind\": "
                      "\"doc\"|\"event\"|\"task\"|\"decision\"|\"lesson\"|\"todo\"|\"plan\"|"
                      "\"diagram\"|\"skill\"|\"reminder\"|\"preference\"|\"constraint\"|"
                      "\"github_run\"|\"commit\"|\"url\", \"id\": \"<uuid-or-external-ref>\", "
                      "\"title\"?: \"...\", \"url\"?: \"...\"}`. UUID ids appear in their "
                      "manifest section with `pinned: true`; non-UUID ids are included in the "
                      "Handoff Notes section instead of failing.",
                  .items = S::object}),
      j::field<&C::external_refs>("external_refs")
          .facts({.description =
                      "External artifacts to include in Handoff Notes without requiring "
                      "Quorvelantrix UUIDs, e.g. `[{\"kind\": \"github_run\", \"id\": "
                      "\"123456\", \"url\": "
                      "\"https://github.com/org/repo/actions/runs/123456\", \"title\": "
                      "\"Deploy run\"}]`.",
                  .items = S::object}),
      j::field<&C::from_capsule_id>("from_capsule_id")
          .facts({.description = "For action=diff: the older capsule id to compare against (the "
                                 "\"from\" side of the diff)."}),
      j::field<&C::to_capsule_id>("to_capsule_id")
          .facts({.description =
                      "For action=diff: the newer capsule id (the \"to\" side of the diff)."}),
      j::field<&C::cron>("cron").facts(
          {.description = "For action=schedule: cron expression that regenerates the capsule on "
                          "a schedule (e.g. \"0 14 * * 1-5\" for weekday 14:00 UTC). POSIX cron "
                          "\u2014 5 or 6 fields."}),
      j::field<&C::auto_install_skill>("auto_install_skill")
          .facts({.description =
                      "On action=share: when true, the recipient's `ack` registers this share as "
                      "a project-scoped Skill in their workspace so their agent surfaces it via "
                      "[MATCHED_SKILLS] next time. Default false."}),
      j::field<&C::schedule_id>("schedule_id")
          .facts({.description = "For action=schedule_delete: the schedule id returned by "
                                 "capsule(action=\"schedule\") or "
                                 "capsule(action=\"schedule_list\")."}),
      j::field<&C::refresh_shares>("refresh_shares")
          .facts({.description = "For action=schedule: when true, the worker also re-shares the "
                                 "refreshed capsule with the existing share audience on each "
                                 "tick. Default false."}),
      j::field<&C::require_unlock_key>("require_unlock_key")
          .facts({.description =
                      "On action=share: gate the rich Tier-2 destinations (explorer, "
                      "knowledge_graph, code_graph, chunks, stream) behind a generated revocable "
                      "key. The Tier-1 overview + navigation map stay open with the link; the key "
                      "is returned ONCE in the result and sent by recipients as the X-Capsule-Key "
                      "header. Keyed shares default to multi-use. Default false."}),
      j::field<&C::unlock_destinations>("unlock_destinations")
          .facts({.description =
                      "On action=share with require_unlock_key=true: which Tier-2 destinations "
                      "the key unlocks (explorer, knowledge_graph, code_graph, chunks, stream). "
                      "Omit for all."}),
  };
  // Stops the build when the table and the published count differ, for example 49 entries against
  // a count of 48. It compares lengths alone: a struct member without an entry, or two entries in
  // the wrong order, still compiles.
  static_assert(std::size(fields) == CAPSULE_INPUT_FIELD_COUNT);
  // The name given here is also the one capsule_input_expecting puts into its text, so renaming
  // the record changes both. too_long is set for this record because it is decoded from arguments;
  // CapsuleCreateBody, which this tool writes out as a request body, leaves it at its default.
  static constexpr j::Record record{
      .name = "CapsuleInput",
      .fields = fields,
      .too_long = j::LongArray::fewer_elements_in_array,
  };
  // The reference points at a static constant, so callers share one record and may keep the
  // reference for as long as the program runs.
  return record;
}

// Takes the name from the record instead of spelling it again, so this text cannot drift from the
// declaration.
std::string capsule_input_expecting() {
  // The name is made a std::string first, because the literal on the left needs a string operand
  // to be joined with.
  return "struct " + std::string(j::record_of<CapsuleInput>().name);
}

// Checks the shape of the arguments, not their sense: {"action": "foo"} decodes well and is turned
// down later by run_capsule_call. The caller must not count on the contents of `arguments`
// afterwards, whether the decoding worked or not.
Result<CapsuleInput, types::ClientError> capsule_input_from_value(nlohmann::json&& arguments) {
  // A named rvalue reference is an lvalue, so without std::move here the JSON would not be handed
  // over to the decoder.
  auto decoded = j::from_value<CapsuleInput>(std::move(arguments));
  if (!decoded) {
    // Keeps the decoder's message and wraps it as Validation, the same kind of error the actions
    // return for bad input, so callers handle one error type for both.
    return err(
        types::ClientError(types::ClientError::Validation{std::move(decoded).error().message}));
  }
  // Moves the record out, since it holds dozens of optional strings and lists that would otherwise
  // be copied.
  return std::move(decoded).value();
}

}  // namespace qx::tools
