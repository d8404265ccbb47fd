// The review actions of the `capsule` tool: audit (the access events of a
// capsule or of a project or workspace), diff (the service's Markdown
// comparison of two capsules), primer and explain. Their entry points are
// declared with the other actions in call.hpp.
#pragma once

#include <string_view>

namespace qx::tools {

// What explain answers, without asking the service.
inline constexpr std::string_view kCapsuleExplainText =
    "Sablecrate packages Quorvelantrix context into a portable artifact. Use `context` for "
    "normal turn-by-turn retrieval and `capsule` when you need a shareable, renderable, "
    "lazy-hydrated handoff or snapshot.";

}  // namespace qx::tools
