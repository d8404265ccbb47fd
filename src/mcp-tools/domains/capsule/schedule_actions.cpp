/*
 * Registers, lists and deletes the timed regeneration of capsules through the service. Each action
 * requires its identifier, turns it into a path segment, sends one request and returns rendered
 * text together with the service's JSON reply. The first failing step ends the action with its
 * error, so nothing is sent until all the checks have passed. Nothing about a schedule is stored
 * here.
 */
#include "mcp-tools/domains/capsule/schedule_actions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/text_schedule.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

// The JSON body of a schedule request. The member names sent are those listed in describe below,
// so a new field must be added in both places.
struct CapsuleScheduleBody {
  std::string cron;
  bool refresh_shares = false;
  std::optional<std::string> name;
};

// The pointer is never read; its type alone selects this overload. The fields and the record are
// static because the function returns a reference that must outlive the call.
const types::json::Record& describe(const CapsuleScheduleBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&CapsuleScheduleBody::cron>("cron"),
      j::field<&CapsuleScheduleBody::refresh_shares>("refresh_shares"),
      j::field<&CapsuleScheduleBody::name>("name"),
  };
  static constexpr j::Record record{"CapsuleScheduleBody", fields};
  return record;
}

}  // namespace

// Does no checking of its own: an absent cron becomes an empty string. run_capsule_schedule
// therefore calls require_cron before it builds the body.
client::OutgoingBody capsule_schedule_body(const CapsuleInput& input) {
  const CapsuleScheduleBody body{input.cron.value_or(std::string()),
                                 input.refresh_shares.value_or(false), input.name};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

// Identifiers go into the path as given: no trimming and no capsule or
// share reference is looked for in them.
ToolOutcome run_capsule_schedule(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto capsule_id = require_capsule_id(input.capsule_id);
  if (!capsule_id) return qx::err(std::move(capsule_id).error());
  // The checked value is used only to stop the action; the body is built from the input itself.
  auto cron = require_cron(input.cron);
  if (!cron) return qx::err(std::move(cron).error());
  auto segment = capsule_path_segment(*capsule_id, "capsule_id");
  if (!segment) return qx::err(std::move(segment).error());
  auto reply = call.client.post<types::JsonValue>("/capsules/" + *segment + "/schedule",
                                                  capsule_schedule_body(input));
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().get();
  // The text is made while value is still intact, since the return moves it away.
  std::string text = render_schedule_registered(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Needs only a capsule_id. The path ends in the plural "schedules", whereas registering posts to
// the singular "schedule".
ToolOutcome run_capsule_schedule_list(const CapsuleCall& call) {
  auto capsule_id = require_capsule_id(call.input.capsule_id);
  if (!capsule_id) return qx::err(std::move(capsule_id).error());
  auto segment = capsule_path_segment(*capsule_id, "capsule_id");
  if (!segment) return qx::err(std::move(segment).error());
  auto reply = call.client.get<types::JsonValue>("/capsules/" + *segment + "/schedules");
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().get();
  std::string text = render_schedule_list(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// A schedule is addressed by its own id, with no capsule in the path, so a capsule_id in the input
// is not looked at.
ToolOutcome run_capsule_schedule_delete(const CapsuleCall& call) {
  auto schedule_id = require_schedule_id(call.input.schedule_id);
  if (!schedule_id) return qx::err(std::move(schedule_id).error());
  auto segment = capsule_path_segment(*schedule_id, "schedule_id");
  if (!segment) return qx::err(std::move(segment).error());
  auto reply = call.client.request<types::JsonValue>("DELETE", "/capsules/schedules/" + *segment);
  if (!reply) return qx::err(std::move(reply).error());
  // The message is composed here from the id the caller gave, not from the reply, which is passed
  // on only as the JSON half of the answer.
  std::string text = "\u2713 schedule deleted \u00b7 schedule_id=" + *schedule_id +
                     "\nThe worker stops firing it on the next poll.";
  return tool_result_from_text_and_json(std::move(text), std::move(reply).value().get());
}

}  // namespace qx::tools
