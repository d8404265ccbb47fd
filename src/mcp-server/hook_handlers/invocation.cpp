#include "mcp-server/hook_handlers/invocation.hpp"

#include <array>
#include <algorithm>

#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_alnum(char c) { return ascii_upper(c) || ascii_lower(c) || (c >= '0' && c <= '9'); }

constexpr std::array<std::string_view, 7> kNestingEvents{
    "PreToolUse",   "PostToolUse",      "SessionStart",       "Notification",
    "SubagentStart", "UserPromptSubmit", "PostToolUseFailure",
};

}  // namespace

std::optional<std::string> hook_text_variable(std::string_view name) {
  const auto value = types::current_settings().hook_variable(name);
  if (!value || !types::valid_utf8(*value)) return std::nullopt;
  return std::string(*value);
}

bool hook_switch_on(std::string_view name) {
  const auto value = types::current_settings().hook_variable(name);
  return !(value && *value == "false");
}

std::optional<std::string> canonical_hook_event_name(std::string_view raw) {
  const std::string_view name = types::trim_white_space(raw);
  if (name.empty()) return std::nullopt;
  if (std::all_of(name.begin(), name.end(), ascii_alnum) &&
      std::any_of(name.begin(), name.end(), ascii_upper)) {
    return std::string(name);
  }
  std::string out;
  bool word_start = true;
  for (char c : name) {
    if (c == '-' || c == '_') {
      word_start = true;
      continue;
    }
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (word_start && ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    word_start = false;
    out.push_back(c);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> current_hook_event_name() {
  const types::Settings& settings = types::current_settings();
  const std::optional<std::string>& exported = settings.hook_event_name;
  if (exported && types::valid_utf8(*exported)) return canonical_hook_event_name(*exported);
  const auto host = settings.hook_variable("HOOK_TYPE");
  if (host && types::valid_utf8(*host)) return canonical_hook_event_name(*host);
  return std::nullopt;
}

bool is_nesting_event(std::string_view event_name) {
  return std::find(kNestingEvents.begin(), kNestingEvents.end(), event_name) != kNestingEvents.end();
}

bool managed_hook_invocation() {
  return types::current_settings().managed_hook_invocation == "1";
}

std::vector<std::string> hook_args() {
  const std::optional<std::string>& joined = types::current_settings().hook_args;
  std::vector<std::string> out;
  if (!joined || joined->empty() || !types::valid_utf8(*joined)) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = joined->find('\x1f', start);
    out.push_back(joined->substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out;
}

std::string read_stdin_text() {
  StdinRead read = read_standard_input(StdinUntil::end);
  if (!types::valid_utf8(read.bytes)) return {};
  return std::move(read.bytes);
}

}  // namespace qx::server::hooks
