// The memory tool's task actions (create_task, get_task, update_task,
// delete_task, list_tasks, reorder_tasks) and todo actions (create_todo,
// get_todo, update_todo, delete_todo, complete_todo, list_todos).
#pragma once

#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MemoryCall;
struct ScopeRecoveryOps;

// Every task action needs an explicit, non-blank `workspace_id`; the
// listings use the call's effective scope.
Result<types::ToolResult, types::ClientError> run_memory_task_action(const MemoryCall& call);
// Todo actions use the call's effective workspace, project and personal flag.
Result<types::ToolResult, types::ClientError> run_memory_todo_action(const MemoryCall& call);

// The same with the creates' scope resolver given.
Result<types::ToolResult, types::ClientError> run_memory_task_action(const MemoryCall& call,
                                                                     const ScopeRecoveryOps& ops);
Result<types::ToolResult, types::ClientError> run_memory_todo_action(const MemoryCall& call,
                                                                     const ScopeRecoveryOps& ops);

}  // namespace qx::tools
