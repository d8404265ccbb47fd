// The one-line marker that generated rules files carry to record the hash of
// the rules content they were written from. The hash is opaque here; the
// rules writer computes it, and the context tool, the instructions hook and
// doctor read it back to detect drift.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qx::types {

inline constexpr std::string_view RULES_HASH_MARKER_OPEN = "<!-- quorvelantrix-rules-hash: ";
inline constexpr std::string_view RULES_HASH_MARKER_CLOSE = " -->";

// Where the context tool looks for the marker, relative to the folder
// searched; the first file holding a marker wins.
inline constexpr std::array<std::string_view, 11> RULES_FILE_NAMES = {
    "CLAUDE.md",
    "AGENTS.md",
    ".cursorrules",
    ".windsurfrules",
    ".clinerules",
    ".rooignore",
    ".kilocoderules",
    ".aider.conf.yml",
    ".github/copilot-instructions.md",
    ".quorvelantrix/rules.md",
    "quorvelantrix.md",
};

// The marker line, ending in a line feed.
std::string format_rules_hash_marker(std::string_view hash);

// The hash recorded by the first marker of `text`, trimmed; none when there
// is no marker, no closer after it, or nothing between the two.
std::optional<std::string> parse_rules_hash_marker(std::string_view text);

// The hash of the rules this build installs, recorded once (the first value
// wins) or computed at its first reading from the source registered at
// start-up. The smart-context request carries it and the context tool
// compares the files' markers with it; none until recorded or registered.
// Composing the rules takes a hook process a fifth of its start, and no hook
// reads the hash, hence the source.
void record_current_rules_hash(std::string hash);
void set_current_rules_hash_source(std::string (*source)());
std::optional<std::string> current_rules_hash();

}  // namespace qx::types
