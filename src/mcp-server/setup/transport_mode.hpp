// How the editors setup configures will reach the server (the hosted
// gateway, or the local executable as a recovery override), the marker
// that keeps that choice for the maintenance commands and doctor, the
// record of the editors the user chose, and the "Data & privacy" notice
// every road prints before it changes anything.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// The transcript switches' rule: "1", "on", "yes", "true", "enabled" are
// on, "0", "no", "off", "false", "disabled" off (trimmed, ASCII case
// ignored); anything else, text that is not UTF-8 and no value are on.
bool flag_default_on(const std::optional<std::string>& value);
bool env_flag_default_on(std::string_view name,
                         const types::Environment& env = types::process_environment());

// QUORVELANTRIX_SETUP_TRANSPORT, read on the first take and handed out
// once: the wizard's way back to the editor step must not see it again.
class TransportPreselection {
 public:
  using Source = std::function<std::optional<std::string>()>;
  explicit TransportPreselection(Source source);
  TransportPreselection(const TransportPreselection&) = delete;
  TransportPreselection& operator=(const TransportPreselection&) = delete;

  std::optional<TransportMode> take();

 private:
  Source source_;
  std::once_flag filled_;
  std::mutex mutex_;
  std::optional<TransportMode> mode_;
};
TransportPreselection& process_transport_preselection();

struct TransportResolution {
  TransportMode mode = TransportMode::Remote;
  std::string announcement;  // empty without a preselection
};
// What a preselection comes to, and the lines that say so.
TransportResolution resolve_transport(std::optional<TransportMode> preselected, bool local_allowed,
                                      bool styled);
// Takes the process's preselection and prints its announcement.
TransportMode resolve_setup_transport_mode();

// "remote\n" or "local\n" in ~/.quorvelantrix/setup-transport-mode, with
// no recovery backup left beside it.
Result<void, std::string> write_transport_marker(TransportMode mode);

inline constexpr std::string_view kEditorSelectionNotSaved =
    "Could not save the selected editors; no editor files were changed";
// The installation's configured clients; nothing in a dry run.
Result<void, std::string> save_editor_selection(std::span<const Editor> editors);

struct DataHandlingDefaults {
  bool transcripts = true;
  bool hook_transcripts = true;
  bool git_capture = true;
};
// The transcript switches from `env`, the Git capture default as the git
// hooks read it.
DataHandlingDefaults current_data_handling_defaults(
    const types::Environment& env = types::process_environment());
// `indexing_starts_by_itself`: the unattended road indexes without asking.
std::string render_data_privacy_notice(bool indexing_starts_by_itself,
                                       const DataHandlingDefaults& defaults, bool styled);
void print_data_privacy_notice(bool indexing_starts_by_itself);

}  // namespace qx::server::setup
