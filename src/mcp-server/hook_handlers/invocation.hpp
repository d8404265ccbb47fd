// What a hook process learns from its invocation: the event name the entry
// exported, the trailing arguments, its environment switches and standard
// input as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server::hooks {

// A hook variable of the settings snapshot; one that is not valid UTF-8
// counts as unset.
std::optional<std::string> hook_text_variable(std::string_view name);

// A handler's kill switch: off only when the variable is exactly "false".
bool hook_switch_on(std::string_view name);

// The canonical event name of this process: HOOK_EVENT_NAME (else HOOK_TYPE)
// trimmed and, unless it is already letters and digits with an upper-case
// letter, rewritten from kebab or snake case to PascalCase. None when
// nothing usable is set.
std::optional<std::string> current_hook_event_name();
// The same rule on a given text.
std::optional<std::string> canonical_hook_event_name(std::string_view raw);

// Events whose context an agent reads from `hookSpecificOutput`.
bool is_nesting_event(std::string_view event_name);

// The invocation came from a hook command that setup wrote (its marker was
// the last argument).
bool managed_hook_invocation();

// The trailing arguments, split at 0x1F; none when the variable is unset or
// empty.
std::vector<std::string> hook_args();

// Standard input to its end, or what came before the deadline; input that
// is not UTF-8 gives the empty text.
std::string read_stdin_text();

}  // namespace qx::server::hooks
