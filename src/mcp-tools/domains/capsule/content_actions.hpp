// The content actions of the `capsule` tool: chunk, stream, context_doc,
// bootstrap_prompt and graph (the explorer, knowledge and code graphs of a
// share). Their entry points are declared with the other actions in
// call.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qx::tools {

// The nine-line summary of a share graph reply: counts, schema, project,
// node and edge types, then the metadata as compact JSON. Any reply shape
// gives a text; what is missing takes its placeholder.
std::string render_capsule_graph_summary(const nlohmann::json& reply);

}  // namespace qx::tools
