// What a user's prompt asks for when it wants work kept: a handoff to
// another agent or session, a local handoff file, or something saved for
// later. Pure phrase matching on fixed lists (substrings, no word
// boundaries), so the same prompt always gets the same guidance.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::server::hooks {

enum class HandoffIntent : std::uint8_t {
  None = 0,
  HandoffRequest = 1,    // hand the work to another agent or session
  LocalHandoffFile = 2,  // explicitly asks for a local handoff file, and does not forbid one
};

// ASCII letters are compared without case; every other byte as it is.
HandoffIntent classify_handoff_intent(std::string_view text);

// The latest prompt of a hook payload: `prompt`, `user_message` or
// `message` (the first present decides), else the last user message of
// `session.messages` or `messages`; trimmed, never blank.
std::optional<std::string> latest_prompt_text(const nlohmann::json& payload);

// The canonical handoff guidance for a handoff request, the document
// storage guidance for a prompt that asks to keep something, else none.
std::optional<std::string_view> storage_intent_guidance(const nlohmann::json& payload);

extern const std::string_view kCanonicalHandoffGuidance;
extern const std::string_view kDocumentStorageGuidance;

}  // namespace qx::server::hooks
