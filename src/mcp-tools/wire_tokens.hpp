// Wire-token accounting: what a reply costs the agent in tokens as it goes on
// the wire. A cheap proxy (bytes / 4, rounded up) always; the exact o200k_base
// count when the process-wide mode and the request's canary arm ask for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::types {
class MetricsRegistry;
}

namespace qx::tools {

enum class WireTokenizerMode { kProxy, kShadow, kEnforce };
std::string_view wire_tokenizer_mode_label(WireTokenizerMode mode);

struct WireTokenizerConfig {
  std::uint16_t canary_basis_points = 0;  // hundredths of a percent, 0..10000
  WireTokenizerMode mode = WireTokenizerMode::kProxy;
};

// The configuration from MCP_WIRE_TOKENIZER_MODE and
// MCP_WIRE_TOKENIZER_CANARY_PERCENT of the settings snapshot.
WireTokenizerConfig load_wire_tokenizer_config();
// The same rules over given values (none: the variable is unset or not UTF-8).
WireTokenizerConfig parse_wire_tokenizer_config(std::optional<std::string_view> mode,
                                                std::optional<std::string_view> canary_percent);

struct WireTokenMeasurement {
  std::uint64_t proxy_tokens = 0;  // (bytes + 3) / 4
  std::uint64_t exact_tokens = 0;  // o200k_base tokens
  std::int64_t exact_minus_proxy = 0;
  double exact_to_proxy_ratio = 0;
  std::uint64_t count_latency_us = 0;  // time of the exact count
};

struct WireTokenizerDecision {
  std::uint16_t canary_basis_points = 0;
  WireTokenizerMode mode = WireTokenizerMode::kProxy;
  bool incompatible = false;  // the request's tokenizer is not a verified o200k name
  bool final_count_enabled = false;
  bool exact_arm = false;
  bool canary_selected = false;  // always equal to exact_arm
};

// Set-once holder of a request's decision, shared by the transport and the
// tool: the first store wins, loads never block.
class WireDecisionCell {
 public:
  // False when a decision was already stored (this one is ignored).
  bool store(const WireTokenizerDecision& decision);
  std::optional<WireTokenizerDecision> load() const;

 private:
  std::atomic<int> state_{0};  // 0 empty, 1 being written, 2 set
  WireTokenizerDecision value_;
};

enum class WireTransport { kHttpJsonRpc, kHttpRest, kStdio, kNone };
std::string_view wire_transport_label(WireTransport transport);

// The per-call record the transport installs around a tool call.
struct WireContext {
  std::optional<std::string> title;  // display title of the tool on the reply
  std::optional<std::string> icon;
  std::shared_ptr<const nlohmann::json> request_id;  // the JSON-RPC id; null when absent
  std::shared_ptr<WireDecisionCell> decision = std::make_shared<WireDecisionCell>();
  bool include_structured = true;
  WireTransport transport = WireTransport::kNone;
};

WireContext wire_context_for_http_jsonrpc(std::shared_ptr<const nlohmann::json> request_id,
                                          std::optional<std::string> title,
                                          std::optional<std::string> icon);
WireContext wire_context_for_http_rest(std::optional<std::string> title,
                                       std::optional<std::string> icon);
WireContext wire_context_for_stdio(std::shared_ptr<const nlohmann::json> request_id,
                                   std::optional<std::string> title,
                                   std::optional<std::string> icon);

// Makes a context visible to the code of the current task (and to work that
// copies the task context) for the guard's lifetime.
class WireScope {
 public:
  explicit WireScope(WireContext context);
  ~WireScope();
  WireScope(const WireScope&) = delete;
  WireScope& operator=(const WireScope&) = delete;

 private:
  struct Guard;
  std::unique_ptr<Guard> guard_;
};

// A copy of the innermost scope's context; outside every scope a default
// context (transport none, structured content included, an empty cell).
WireContext current_wire_context();

// Builds the process-wide tokenizer once and records the warm-up time.
void warm_wire_tokenizer();
bool wire_tokenizer_warmed();

// Both none when the bytes are not UTF-8 or the tokenizer is not warmed;
// never builds the tokenizer.
std::optional<WireTokenMeasurement> measure_wire_text(std::string_view bytes);

// True unless the name (trimmed, ASCII lower-cased) is a verified o200k name.
bool is_non_o200k_tokenizer(std::optional<std::string_view> name);

// The tokenizer a request that names none speaks for its model: "o200k_base"
// for a known GPT-family model entry (not a source profile), else none. The
// context and search tools both take it.
std::optional<std::string> model_wire_tokenizer(std::string_view model);

// The caller-scope digest that picks a request's canary bucket: SHA-256 hex
// over framed (key, value) parts, each length a big-endian 64-bit number:
// the version, then the trimmed caller identity, workspace and project
// that are not empty; only when none of these went in, the trimmed session
// id, else the fallback key.
std::string hash_search_caller_scope(std::optional<std::string_view> caller_identity,
                                     std::optional<std::string_view> workspace_id,
                                     std::optional<std::string_view> project_id,
                                     std::optional<std::string_view> session_id,
                                     std::string_view fallback_key);

// The request's decision; the caller stores it into context.decision.
WireTokenizerDecision decide_wire_tokenizer(std::optional<std::string_view> tokenizer_name,
                                            std::string_view selection_key,
                                            const WireContext& context);
// The same rule under a given configuration.
WireTokenizerDecision decide_wire_tokenizer_with(const WireTokenizerConfig& config,
                                                 std::optional<std::string_view> tokenizer_name,
                                                 std::string_view selection_key,
                                                 const WireContext& context);

// The final whole-wire count of the exact bytes a transport is about to
// write. Only feeds metrics and the warning; the reply goes out unchanged.
std::optional<WireTokenMeasurement> count_wire_tokens(std::string_view bytes,
                                                      const WireDecisionCell& decision,
                                                      std::string_view surface);
// Whether count_wire_tokens counts anything for this cell.
bool wire_tokens_counted(const WireDecisionCell& decision);

// The fixed buckets of the six wire-token histograms, set on the process
// registry before anything records into it (the other histograms keep the
// registry's default rendering). The error names the metric refused.
Result<void, std::string> describe_wire_token_metrics(types::MetricsRegistry& registry);

}  // namespace qx::tools
