#include "mcp-tools/domains/qa/checks.hpp"

#include <algorithm>

#include "mcp-tools/domains/qa/input.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

types::ClientError qa_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

QaChecked<std::optional<types::Uuid>> parse_optional_uuid_arg(
    const std::optional<std::string>& value, std::string_view name) {
  if (!value) return std::optional<types::Uuid>();
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return std::optional<types::Uuid>();
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) return err(qa_validation("Invalid " + std::string(name)));
  return std::optional<types::Uuid>(*parsed);
}

QaChecked<types::Uuid> parse_required_uuid_arg(const std::optional<std::string>& value,
                                               std::string_view name) {
  auto parsed = parse_optional_uuid_arg(value, name);
  if (!parsed) return err(std::move(parsed).error());
  if (!*parsed) return err(qa_validation(std::string(name) + " is required"));
  return **parsed;
}

std::string invalid_kb_kind_message(std::string_view shown) {
  std::string message = "Invalid kind '";
  message += shown;
  message += "'. Valid: ";
  for (std::size_t i = 0; i < KB_KINDS.size(); ++i) {
    if (i > 0) message += ", ";
    message += KB_KINDS[i];
  }
  message += '.';
  return message;
}

std::optional<std::string> known_kb_kind(std::string_view kind) {
  std::string lowered = types::unicode_lowercase(types::trim_white_space(kind));
  if (std::find(KB_KINDS.begin(), KB_KINDS.end(), lowered) == KB_KINDS.end()) return std::nullopt;
  return lowered;
}

std::optional<types::ClientError> refuse_unknown_kb_kind(const std::optional<std::string>& kind) {
  if (!kind || types::trim_white_space(*kind).empty()) return std::nullopt;
  if (known_kb_kind(*kind)) return std::nullopt;
  return qa_validation(invalid_kb_kind_message(*kind));
}

}  // namespace qx::tools
