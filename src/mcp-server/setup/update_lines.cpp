/*
 * Formats short status lines and writes them to one stream. Each print method builds its text,
 * with paint adding colour only when styling is on, and hands it to line, which ends and flushes
 * it.
 */
#include "mcp-server/setup/update_lines.hpp"

namespace qx::server::setup {

std::string UpdateLines::paint(std::string_view codes, std::string_view text) const {
  if (!styled_) return std::string(text);
  // Codes "1" and text "Hi" give ESC[1mHi followed by ESC[0m, which resets the style.
  return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
}

void UpdateLines::line(const std::string& text) {
  out_ << text << '\n';
  out_.flush();
}

void UpdateLines::print_step(std::string_view title) {
  line(paint(kUpdateCyan, "\u25cf") + " " + paint(kUpdateBold, title));
}

void UpdateLines::print_detail(std::string_view text) { line("  " + paint(kUpdateDim, text)); }

void UpdateLines::print_success(std::string_view text) {
  line(paint(kUpdateGreen, "\u2713") + " " + std::string(text));
}

void UpdateLines::print_warning(std::string_view text) {
  line(paint(kUpdateYellow, "!") + " " + std::string(text));
}

void UpdateLines::print_plain(std::string_view text) { line(std::string(text)); }

}  // namespace qx::server::setup
