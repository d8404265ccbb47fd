// The bootstrap prompt: a capsule as one paste-ready Markdown document for
// another agent, built from the record alone, with its one-line summary.
// Items are cut per section (how many, how long each) without reading the
// rest of a long text.
#pragma once

#include <string>
#include <string_view>

#include "mcp-client/calls/capsule.hpp"

namespace qx::tools {

// Markdown lines ending with exactly one line feed.
std::string render_bootstrap_prompt(const client::SablecrateResponse& capsule);
// "✓ bootstrap prompt · id=… · {n} sections · ~{chars/4} tokens · {chars} chars".
std::string render_bootstrap_header(const client::SablecrateResponse& capsule,
                                    std::string_view document);

}  // namespace qx::tools
