// What `generate-configs` prints: for each editor the server entry that
// setup would write, where it would go and in which format, and where the
// system keeps its own files. Nothing is written or recorded.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct ConfigReportError {
  std::string message;
  std::string cause;
};

struct ConfigReportInputs {
  std::optional<std::string> api_key;  // local entries
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::string transport;                      // as the user wrote it
  std::optional<std::string> header_api_key;  // remote entries
};

// "local", "binary" or "local-binary", trimmed, in any ASCII case.
bool asks_for_local_transport(std::string_view transport);
// "local" is granted only when local entries are allowed or setup chose
// them; every other word means remote. Aider is always local.
TransportMode report_transport(Editor editor, std::string_view transport);

Result<nlohmann::json, ConfigReportError> build_editor_config_report(
    std::span<const Editor> editors, const ConfigReportInputs& in);

// The key setup would use; none also when reading it failed.
std::optional<std::string> saved_api_key_or_none();

}  // namespace qx::server::setup
