// Taking our hooks back out of the editors at uninstall: the user's own
// file comes back when nothing but our hooks changed it since its backup;
// otherwise exactly our entries are edited out, and a file that held
// nothing but them goes. Cline's and Roo Code's wrapper scripts go when
// they are still ours.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Nothing but managed hooks: plain JSON whose only keys are `hooks` (and,
// in a flat file, `version` 1), every event of which is ours.
bool is_owned_hooks_document(const ConfigEditRecord& record, bool flat);
// A `command` member naming one of our hooks anywhere in the value.
bool value_has_managed_hook_command(const nlohmann::json& value);
// An event that holds anything but an empty list.
bool hooks_have_entries(const nlohmann::json& hooks);
// Deletes the file (and a backup that is itself ours alone) when it held
// nothing but our hooks, else writes `new_document` (our entries already
// stripped) back in place of what was read.
Result<void, std::string> finish_hooks_removal(const std::filesystem::path& path,
                                               const ConfigEditRecord& record,
                                               const nlohmann::json& new_document, bool flat);

// Editors without hooks succeed without touching anything. For one with
// hooks, it also marks the editor uninstalled, so that a line or script of
// the user's that still runs our hook from it sends nothing.
Result<void, std::string> remove_editor_hooks(Editor editor);

// Marks `editor`'s hooks uninstalled in installation.json (`uninstalled`),
// or takes the mark off once they are installed again; a state file is
// started for the mark only with `start_state`. A dry run plans the change
// and writes nothing; an editor without hooks is never marked.
Result<void, std::string> mark_hooks_uninstalled(Editor editor, bool uninstalled,
                                                 bool start_state = true);

}  // namespace qx::server::setup
