// Console lines the setup roads and the maintenance commands share: the
// text that names a list of editors, the status marks of their result
// lines, the dimmed label-and-value row of a per-editor summary, and the
// line that says the project is ready.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"

namespace qx::server::setup {

// "None selected" for none, else the display names joined with ", ".
std::string format_editor_list(std::span<const Editor> editors);
// The display names, or the ids, in order with `separator` between them.
std::string join_editor_names(std::span<const Editor> editors, std::string_view separator);
std::string join_editor_ids(std::span<const Editor> editors, std::string_view separator);

// "✓ " and "✗ ": each carries its own trailing space. They are "[OK] " and
// "[X] " where the locale cannot show the symbols.
std::string success_mark();
std::string failure_mark();

// Six spaces, the label padded to eight (never cut, dim when styled), the
// value, a line end.
std::string render_summary_row(std::string_view label, std::string_view value, bool styled);
void print_summary_row(std::string_view label, std::string_view value);

std::string render_project_ready(bool watch_enabled);
void print_project_ready();

}  // namespace qx::server::setup
