// The session-scoped instruction cache of the service: eight POST /flash/*
// operations, each with a JSON object body, each reply kept as a plain
// JSON value (the instruct tool reads single members of it and hands the
// rest on as it came).
//
// Every body names the workspace and the session. An absent workspace or
// optional member goes out as null, never left out, so the service sees
// the same members whatever the caller knew; the one exception is an
// entry, whose optional members are sent only when given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One instruction entry, as the agent gives it and as it is pushed: the
// same members in the same order both ways. Unknown members are skipped
// when it is read.
struct FlashEntryInput {
  std::string text;
  std::optional<std::string> id;
  std::optional<std::string> source;
  std::optional<bool> critical;
  std::optional<bool> surface;
  std::optional<types::JsonValue> metadata;  // any JSON value, kept as given
};
const types::json::Record& describe(const FlashEntryInput*);

// bootstrap, clear, stats and checkpoint.
struct FlashSessionBody {
  std::optional<types::Uuid> workspace_id;
  std::string session_id;
};
const types::json::Record& describe(const FlashSessionBody*);

struct FlashGetBody {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string session_id;
  std::optional<std::int64_t> limit;
};
const types::json::Record& describe(const FlashGetBody*);

struct FlashPushBody {
  std::optional<types::Uuid> workspace_id;
  std::string session_id;
  std::vector<FlashEntryInput> entries;
  std::optional<bool> increment_turn;
  std::optional<bool> force_version_bump;
};
const types::json::Record& describe(const FlashPushBody*);

struct FlashAckBody {
  std::optional<types::Uuid> workspace_id;
  std::string session_id;
  std::vector<std::string> ids;
};
const types::json::Record& describe(const FlashAckBody*);

struct FlashVerifyBody {
  std::optional<types::Uuid> workspace_id;
  std::string session_id;
  std::optional<std::uint64_t> expected_version;
};
const types::json::Record& describe(const FlashVerifyBody*);

using FlashReply = Result<types::JsonValue, types::ClientError>;

FlashReply flash_bootstrap(const McpClient& client, const FlashSessionBody& body);
FlashReply flash_get(const McpClient& client, const FlashGetBody& body);
FlashReply flash_push(const McpClient& client, const FlashPushBody& body);
FlashReply flash_ack(const McpClient& client, const FlashAckBody& body);
FlashReply flash_clear(const McpClient& client, const FlashSessionBody& body);
FlashReply flash_stats(const McpClient& client, const FlashSessionBody& body);
FlashReply flash_checkpoint(const McpClient& client, const FlashSessionBody& body);
FlashReply flash_verify(const McpClient& client, const FlashVerifyBody& body);

}  // namespace qx::client
