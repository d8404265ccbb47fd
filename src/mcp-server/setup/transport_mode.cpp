/*
 * Turns a preselected connection mode into a decision, stores a chosen mode on disk, and builds
 * the privacy notice. The preselection leaves a process-wide slot once, is weighed against whether
 * local mode is allowed, and becomes a mode plus the text that announces it. resolve_transport and
 * render_data_privacy_notice return their text without printing it; small wrappers gather the
 * process state and write to the console. The functions that save something report failure through
 * Result, so a caller can stop before going further.
 */
#include "mcp-server/setup/transport_mode.hpp"

#include <vector>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// The word stored in the marker file. Any mode other than Local comes out as "remote".
std::string_view transport_word(TransportMode mode) {
  return mode == TransportMode::Local ? "local" : "remote";
}

}  // namespace

// Only the off words are tested, so a typo leaves the switch on: " OFF " is trimmed and lowered to
// "off" and gives false, while "", "2" and "offf" give true.
bool flag_default_on(const std::optional<std::string>& value) {
  if (!value || !types::valid_utf8(*value)) return true;
  const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
  return !(word == "0" || word == "no" || word == "off" || word == "false" || word == "disabled");
}

bool env_flag_default_on(std::string_view name, const types::Environment& env) {
  return flag_default_on(env(name));
}

TransportPreselection::TransportPreselection(Source source) : source_(std::move(source)) {}

// The lambda locks mutex_ itself, so the outer lock must come after call_once; taken before it,
// the same thread would lock a plain mutex twice. The source runs before either lock is held. If
// it throws, call_once does not count as done and the next take asks again.
std::optional<TransportMode> TransportPreselection::take() {
  std::call_once(filled_, [this] {
    std::optional<std::string> text = source_ ? source_() : std::nullopt;
    std::lock_guard lock(mutex_);
    // Text that is not UTF-8 leaves mode_ empty, just as an unset variable does, and the source is
    // not asked again.
    if (text && types::valid_utf8(*text)) mode_ = parse_transport_mode(*text);
  });
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so of two threads taking at once only one can get
  // the mode.
  return std::exchange(mode_, std::nullopt);
}

// Built on the first call and shared by all callers, so a take anywhere uses up the preselection
// for the whole process.
TransportPreselection& process_transport_preselection() {
  static TransportPreselection slot(
      [] { return types::process_environment()("QUORVELANTRIX_SETUP_TRANSPORT"); });
  return slot;
}

// Local comes back only when it was preselected and `local_allowed` is true; the other paths keep
// the Remote default of TransportResolution.
TransportResolution resolve_transport(std::optional<TransportMode> preselected, bool local_allowed,
                                      bool styled) {
  TransportResolution out;
  if (!preselected) return out;
  const std::string info = styled_info_prefix(styled);
  if (*preselected == TransportMode::Remote) {
    out.announcement = "\n" + info + "Preselected MCP connection mode: " +
                       paint("Hosted remote gateway", sgr::bold_cyan, styled) + "\n";
    return out;
  }
  if (local_allowed) {
    out.mode = TransportMode::Local;
    out.announcement = "\n" + info + "Preselected MCP connection mode: " +
                       paint("Local binary", sgr::bold_cyan, styled) + " " +
                       paint("(explicit recovery override)", sgr::yellow, styled) + "\n";
    return out;
  }
  // Reached when Local was asked for but not allowed: out.mode is still Remote, and the text tells
  // the user why the request had no effect.
  out.announcement =
      "\n" + mark(Mark::WarningNotice, ConsoleStyle{styled, console_shows_symbols()}) +
      "Ignoring local MCP transport override; using " +
      paint("hosted remote MCP gateway", sgr::bold_cyan, styled) + ".\n" +
      paint(
          "  Local binary mode requires QUORVELANTRIX_ALLOW_LOCAL_MCP=1 with "
          "QUORVELANTRIX_SETUP_TRANSPORT=local and should only be used for recovery or local "
          "development.",
          sgr::dim, styled) +
      "\n";
  return out;
}

// Call once and keep the answer: a second call finds the slot empty, prints nothing and returns
// Remote, even if the first returned Local.
TransportMode resolve_setup_transport_mode() {
  const TransportResolution resolved = resolve_transport(
      process_transport_preselection().take(), local_mcp_allowed(), stdout_console_style().styled);
  if (!resolved.announcement.empty()) write_console(resolved.announcement);
  return resolved.mode;
}

