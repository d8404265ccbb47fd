// The line kinds of `update` and of the checks and refresh that follow an
// install: every line goes to one stream (standard error in the command),
// styled only when that stream is a terminal that shows styles, its marks
// plain where the locale shows no symbols.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace qx::server::setup {

class UpdateLines {
 public:
  UpdateLines(std::ostream& out, bool styled) : out_(out), styled_(styled) {}

  // "● {title}": the mark cyan, the title bold.
  void print_step(std::string_view title);
  // "  {text}", dimmed.
  void print_detail(std::string_view text);
  // "✓ {text}": the mark green.
  void print_success(std::string_view text);
  // "! {text}": the mark yellow.
  void print_warning(std::string_view text);
  // The text as given.
  void print_plain(std::string_view text);

  // `text` in the given SGR codes (setup's `sgr` names) when styled.
  std::string paint(std::string_view codes, std::string_view text) const;

 private:
  void line(const std::string& text);

  std::ostream& out_;
  bool styled_;
};

}  // namespace qx::server::setup
