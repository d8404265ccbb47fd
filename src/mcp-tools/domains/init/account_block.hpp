// The "[ACCOUNT_CONTEXT]" block: which account mode a session works in,
// what was asked for, and what the service knows of the account.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/records/account.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

struct AccountBlockInputs {
  std::optional<client::AccountContextSnapshot> snapshot;
  bool personal_mode_active = true;
  types::AccountMode preference = types::AccountMode::Auto;
  bool team_context_degraded = false;
  std::optional<std::string> mode_note;  // shown as given, last
};

// Lines joined by "\n", none after the last; values inserted unquoted.
std::string format_account_context_block(const AccountBlockInputs& inputs);

}  // namespace qx::tools
