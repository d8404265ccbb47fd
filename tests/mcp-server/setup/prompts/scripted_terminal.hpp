// A terminal for the prompts that plays keys from a script and keeps what
// the prompt drew, installed as the prompts' terminal while it lives.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "mcp-server/setup/prompts/prompts.hpp"

namespace qx::server::setup {

struct TerminalScript {
  std::deque<Key> keys;  // an empty script reads as a closed terminal
  std::string drawn;
  int interrupts = 0;
  std::size_t rows = 60;
};

class ScriptedTerminal final : public PromptTerminal {
 public:
  explicit ScriptedTerminal(TerminalScript& script) : script_(script) {}
  Result<Key, std::string> read_key() override {
    if (script_.keys.empty()) return Key{KeyKind::Closed, {}};
    Key key = script_.keys.front();
    script_.keys.pop_front();
    return key;
  }
  void draw(std::string_view bytes) override { script_.drawn += bytes; }
  std::size_t rows() const override { return script_.rows; }
  void interrupted() override { ++script_.interrupts; }

 private:
  TerminalScript& script_;
};

// Every prompt opened while this lives reads `script`.
class ScopedScriptedTerminal {
 public:
  explicit ScopedScriptedTerminal(TerminalScript& script) {
    set_prompt_terminal_opener([&script]() -> Result<std::unique_ptr<PromptTerminal>, std::string> {
      return std::unique_ptr<PromptTerminal>(new ScriptedTerminal(script));
    });
  }
  ~ScopedScriptedTerminal() { set_prompt_terminal_opener({}); }
  ScopedScriptedTerminal(const ScopedScriptedTerminal&) = delete;
  ScopedScriptedTerminal& operator=(const ScopedScriptedTerminal&) = delete;
};

}  // namespace qx::server::setup
