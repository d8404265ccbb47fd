// The rules the `qa` actions share: identifier arguments, the KB kind check
// and the refusal every check ends with. A refusal always comes before any
// request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

template <class T>
using QaChecked = Result<T, types::ClientError>;

// A Validation error with the message alone.
types::ClientError qa_validation(std::string message);

// Absent or blank: "{name} is required"; else the trimmed text in any of the
// four UUID forms, or "Invalid {name}" (the rejected text is not repeated).
QaChecked<types::Uuid> parse_required_uuid_arg(const std::optional<std::string>& value,
                                               std::string_view name);
// The same, except that absent or blank gives no identifier.
QaChecked<std::optional<types::Uuid>> parse_optional_uuid_arg(
    const std::optional<std::string>& value, std::string_view name);

// "Invalid kind '{shown}'. Valid: guidance, guardrail, faq, runbook, caveat."
std::string invalid_kb_kind_message(std::string_view shown);

// The kind filter of list_kb and the kind of update_kb: trimmed and
// lower-cased only to be checked (a blank one passes); the refusal quotes the
// kind as the agent wrote it. The caller sends the original text.
std::optional<types::ClientError> refuse_unknown_kb_kind(const std::optional<std::string>& kind);

// The trimmed, lower-cased kind when it is one of the five; none otherwise.
std::optional<std::string> known_kb_kind(std::string_view kind);

}  // namespace qx::tools
