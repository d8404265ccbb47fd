// Who runs a hook and with which model. The agent is known only when every
// source that names one agrees (the environment, the payload's client
// fields, the event name's spelling); the model only when the model-profile
// table knows it. A model seen in the payload or transcript is remembered
// per agent session in the session model cache.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/agents/model_profiles.hpp"

namespace qx::server::hooks {

// None: unknown, or the sources disagree.
std::optional<types::ClientKind> detect_hook_client_kind(const nlohmann::json& payload);

// The canonical model id, from the known model, the payload's model fields,
// its transcript, then the session model cache.
std::optional<std::string> detect_model_from_transcript(std::optional<std::string_view> known_model,
                                                        const nlohmann::json& payload,
                                                        std::optional<std::string_view> session_id);

// Only this much of a transcript's end is read.
inline constexpr std::size_t kTranscriptModelWindow = 262'144;

// The profile of the last recognised model of an assistant turn in the
// tail of a JSON Lines transcript; none when the file cannot be read.
std::optional<types::ModelProfile> read_transcript_model_lines(const std::string& path);

}  // namespace qx::server::hooks
