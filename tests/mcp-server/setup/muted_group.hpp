// A hooks file's group of one event commented out line by line, as a user
// mutes an entry by hand: what a strict reader skips and our editor refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::server::testing {

struct MutedGroup {
  std::size_t open = std::string::npos;   // where the group's brace stood
  std::string text;                       // the whole file, the group muted
};

// The first group after `event_key` (`"Stop": [`), to its matching brace;
// `open` stays npos where the key is missing.
inline MutedGroup mute_first_group(const std::string& text, std::string_view event_key) {
  MutedGroup muted;
  const std::size_t key = text.find(event_key);
  if (key == std::string::npos) return muted;
  const std::size_t open = text.find('{', key);
  if (open == std::string::npos) return muted;
  std::size_t close = open;
  for (int depth = 0; close < text.size(); ++close) {
    if (text[close] == '{') ++depth;
    if (text[close] == '}' && --depth == 0) break;
  }
  ++close;
  muted.open = open;
  muted.text = text.substr(0, open) + "// ";
  for (const char c : text.substr(open, close - open)) {
    muted.text += c;
    if (c == '\n') muted.text += "// ";
  }
  muted.text += "\n" + text.substr(close);
  return muted;
}

}  // namespace qx::server::testing
