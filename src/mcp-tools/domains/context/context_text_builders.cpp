/*
 * Turns lists of item references into text, taking items in the order given and ignoring those
 * beyond the limit. Both functions build a heading, then one entry per item, and their two forms
 * differ in where the line breaks go. Compact text starts with a line feed and ends without one,
 * while readable text ends with a blank line, so each can be appended directly to a pack. An empty
 * list still gives the heading, so a caller that wants no section must not call.
 */
#include "mcp-tools/domains/context/context_text_builders.hpp"

#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::size_t kVcsItems = 5;
constexpr std::size_t kSnapshotItems = 3;
constexpr std::size_t kEntryChars = 500;

}  // namespace

std::string render_vcs_items(std::span<const SmartContextItemRef> items, bool compact) {
  std::string out = compact ? "\n[VCS]" : "\xF0\x9F\x94\x80 [VCS] Version control context:\n";
  for (std::size_t i = 0; i < items.size() && i < kVcsItems; ++i) {
    const std::string entry = types::take_first_chars(items[i].get().value, kEntryChars);
    if (compact) {
      out += "\n ";
      out += entry;
    } else {
      out += "  ";
      out += entry;
      out += "\n";
    }
  }
  if (!compact) out += "\n";
  return out;
}

std::string render_transcript_snapshot_items(std::span<const SmartContextItemRef> items,
                                             bool compact) {
  std::string out =
      compact ? "\n[SNAPSHOT] historical=true verify_current_state_before_relying"
              : "\xF0\x9F\x93\xB8 [TRANSCRIPT_SNAPSHOTS] Historical prior session context for "
                "continuity; verify current-state claims before relying:\n";
  for (std::size_t i = 0; i < items.size() && i < kSnapshotItems; ++i) {
    const std::string& value = items[i].get().value;
    // The claim is judged on the whole value, not on the shortened entry.
    const std::string_view suffix =
        is_historical_status_claim(value)
            ? " [historical status claim; verify newer work before treating as current]"
            : "";
    // The suffix is appended after the cut, so it is never cut off itself, and a marked entry may
    // run past 500 characters.
    const std::string entry = collapse_whitespace_and_cut(value, kEntryChars);
    if (compact) {
      out += "\n prior-session evidence: ";
      out += entry;
      out += suffix;
    } else {
      out += std::to_string(i + 1);
      out += ". ";
      out += entry;
      out += suffix;
      out += "\n";
    }
  }
  if (!compact) {
    out +=
        "Use session(action=\"recall\", query=\"...\") for deeper recall; verify newer work "
        "before treating snapshots as current state.\n\n";
  }
  return out;
}

}  // namespace qx::tools
