// The relations of tickets and plans that agents write by hand: who works
// on an item (`assignees`, people or agents) and what it points to
// (`linked_items`). Checked and normalised before they are sent, put back
// into replies that leave them out, and summarised in one line.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The kinds a ticket may link, in the order its error message names them.
inline constexpr std::string_view TICKET_LINKED_KINDS[] = {
    "doc", "diagram", "plan", "task", "todo", "handoff", "runbook", "capsule"};
// The kinds a plan may link.
inline constexpr std::string_view PLAN_LINKED_KINDS[] = {"doc", "diagram", "runbook", "handoff"};

// `assignees` then `linked_items` (ticket kinds) of an object, in place; the
// first failure is a Validation error and the value is then not to be sent.
Result<void, types::ClientError> normalize_entity_relations(nlohmann::json& value);

// A list (null: empty; one object: a list of it) of items with a known,
// allowed kind and an id, trimmed, snapshots kept only when not blank,
// repeats of kind and id dropped.
Result<nlohmann::json, types::ClientError> normalize_linked_items(
    const nlohmann::json& value, std::span<const std::string_view> allowed_kinds);

// Copies the sent relations into the reply's record (`ticket`, `data`,
// `entity`, `item`, `result`, else the reply) where it has none of its own.
void backfill_entity_relations(const nlohmann::json& body, nlohmann::json& reply);

// "{base} | assignees: ... | linked: ...", segments that say nothing left out.
std::string summarize_entity_relations(std::string_view base, const nlohmann::json& record);

// "linked: {n} ({kind}={count}, ...)" and a note on stale snapshots; none
// without object items.
std::optional<std::string> summarize_linked_items(const nlohmann::json& record);

// The name (email, handle or user id), " (role)" and " [agent]".
std::string assignee_label(const nlohmann::json& assignee);

}  // namespace qx::client
