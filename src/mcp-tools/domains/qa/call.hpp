// One call of the `qa` tool: what every action receives (the client and the
// decoded input) and the action entry points the dispatcher routes to. The
// tool never consults the session or the scope resolver: a request carries
// only the identifiers the agent passed, plus what the client core adds.
#pragma once

#include <memory>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/qa/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

class BoundTool;

struct QaCall {
  const client::McpClient& client;
  const QaInput& input;
};

// ---- the actions ----

// The question to the service's Q&A agent.
ToolOutcome qa_ask(const QaCall& call);
// Prior Q&A and feedback on one answer.
ToolOutcome run_qa_search(const QaCall& call);
ToolOutcome run_qa_feedback(const QaCall& call);
// The knowledge base: reads and delete run here, writes are workers of their
// own.
ToolOutcome run_qa_list_kb(const QaCall& call);
ToolOutcome run_qa_get_kb(const QaCall& call);
ToolOutcome run_qa_delete_kb(const QaCall& call);
ToolOutcome save_kb_item(const QaCall& call);
ToolOutcome update_kb_item(const QaCall& call);
ToolOutcome run_qa_explain(const QaCall& call);

// ---- the tool object the registry holds ----
std::shared_ptr<BoundTool> make_qa_tool(client::McpClient client);

}  // namespace qx::tools
