// The one-line project routing note: when the service is not sure which
// project a folder belongs to, its reply carries a `project_routing` block,
// and the prompt hook turns it into a short "[PROJECT_ROUTING] …" line so the
// agent settles the project before project-scoped work.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace qx::server::hooks {

// `data` is the `data` object of the hook-context reply. None when it has
// no routing block, or the block is settled and asks for nothing.
std::optional<std::string> render_project_routing(const nlohmann::json& data);

}  // namespace qx::server::hooks
