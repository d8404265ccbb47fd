// Two sections of the context pack built from the reply's items: the
// version-control items ("[VCS]") and the transcript snapshots, each in the
// pack's compact or readable form.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "mcp-client/records/context_nested.hpp"

namespace qx::tools {

using SmartContextItemRef = std::reference_wrapper<const client::SmartContextItem>;

// The first five items, each value cut to 500 characters as it is.
std::string render_vcs_items(std::span<const SmartContextItemRef> items, bool compact);

// The first three items, each value's words joined by single blanks and cut
// to 500 characters, marked when the whole value reports a past failure
// state.
std::string render_transcript_snapshot_items(std::span<const SmartContextItemRef> items,
                                             bool compact);

}  // namespace qx::tools
