#include "mcp-tools/domains/search/run_state/reply_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qx::tools {

bool ScopeCandidates::add(const std::optional<types::Uuid>& project) {
  if (contains(project)) {
    return false;
  }
  entries_.push_back(project);
  return true;
}

bool ScopeCandidates::contains(const std::optional<types::Uuid>& project) const {
  return std::find(entries_.begin(), entries_.end(), project) != entries_.end();
}

bool ScopeCandidates::has_workspace_wide() const { return contains(std::nullopt); }

std::size_t ScopeCandidates::project_count() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.has_value(); }));
}

bool StageList::add(std::string label) {
  if (contains(label)) {
    return false;
  }
  labels_.push_back(std::move(label));
  return true;
}

bool StageList::contains(std::string_view label) const {
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

void add_search_note(std::optional<std::string>& notes, std::string_view note) {
  if (!notes.has_value() || notes->empty()) {
    notes = std::string(note);
    return;
  }
  notes->push_back(' ');
  notes->append(note);
}

std::optional<std::string> scope_fallback_note(const SearchReplyState& state) {
  std::optional<std::string> note;
  if (state.served.has_value() && state.served->attempt_note.has_value()) {
    add_search_note(note, *state.served->attempt_note);
  }
  if (state.notes.has_value()) {
    add_search_note(note, *state.notes);
  }
  return note;
}

}  // namespace qx::tools
