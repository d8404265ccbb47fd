/*
 * Formats the small pieces of console text that name editors, mark results and announce a ready
 * project. The render, join and format functions return strings, and the two print functions send
 * theirs through one writer to standard output.
 */
#include "mcp-server/setup/editors/editor_list.hpp"

#include <unistd.h>

#include <cstdio>

#include "mcp-server/shared/console.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server::setup {

namespace {

// The flush keeps the order right: the text bypasses stdio, so earlier buffered output has to
// leave first.
void write_editor_list_output(const std::string& text) {
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, text);
}

}  // namespace

namespace {

// The label function turns an editor into text, which lets names and ids share one loop; an empty
// list gives an empty string.
template <class Label>
std::string join_editors(std::span<const Editor> editors, std::string_view separator, Label label) {
  std::string out;
  for (std::size_t i = 0; i < editors.size(); ++i) {
    if (i > 0) out += separator;
    out += label(editors[i]);
  }
  return out;
}

}  // namespace

std::string join_editor_names(std::span<const Editor> editors, std::string_view separator) {
  return join_editors(editors, separator, [](Editor e) { return editor_display_name(e); });
}

std::string join_editor_ids(std::span<const Editor> editors, std::string_view separator) {
  return join_editors(editors, separator, [](Editor e) { return editor_id(e); });
}

std::string format_editor_list(std::span<const Editor> editors) {
  if (editors.empty()) return "None selected";
  return join_editor_names(editors, ", ");
}

// Asks about the symbols on each call, so the mark fits the locale in force at that moment.
std::string success_mark() {
  return mark(Mark::Success, ConsoleStyle{false, console_shows_symbols()});
}
std::string failure_mark() {
  return mark(Mark::Failure, ConsoleStyle{false, console_shows_symbols()});
}

std::string render_summary_row(std::string_view label, std::string_view value, bool styled) {
  std::string field(label);
  // Pads before painting, so that escape codes do not count towards the width: "Rules" gets 3
  // spaces. A label needs 7 bytes or fewer to leave a gap before the value.
  if (field.size() < 8) field.append(8 - field.size(), ' ');
  return "      " + paint(field, "2", styled) + std::string(value) + "\n";
}

void print_summary_row(std::string_view label, std::string_view value) {
  write_editor_list_output(render_summary_row(label, value, types::styled_output(STDOUT_FILENO)));
}

// The mark brings its own trailing space, so the sentence is joined to it directly. The flag is a
// parameter, which leaves reading the environment to print_project_ready.
std::string render_project_ready(bool watch_enabled) {
  const std::string mark(success_mark());
  if (watch_enabled) {
    return "  " + mark +
           "Project is ready; the managed sync bridge will index files as they are added\n";
  }
  return "  " + mark +
         "Project is ready; add files, then start indexing with project(action=\"index\")\n";
}

void print_project_ready() { write_editor_list_output(render_project_ready(watch_env_enabled())); }

}  // namespace qx::server::setup
