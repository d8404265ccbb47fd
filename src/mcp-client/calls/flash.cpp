/*
 * Sends the flash operations as POST requests and holds the member tables from which their JSON
 * bodies are written. The public calls differ in path and body type alone: each hands over to
 * flash_post, which writes the text through the matching describe table, sets a parsed value
 * beside it and posts the two together. The tables decide what an absent member becomes: null
 * where the field is marked written_as_null, left out where it is not.
 */
#include "mcp-client/calls/flash.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace qx::client {

namespace json = types::json;

// The pointer is never read; its type alone picks the overload. No field here is marked
// written_as_null, so an entry with nothing but text is written as {"text":"..."}. The facts on
// metadata announce an object, though the C++ member can hold any JSON value.
const json::Record& describe(const FlashEntryInput*) {
  using R = FlashEntryInput;
  // The descriptions are what the instruct tool publishes for each member
  // of an entry.
  static constexpr json::Field fields[] = {
      json::field<&R::text>("text").facts({.description = "Instruction text"}),
      json::field<&R::id>("id").facts({.description = "Optional entry id"}),
      json::field<&R::source>("source").facts({.description = "Optional source label"}),
      json::field<&R::critical>("critical").facts({.description = "Mark as critical"}),
      json::field<&R::surface>("surface").facts(
          {.description = "Whether to surface in consume/get"}),
      json::field<&R::metadata>("metadata")
          .facts({.description = "Optional metadata",
                  .type = json::SchemaType::object,
                  .additional_properties_json = "true"}),
  };
  // Static because it is handed back by reference and has to outlive the call.
  static constexpr json::Record record{"FlashEntryInput", fields};
  return record;
}

const json::Record& describe(const FlashSessionBody*) {
  using R = FlashSessionBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::session_id>("session_id"),
  };
  static constexpr json::Record record{"FlashSessionBody", fields};
  return record;
}

const json::Record& describe(const FlashGetBody*) {
  using R = FlashGetBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::session_id>("session_id"),
      json::field<&R::limit>("limit").written_as_null(),
  };
  static constexpr json::Record record{"FlashGetBody", fields};
  return record;
}

const json::Record& describe(const FlashPushBody*) {
  using R = FlashPushBody;
  // Entries are written by their own table, so the two null rules meet in one body: a push of one
  // bare entry gives "entries":[{"text":"a"}] next to "increment_turn":null and
  // "force_version_bump":null.
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::session_id>("session_id"),
      json::field<&R::entries>("entries"),
      json::field<&R::increment_turn>("increment_turn").written_as_null(),
      json::field<&R::force_version_bump>("force_version_bump").written_as_null(),
  };
  static constexpr json::Record record{"FlashPushBody", fields};
  return record;
}

const json::Record& describe(const FlashAckBody*) {
  using R = FlashAckBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::session_id>("session_id"),
      json::field<&R::ids>("ids"),
  };
  static constexpr json::Record record{"FlashAckBody", fields};
  return record;
}

const json::Record& describe(const FlashVerifyBody*) {
  using R = FlashVerifyBody;
  // An expected_version of 0 is a value and goes out as 0; null is sent when the caller gave none.
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::session_id>("session_id"),
      json::field<&R::expected_version>("expected_version").written_as_null(),
  };
  static constexpr json::Record record{"FlashVerifyBody", fields};
  return record;
}

namespace {

// The parsed copy of a body beside its text gives the request its workspace
// header and, with debug logging on, the logged body. Pushed entries can make
// it large, so unless that log shows it the copy holds the workspace alone,
// which is all the header is taken from.
template <class Body>
FlashReply flash_post(const McpClient& client, std::string_view path, const Body& body) {
  // Asked on each call, so a change of log level at run time takes effect with the next request.
  if (spdlog::should_log(spdlog::level::debug)) {
    return client.post<types::JsonValue>(path, OutgoingBody::from_record(body));
  }
  OutgoingBody outgoing = OutgoingBody::with_text(types::json::to_text(body));
  // With no workspace the parsed value stays as with_text left it, while the text still carries
  // "workspace_id":null from the table.
  if (body.workspace_id) {
    // The nested braces make nlohmann build an object with one member. The text was already
    // written above and keeps its entries.
    outgoing.value.get() = nlohmann::json{{"workspace_id", body.workspace_id->to_string()}};
  }
  return client.post<types::JsonValue>(path, outgoing);
}

}  // namespace

FlashReply flash_bootstrap(const McpClient& client, const FlashSessionBody& body) {
  return flash_post(client, "/flash/bootstrap", body);
}
FlashReply flash_get(const McpClient& client, const FlashGetBody& body) {
  return flash_post(client, "/flash/get", body);
}
FlashReply flash_push(const McpClient& client, const FlashPushBody& body) {
  return flash_post(client, "/flash/push", body);
}
FlashReply flash_ack(const McpClient& client, const FlashAckBody& body) {
  return flash_post(client, "/flash/ack", body);
}
// Four calls take FlashSessionBody, so the path is all that tells clear from stats or checkpoint,
// and the compiler cannot notice a mix-up.
FlashReply flash_clear(const McpClient& client, const FlashSessionBody& body) {
  return flash_post(client, "/flash/clear", body);
}
FlashReply flash_stats(const McpClient& client, const FlashSessionBody& body) {
  return flash_post(client, "/flash/stats", body);
}
FlashReply flash_checkpoint(const McpClient& client, const FlashSessionBody& body) {
  return flash_post(client, "/flash/checkpoint", body);
}
FlashReply flash_verify(const McpClient& client, const FlashVerifyBody& body) {
  return flash_post(client, "/flash/verify", body);
}

}  // namespace qx::client
