// The questions setup asks on the terminal: one look for all of them (the
// setup theme), menus drawn on standard error with their key hints on
// standard output. The terminal is put in raw mode only while a question is
// open and is given back as it was however the question ends, Ctrl+C and
// fatal signals included.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Glyphs and ANSI styles ("33" yellow, "90" bright black, ...) of the setup
// prompts; setup_prompt_theme takes the glyphs as the locale shows them.
struct PromptTheme {
  std::string prompt_prefix = "?";
  std::string prompt_suffix = "›";
  std::string success_prefix = "✓ ";
  std::string success_suffix = "·";
  std::string error_prefix = "✘";
  std::string active_item_prefix = "❯";
  std::string inactive_item_prefix = " ";
  std::string checked_item_prefix = "● ";
  std::string unchecked_item_prefix = "○ ";
  std::string picked_item_prefix = "❯";
  std::string unpicked_item_prefix = " ";

  std::string prompt_prefix_style = "33";
  std::string prompt_suffix_style = "90";
  std::string success_prefix_style = "32";
  std::string success_suffix_style = "90";
  std::string error_prefix_style = "31";
  std::string active_item_prefix_style = "32";
  std::string checked_item_prefix_style = "36";
  std::string unchecked_item_prefix_style = "90";
  std::string picked_item_prefix_style = "32";
  std::string defaults_style = "36";
  std::string prompt_style = "1";
  std::string error_style = "31";
  std::string hint_style = "90";
  std::string values_style = "32";
  std::string active_item_style = "36";
};

PromptTheme setup_prompt_theme();

enum class KeyKind : unsigned char {
  Up,
  Down,
  Enter,
  Escape,
  Interrupt,  // Ctrl+C
  Backspace,
  ClearLine,  // Ctrl+U
  Text,       // one character, `text` holds its bytes
  Closed,     // the input ended
};

struct Key {
  KeyKind kind;
  std::string text;
};

// Where a question reads keys and draws itself.
class PromptTerminal {
 public:
  virtual ~PromptTerminal() = default;
  virtual Result<Key, std::string> read_key() = 0;
  virtual void draw(std::string_view bytes) = 0;
  // Rows available for a menu.
  virtual std::size_t rows() const = 0;
  // Ctrl+C: the real terminal is given back, then the process gets SIGINT.
  virtual void interrupted() = 0;
};

using PromptTerminalOpener = std::function<Result<std::unique_ptr<PromptTerminal>, std::string>()>;

// Standard input in raw mode, drawing on standard error; "not a terminal"
// unless both are terminals.
Result<std::unique_ptr<PromptTerminal>, std::string> open_prompt_terminal();

// Whether a question can be asked: a test's terminal is in place, or both
// are terminals.
bool prompt_terminal_attached();

// Tests put a scripted terminal in place of the real one; an empty opener
// restores the real one.
void set_prompt_terminal_opener(PromptTerminalOpener opener);

// Text that must not outlive its use (a pasted key): its bytes are wiped
// when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();
  std::string_view view() const { return text_; }

 private:
  void wipe() noexcept;
  std::string text_;
};

// Single choice: the chosen item's index. No item is preselected beyond the
// cursor on the first.
Result<std::size_t, std::string> prompt_select(std::string_view prompt,
                                               std::span<const std::string> items);
// The same, where Escape or `q` leaves the list: none then.
Result<std::optional<std::size_t>, std::string> prompt_select_or_leave(
    std::string_view prompt, std::span<const std::string> items);
// The chosen items' indices in list order; `ticked` gives the starting ticks.
Result<std::vector<std::size_t>, std::string> prompt_multi_select(
    std::string_view prompt, std::span<const std::string> items, std::vector<bool> ticked,
    std::string_view hint);
// "Yes" or "No", the cursor on "Yes"; leaving the list is Yes.
Result<bool, std::string> prompt_yes_no(std::string_view question);
// One line of text, trimmed by the caller. An empty line gives the default
// when there is one, else the prompt stays open.
Result<std::string, std::string> prompt_text(std::string_view prompt,
                                             std::optional<std::string_view> default_text = {});
// One line that is never echoed.
Result<SecretText, std::string> prompt_hidden(std::string_view prompt);

// The eleven setup editors, detected ones ticked; empty when none chosen.
Result<std::vector<types::ClientKind>, std::string> prompt_select_editors(
    std::span<const types::ClientKind> detected);
Result<std::optional<std::string>, std::string> prompt_optional_description();
// "⚠ {message}" on standard output.
void print_warning_line(std::string_view message);

}  // namespace qx::server::setup
