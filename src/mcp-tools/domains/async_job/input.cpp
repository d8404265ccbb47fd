/*
 * Ties the keys of a job call to the members of VexalJobInput and attaches the description, type
 * and format published for them. The table is built at compile time, and each call hands back a
 * reference to the same record.
 */
#include "mcp-tools/domains/async_job/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

// The pointer is unnamed and never read; its type alone picks this overload.
const types::json::Record& describe(const VexalJobInput*) {
  namespace j = types::json;
  using J = VexalJobInput;
  // The order of entries is also the order of positional values: the fifth is job_id, the sixth
  // the cursor. Moving an entry changes what a positional call means.
  static constexpr j::Field fields[] = {
      j::field<&J::action>("action").facts(
          {.description = "Required. One of: submit_export, submit_aggregate, poll, result."}),
      j::field<&J::collection>("collection")
          .facts({.description =
                      "submit_*: source collection (transcripts | decisions | lessons | docs)."}),
      j::field<&J::filter>("filter").facts(
          {.description = "submit_*: optional record filter (JSON object with field/op/value "
                          "conditions; e.g. {\"updated_at\": {\"$gte\": \"2026-01-01\"}}).",
           .type = j::SchemaType::object,
           .open = true}),
      j::field<&J::options>("options").facts(
          {.description = "submit_export: {include_content?: bool}. submit_aggregate: {bucket: "
                          "hour|day|week|month}.",
           .type = j::SchemaType::object,
           .open = true}),
      j::field<&J::job_id>("job_id").facts(
          {.description = "poll/result: job_id returned by submit."}),
      j::field<&J::cursor>("cursor").facts(
          {.description = "result: starting `seq` for pagination."}),
      j::field<&J::limit>("limit").facts(
          {.description = "result: page size (default 50, max 200)."}),
      j::field<&J::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (falls back to session state)", .format = "uuid"}),
      j::field<&J::project_id>("project_id")
          .facts({.description = "Optional project filter (submit only)", .format = "uuid"}),
  };
  // Static because the caller receives a reference that has to outlive this call.
  static constexpr j::Record record{"VexalJobInput", fields};
  return record;
}

}  // namespace qx::tools
