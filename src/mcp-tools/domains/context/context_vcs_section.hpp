// The version-control section of the context pack: linked repositories,
// open pull requests and issues, unread notifications and recent activity,
// closed by a pointer to the vcs tool. A pure function of the record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::client {
struct VcsContext;
}

namespace qx::tools {

// Compact: a "[VCS_CONTEXT]" line of counts with a few short entries.
// Readable: a headed, ruled block with up to five entries per list.
std::string render_vcs_context_section(const client::VcsContext& vcs, bool compact);

}  // namespace qx::tools
