/*
 * Builds each kind of line from a mark and a text, colours the parts through paint, and hands the
 * result to line(), which alone writes to the stream.
 */
#include "mcp-server/setup/install/update_lines.hpp"

#include "mcp-server/shared/console.hpp"

namespace qx::server::setup {

std::string UpdateLines::paint(std::string_view codes, std::string_view text) const {
  return server::paint(text, codes, styled_);
}

void UpdateLines::line(const std::string& text) {
  out_ << text << '\n';
  // Flushed at once, so that a line stands before whatever a child process sharing the terminal
  // prints next.
  out_.flush();
}

void UpdateLines::print_step(std::string_view title) {
  line(paint(sgr::cyan, glyph(Glyph::Stage)) + " " + paint(sgr::bold, title));
}

void UpdateLines::print_detail(std::string_view text) { line("  " + paint(sgr::dim, text)); }

void UpdateLines::print_success(std::string_view text) {
  line(paint(sgr::green, glyph(Glyph::Check)) + " " + std::string(text));
}

void UpdateLines::print_warning(std::string_view text) {
  line(paint(sgr::yellow, "!") + " " + std::string(text));
}

void UpdateLines::print_plain(std::string_view text) { line(std::string(text)); }

}  // namespace qx::server::setup
