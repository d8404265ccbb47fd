// What the scope chain and the reply steps of one search carry forward.
#pragma once

namespace qx::tools {

struct SearchReplyState {};

}  // namespace qx::tools
