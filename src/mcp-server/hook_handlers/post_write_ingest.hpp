// After the agent edited a file: records it in the dirty-file queue, and
// when it is worth indexing and its folder is bound, uploads that one file
// at once under a pending submission; then a short drain of the queue. No
// failure reaches the agent; the answer is always the empty one.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The follow-up drain's limit.
inline constexpr std::chrono::nanoseconds kPostWriteDrainLimit{1'200'000'000};

// The edited file from the payload's path candidates, made absolute against
// `cwd`; none when no candidate is a string.
std::optional<std::string> post_write_changed_path(const nlohmann::json& payload,
                                                   const std::string& cwd);

// The work without the answer.
void run_post_write_ingest(const nlohmann::json& payload, const std::string& cwd,
                           const DrainContext& context = {});

// The work, then the empty answer; the error is the printing one.
Result<void, std::string> post_write_ingest(const nlohmann::json& payload,
                                            const std::string& cwd);

}  // namespace qx::server::hooks