// The symlink check comes before the write, and the backup is cleared only after the write
// succeeded. An error from the backup steps therefore means the marker already holds the new mode.
Result<void, std::string> write_transport_marker(TransportMode mode) {
  const fs::path path = transport_marker_path();
  if (auto refused = refuse_symlinked_delete(path)) return err(std::move(*refused));
  const std::string content = std::string(transport_word(mode)) + "\n";
  if (auto written = write_file_safely(path, content, PreImage::unchecked()); !written) {
    return err(std::move(written).error());
  }
  // An earlier overwrite may have left the guarded writer's backup; the
  // marker is ours alone, so a copy of an older choice only misleads.
  auto backup = recovery_backup_path(path);
  if (!backup) return err(std::move(backup).error());
  auto old = read_file_stable(*backup);
  if (!old) return err(std::move(old).error());
  // Two layers: the check above handles a failed read, while a successful read without content
  // means there is nothing to remove.
  if (*old) {
    if (auto removed = remove_managed_file(*backup, **old); !removed) {
      return err(std::move(removed).error());
    }
  }
  return {};
}

// A dry run reports success without recording anything. The error text opens with the promise that
// no editor files were changed, so this must run before any editor file is edited.
Result<void, std::string> save_editor_selection(std::span<const Editor> editors) {
  if (is_dry_run()) return {};
  std::vector<std::string> ids;
  ids.reserve(editors.size());
  for (Editor editor : editors) ids.emplace_back(editor_id(editor));
  if (auto recorded = client::record_configured_clients(ids); !recorded) {
    return err(std::string(kEditorSelectionNotSaved) + ": " + recorded.error().message);
  }
  return {};
}

DataHandlingDefaults current_data_handling_defaults(const types::Environment& env) {
  DataHandlingDefaults d;
  d.transcripts = env_flag_default_on("QUORVELANTRIX_TRANSCRIPTS_ENABLED", env);
  d.hook_transcripts = env_flag_default_on("QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", env);
  // `env` is not passed on here, so a caller's substitute environment changes the two transcript
  // fields but not this one.
  d.git_capture = hooks::env_flag_enabled("QUORVELANTRIX_GIT_CAPTURE_DEFAULT");
  return d;
}

// `styled` affects the heading alone; the bullets carry no colour. The switches are shown as
// "true" or "false", although the commands beside them take on and off.
std::string render_data_privacy_notice(bool indexing_starts_by_itself,
                                       const DataHandlingDefaults& defaults, bool styled) {
  const auto word = [](bool on) { return std::string(on ? "true" : "false"); };
  const std::string indexing = indexing_starts_by_itself
                                   ? "starts in the background after a validated project binding"
                                   : "starts only after your choice in the Index & Ingest step";
  std::string out = paint("Data & privacy", sgr::bold, styled) + "\n";
  out += "Data handling before setup changes anything:\n";
  const std::string bullet = std::string(glyph(Glyph::Bullet)) + " ";
  out += bullet + "Transcript exchange saving default: " + word(defaults.transcripts) +
         ". Change with `quorvelantrix-mcp configure --transcripts on|off`.\n";
  out += bullet + "Hook transcript saving default: " + word(defaults.hook_transcripts) +
         ". Change with `quorvelantrix-mcp configure --hook-transcripts on|off`.\n";
  out += bullet + "Project indexing " + indexing +
         "; matched source files are sent to your Quorvelantrix workspace. Exclude files with "
         "`.contextignore`; de-index with `project(action=\"purge\")`.\n";
  out += bullet +
         "Editor lifecycle hooks are installed for selected supported editors; remove them "
         "with `quorvelantrix-mcp uninstall`.\n";
  out += bullet + "Local Git capture default: " + word(defaults.git_capture) +
         ". Managed hooks send event type, commit SHA/time, branch/ref names, aggregate "
         "line/file counts, a 256-character redacted commit subject, an opaque checkout ID, and "
         "a credential-free canonical remote. Absolute paths, commit bodies, and author "
         "name/email are not sent. Disable with `QUORVELANTRIX_GIT_CAPTURE=off` or "
         "`.quorvelantrix/config.json` `git_capture.enabled=false`.\n";
  out += "\n";
  return out;
}

void print_data_privacy_notice(bool indexing_starts_by_itself) {
  write_console(render_data_privacy_notice(
      indexing_starts_by_itself, current_data_handling_defaults(), stdout_console_style().styled));
}

}  // namespace qx::server::setup
