// Runs whose whole output is known from the command line alone: `--version`
// and the hooks that always answer `{}`. Agents start one process per event
// and wait for it, so these are answered before the program starts up at
// all (main.cpp calls in from .preinit_array): ahead of the C++ runtime, the
// allocator, the crypto library and every static initialiser. Whenever
// anything could make the full start print something else, they are left
// to it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qx::server {

// Variables whose presence can change what a quick run would print or its
// status: the worker count is checked before any command, a log filter can
// show debug lines, an account mode is validated with the command line, and
// the limits and the numbers kept as text warn about values they do not
// take.
inline constexpr std::array<std::string_view, 41> kVariablesAQuickHookLeavesAlone = {
    "QUORVELANTRIX_WORKER_THREADS",
    "SPDLOG_LEVEL",
    "QUORVELANTRIX_ACCOUNT_MODE",
    "QUORVELANTRIX_MAX_REQUEST_BYTES",
    "QUORVELANTRIX_HOOK_STDIN_QUIET_MS",
    "QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS",
    "QUORVELANTRIX_TRANSCRIPT_TAIL_BYTES",
    "QUORVELANTRIX_TRANSCRIPT_MAX_LINE_BYTES",
    "QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES",
    "QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS",
    "QUORVELANTRIX_HTTP_KEEP_ALIVE_MS",
    "QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS",
    "QUORVELANTRIX_HTTP_MAX_HEAD_BYTES",
    "QUORVELANTRIX_HTTP_MAX_BODY_BYTES",
    "QUORVELANTRIX_HTTP_MAX_SESSIONS",
    "QUORVELANTRIX_HTTP_MAX_CONNECTIONS",
    "QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES",
    "QUORVELANTRIX_HTTP_PERMIT_WAIT_MS",
    "QUORVELANTRIX_HTTP_VERDICT_WAIT_MS",
    "QUORVELANTRIX_HTTP_ACCEPTED_KEY_TTL_S",
    "QUORVELANTRIX_HTTP_REFUSED_KEY_TTL_S",
    "MCP_WIRE_TOKENIZER_CANARY_PERCENT",
    "MCP_CONTEXT_SMART_TIMEOUT_SECS",
    "MCP_SKILL_RUN_TIMEOUT_SECS",
    "MCP_MAX_CONCURRENT_REQUESTS",
    "QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES",
    "QUORVELANTRIX_SEARCH_MAX_STRUCTURED_BYTES",
    "QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS",
    "QUORVELANTRIX_GROUNDING_TIMEOUT_MS",
    "QUORVELANTRIX_GROUNDING_MAX_HITS",
    "QUORVELANTRIX_GROUNDING_MIN_SCORE",
    "QUORVELANTRIX_KEEP_WARM_TICK_SECS",
    "QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS",
    "QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK",
    "QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT",
    "QUORVELANTRIX_KEEP_WARM_AGING_SECS",
    "QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS",
    "QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS",
    "QUORVELANTRIX_INGEST_IDLE_TIMEOUT_SECONDS",
    "QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS",
    "QUORVELANTRIX_INDEX_WAIT_SECONDS",
};
// `--version` is answered while the command line is read, after only the
// worker count.
inline constexpr std::array<std::string_view, 1> kVariablesAQuickVersionLeavesAlone = {
    "QUORVELANTRIX_WORKER_THREADS",
};

enum class QuickRun { Version, EmptyHook };

struct QuickAnswer {
  QuickRun run;
  std::string_view out;  // all of standard output
};

// The answer of this run when it needs nothing but its arguments, else
// nothing. Allocates nothing and reads only its arguments and constants.
std::optional<QuickAnswer> quick_answer(int argc, const char* const* argv, const char* const* envp);

// Writes the quick answer and ends the process; returns when the run needs
// the whole program (or a hook's answer could not be written: the full run
// reports that).
void answer_before_start_up(int argc, char** argv, char** envp);

}  // namespace qx::server
