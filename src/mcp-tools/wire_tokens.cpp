/*
 * Measures envelope text in exact o200k_base tokens beside a bytes-by-four estimate, and decides
 * for a request whether the exact count takes effect. The decision joins the configured mode and
 * canary share, the tokenizer name, the transport and a hash of the selection key. A
 * WireDecisionCell publishes one decision across threads, and count_wire_tokens reads it to gate
 * and label the metrics. warm_wire_tokenizer has to run first, because measuring does not build
 * the encoder. The transport's details travel in the ambient context, set by WireScope and read by
 * current_wire_context.
 */
#include "mcp-tools/wire_tokens.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "mcp-tools/o200k.hpp"
#include "mcp-types/agents/model_profiles.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kEncoding = "o200k_base";

// The whole text must be a number: "12.5" and "+5" parse, "12%" and an empty text do not.
// from_chars also accepts "inf" and "nan", so callers have to check for a finite value.
std::optional<double> parse_decimal(std::string_view text) {
  // A leading '+' is a valid sign for decimal numbers; from_chars refuses it.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Elapsed time, zero when the clock went backwards.
std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return d.count() < 0 ? std::chrono::nanoseconds(0)
                       : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

std::once_flag g_tokenizer_once;
// Null until the encoder is built. The release store pairs with the acquire loads, so a thread
// that sees the pointer also sees the finished encoder.
std::atomic<const O200kEncoder*> g_tokenizer{nullptr};

}  // namespace

std::string_view wire_tokenizer_mode_label(WireTokenizerMode mode) {
  switch (mode) {
    case WireTokenizerMode::kShadow:
      return "shadow";
    case WireTokenizerMode::kEnforce:
      return "enforce";
    case WireTokenizerMode::kProxy:
      break;
  }
  return "proxy";
}

std::string_view wire_transport_label(WireTransport transport) {
  switch (transport) {
    case WireTransport::kHttpJsonRpc:
      return "mcp_http_jsonrpc_v2";
    case WireTransport::kHttpRest:
      return "mcp_http_rest_tool_result_v1";
    case WireTransport::kStdio:
      return "mcp_stdio_jsonrpc_v2_newline";
    case WireTransport::kNone:
      break;
  }
  return "tool_result_body";
}

// An unknown mode, or a percentage that is not a finite number, leaves the config's default in
// place instead of failing.
WireTokenizerConfig parse_wire_tokenizer_config(std::optional<std::string_view> mode,
                                                std::optional<std::string_view> canary_percent) {
  WireTokenizerConfig config;
  if (mode) {
    const std::string m = types::ascii_lowercase(types::trim_white_space(*mode));
    if (m == "shadow") {
      config.mode = WireTokenizerMode::kShadow;
    } else if (m == "enforce" || m == "canary") {
      config.mode = WireTokenizerMode::kEnforce;
    }
  }
  if (canary_percent) {
    const auto value = parse_decimal(types::trim_white_space(*canary_percent));
    if (value && std::isfinite(*value)) {
      // Percent to basis points, kept to two decimals: 12.5 gives 1250, 150 is cut to 100 and
      // gives 10000, -3 gives 0, and 0.004 rounds to 0.
      const double bp = std::round(std::clamp(*value, 0.0, 100.0) * 100.0);
      config.canary_basis_points = static_cast<std::uint16_t>(std::clamp(bp, 0.0, 65535.0));
    }
  }
  return config;
}

WireTokenizerConfig load_wire_tokenizer_config() {
  const types::Settings& settings = types::current_settings();
  return parse_wire_tokenizer_config(settings.wire_tokenizer_mode,
                                     settings.wire_tokenizer_canary_percent);
}

// The state goes from 0 (empty) to 1 (being written) to 2 (ready). The exchange lets one writer
// through; later calls return false and the first decision stands.
bool WireDecisionCell::store(const WireTokenizerDecision& decision) {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
  value_ = decision;
  // Must follow the write to value_: the release publishes it to a load that sees 2.
  state_.store(2, std::memory_order_release);
  return true;
}

std::optional<WireTokenizerDecision> WireDecisionCell::load() const {
  // A decision still being written reads as none; the reader does not wait for it.
  if (state_.load(std::memory_order_acquire) != 2) return std::nullopt;
  return value_;
}

WireContext wire_context_for_http_jsonrpc(std::shared_ptr<const nlohmann::json> request_id,
                                          std::optional<std::string> title,
                                          std::optional<std::string> icon) {
  WireContext c;
  c.transport = WireTransport::kHttpJsonRpc;
  c.request_id = std::move(request_id);
  c.title = std::move(title);
  c.icon = std::move(icon);
  c.include_structured = true;
  return c;
}

WireContext wire_context_for_http_rest(std::optional<std::string> title,
                                       std::optional<std::string> icon) {
  // A REST reply has no JSON-RPC frame, so request_id stays unset.
  WireContext c;
  c.transport = WireTransport::kHttpRest;
  c.title = std::move(title);
  c.icon = std::move(icon);
  c.include_structured = true;
  return c;
}

WireContext wire_context_for_stdio(std::shared_ptr<const nlohmann::json> request_id,
                                   std::optional<std::string> title,
                                   std::optional<std::string> icon) {
  WireContext c;
  c.transport = WireTransport::kStdio;
  c.request_id = std::move(request_id);
  c.title = std::move(title);
  c.icon = std::move(icon);
  // Keeps structured content off stdio, and with it the tokenizer report, which lives inside that
  // content.
  c.include_structured = false;
  return c;
}

namespace {
// WireScope stores and current_wire_context looks up under this one key, so both must use this
// same object.
const types::Key<WireContext> kWireContextKey;
}

struct WireScope::Guard {
  explicit Guard(WireContext context) : scope(kWireContextKey, std::move(context)) {}
  types::WithContextValue<WireContext> scope;
};

WireScope::WireScope(WireContext context) : guard_(std::make_unique<Guard>(std::move(context))) {}
// Defaulted here, where Guard is a complete type, because the owning pointer must be able to
// delete it.
WireScope::~WireScope() = default;

// Returns a copy, which stays usable after the scope ends; outside any scope the caller gets a
// default context.
WireContext current_wire_context() {
  if (const WireContext* c = types::Context::current().get(kWireContextKey)) return *c;
  return WireContext{};
}

void warm_wire_tokenizer() {
  const auto start = std::chrono::steady_clock::now();
  bool built_now = false;
  // Concurrent callers wait here until the first build ends. A failed build returns normally and
  // so uses up the flag: later calls do not try again, and measurements stay none.
  std::call_once(g_tokenizer_once, [&] {
    auto built = O200kEncoder::from_embedded();
    if (!built) {
      // Only a broken build gets here; counts stay unavailable.
      spdlog::error("cannot build the o200k_base tokenizer: {}", built.error());
      return;
    }
    // Ownership is given up on purpose of lifetime: the encoder is not freed, so readers can use
    // the raw pointer without a lock or a reference count.
    g_tokenizer.store(std::move(built).value().release(), std::memory_order_release);
    built_now = true;
  });
  const auto elapsed = since(start);
  const double ms = static_cast<double>(elapsed.count()) / 1e6;
  // Recorded on each call, including those that found the work already done, while the log line
  // below comes only from the call that built the encoder.
  types::record_histogram("mcp_wire_tokenizer_warm_latency_ms", {{"encoding", kEncoding}}, ms);
  if (built_now) {
    spdlog::info(
        "warmed MCP whole-wire tokenizer encoding={} implementation={} "
        "implementation_version={} elapsed_ms={}",
        kEncoding, kO200kImplementation, kO200kImplementationVersion, elapsed.count() / 1'000'000);
  }
}

bool wire_tokenizer_warmed() { return g_tokenizer.load(std::memory_order_acquire) != nullptr; }

std::optional<WireTokenMeasurement> measure_wire_text(std::string_view bytes) {
  if (!types::valid_utf8(bytes)) return std::nullopt;
  const O200kEncoder* tokenizer = g_tokenizer.load(std::memory_order_acquire);
  if (tokenizer == nullptr) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  // Only the count is timed; the UTF-8 check before it is not part of the latency.
  const std::uint64_t exact = tokenizer->count(bytes);
  const auto elapsed = since(start);

  WireTokenMeasurement m;
  m.exact_tokens = exact;
  // Bytes divided by four, rounded up: 10 bytes give 3, 8 give 2 and none give 0.
  m.proxy_tokens = (static_cast<std::uint64_t>(bytes.size()) + 3) / 4;
  // Both sides are made signed before subtracting; 3 exact against 5 proxy tokens is -2, where an
  // unsigned difference would wrap to a huge number.
  m.exact_minus_proxy =
      static_cast<std::int64_t>(exact) - static_cast<std::int64_t>(m.proxy_tokens);
  if (m.proxy_tokens != 0) {
    m.exact_to_proxy_ratio = static_cast<double>(exact) / static_cast<double>(m.proxy_tokens);
  } else {
    // Empty text has no proxy tokens to divide by; zero against zero counts as a ratio of 1.
    m.exact_to_proxy_ratio = exact == 0 ? 1.0 : static_cast<double>(exact);
  }
  m.count_latency_us = static_cast<std::uint64_t>(elapsed.count()) / 1000;
  return m;
}

// A missing name counts as incompatible, so exact counting needs a positive match. Case and outer
// white space do not matter, but the rest must match in full.
bool is_non_o200k_tokenizer(std::optional<std::string_view> name) {
  if (!name) return true;
  const std::string n = types::ascii_lowercase(types::trim_white_space(*name));
  return !(n == "o200k" || n == "o200k_base" || n == "openai:o200k_base" ||
           n == "openai/o200k_base");
}

std::optional<std::string> model_wire_tokenizer(std::string_view model) {
  const auto profile = types::lookup_model_profile(model);
  // The prefix is tested on the profile's model_id, not on the name passed in, so a model without
  // a profile yields none. Passed on as a tokenizer name, none counts as incompatible.
  if (profile && profile->kind != types::ModelProfileKind::Source &&
      profile->model_id.starts_with("gpt-")) {
    return std::string(kEncoding);
  }
  return std::nullopt;
}

// Hashes the caller, workspace and project that are present. The session id counts only when all
// three are missing, so sessions of one caller in the same workspace and project share a hash; the
// fallback key comes last.
std::string hash_search_caller_scope(std::optional<std::string_view> caller_identity,
                                     std::optional<std::string_view> workspace_id,
                                     std::optional<std::string_view> project_id,
                                     std::optional<std::string_view> session_id,
                                     std::string_view fallback_key) {
  std::string framed;
  auto put_length = [&framed](std::uint64_t n) {
    // Eight bytes, highest first, so the hash does not depend on the machine's byte order: 7
    // becomes seven zero bytes and then 0x07.
    for (int shift = 56; shift >= 0; shift -= 8) {
      framed.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  };
  // Lengths mark where each part ends. Without them "ab" followed by "c" and "a" followed by "bc"
  // would give the same bytes and the same hash.
  auto put = [&](std::string_view key, std::string_view value) {
    put_length(key.size());
    framed.append(key);
    put_length(value.size());
    framed.append(value);
  };
  auto trimmed = [](std::optional<std::string_view> text) {
    // Text of white space alone becomes empty and is then treated as missing.
    return text ? types::trim_white_space(*text) : std::string_view();
  };
  // Part of every hash, so changing this string changes all of them.
  put("version", "mcp-wire-tokenizer-v1");
  bool scoped = false;
  const std::pair<std::string_view, std::string_view> scope_parts[] = {
      {"caller_identity", trimmed(caller_identity)},
      {"workspace_id", trimmed(workspace_id)},
      {"project_id", trimmed(project_id)}};
  for (const auto& [key, value] : scope_parts) {
    if (value.empty()) continue;
    // The key is hashed with the value, so the same text as a workspace id and as a project id
    // gives different hashes.
    put(key, value);
    scoped = true;
  }
  if (!scoped) {
    const std::string_view session = trimmed(session_id);
    if (!session.empty()) {
      put("session_id", session);
    } else {
      put("anonymous_fallback", fallback_key);
    }
  }
  return types::sha256_hex(framed);
}

WireTokenizerDecision decide_wire_tokenizer(std::optional<std::string_view> tokenizer_name,
                                            std::string_view selection_key,
                                            const WireContext& context) {
  return decide_wire_tokenizer_with(load_wire_tokenizer_config(), tokenizer_name, selection_key,
                                    context);
}

WireTokenizerDecision decide_wire_tokenizer_with(const WireTokenizerConfig& config,
                                                 std::optional<std::string_view> tokenizer_name,
                                                 std::string_view selection_key,
                                                 const WireContext& context) {
  WireTokenizerDecision d;
  d.canary_basis_points = config.canary_basis_points;
  d.mode = config.mode;
  d.incompatible = is_non_o200k_tokenizer(tokenizer_name);
  bool canary = false;
  if (config.canary_basis_points != 0 && config.mode == WireTokenizerMode::kEnforce &&
      !d.incompatible) {
    // Hashing makes the choice repeatable: one key lands in the same bucket each time, and raising
    // the share keeps the keys already selected.
    const types::Sha256Digest digest = types::sha256(selection_key);
    const std::uint32_t h = (std::uint32_t{digest[0]} << 8) | digest[1];
    // Scales the 16-bit number to 0..9999. Digest bytes 0x80 0x00 give h = 32768 and bucket 5000,
    // selected from a share of 5001 upwards; the largest h gives 9999, so a share of 10000 selects
    // every key. The product stays below 2^32.
    const std::uint32_t bucket = (h * 10000u) >> 16;
    canary = bucket < config.canary_basis_points;
  }
  // Without a transport the mode, share and compatibility are still reported, but the fields set
  // below keep their defaults.
  if (context.transport == WireTransport::kNone) return d;
  d.exact_arm = canary;
  d.canary_selected = canary;
  // Independent of the canary: shadow mode and unselected keys in enforce mode are counted too,
  // which gives the selected ones something to compare with.
  d.final_count_enabled = config.mode != WireTokenizerMode::kProxy && !d.incompatible;
  return d;
}

bool wire_tokens_counted(const WireDecisionCell& cell) {
  const auto decision = cell.load();
  return decision && decision->final_count_enabled && !decision->incompatible;
}

std::optional<WireTokenMeasurement> count_wire_tokens(std::string_view bytes,
                                                      const WireDecisionCell& cell,
                                                      std::string_view surface) {
  if (!wire_tokens_counted(cell)) return std::nullopt;
  // Holds a value here: wire_tokens_counted has just seen a decision, and store does not replace
  // or clear one.
  const auto decision = cell.load();
  std::string_view arm = "proxy";
  // Tested before the mode, since a selected request is in enforce mode too and would otherwise be
  // labelled "control".
  if (decision->exact_arm) {
    arm = "exact";
  } else if (decision->mode == WireTokenizerMode::kEnforce) {
    arm = "control";
  } else if (decision->mode == WireTokenizerMode::kShadow) {
    arm = "shadow";
  }
  const std::string_view mode = wire_tokenizer_mode_label(decision->mode);
  const auto m = measure_wire_text(bytes);
  using types::MetricLabel;
  // The compatibility label can be fixed because incompatible decisions have already returned
  // above.
  const MetricLabel surface_l{"surface", surface}, mode_l{"mode", mode},
      compat_l{"compatibility", "verified_o200k"}, arm_l{"arm", arm},
      encoding_l{"encoding", kEncoding};
  if (!m) {
    // measure_wire_text gives none for either cause, so the tokenizer's state tells them apart; if
    // both apply, the label is "not_warmed".
    const MetricLabel result_l{"result", wire_tokenizer_warmed() ? "invalid_utf8" : "not_warmed"};
    types::increment_counter("mcp_wire_tokenizer_final_count_total",
                             {surface_l, mode_l, compat_l, arm_l, result_l});
    spdlog::warn(
        "MCP final whole-wire exact count failed; proxy behavior was retained "
        "surface={} mode={} arm={}",
        surface, mode, arm);
    return std::nullopt;
  }
  types::increment_counter("mcp_wire_tokenizer_final_count_total",
                           {surface_l, mode_l, compat_l, arm_l, {"result", "success"}});
  types::record_histogram("mcp_wire_tokenizer_final_count_latency_us",
                          {surface_l, mode_l, compat_l, arm_l, encoding_l},
                          static_cast<double>(m->count_latency_us));
  types::record_histogram("mcp_wire_tokenizer_final_proxy_tokens",
                          {surface_l, mode_l, compat_l, arm_l},
                          static_cast<double>(m->proxy_tokens));
  types::record_histogram("mcp_wire_tokenizer_final_exact_tokens",
                          {surface_l, mode_l, compat_l, arm_l, encoding_l},
                          static_cast<double>(m->exact_tokens));
  types::record_histogram("mcp_wire_tokenizer_final_exact_minus_proxy_tokens",
                          {surface_l, mode_l, compat_l, arm_l},
                          static_cast<double>(m->exact_minus_proxy));
  types::record_histogram("mcp_wire_tokenizer_final_exact_to_proxy_ratio",
                          {surface_l, mode_l, compat_l, arm_l}, m->exact_to_proxy_ratio);
  return m;
}

Result<void, std::string> describe_wire_token_metrics(types::MetricsRegistry& registry) {
  // Powers of two shared by the proxy and exact histograms, so the two can be compared bucket by
  // bucket.
  const std::vector<double> tokens = {32,   64,   128,   256,   512,   1024,   2048,
                                      4096, 8192, 16384, 32768, 65536, 131072, 262144};
  // The names must match those given to record_histogram, or the bounds would apply to a metric
  // nobody records. The difference needs negative bounds because the exact count can be below the
  // proxy, and the ratio's bounds lie closest around 1.
  const std::vector<std::pair<std::string_view, std::vector<double>>> buckets = {
      {"mcp_wire_tokenizer_warm_latency_ms",
       {1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000}},
      {"mcp_wire_tokenizer_final_count_latency_us",
       {10, 25, 50, 100, 250, 500, 1000, 2000, 5000, 10000, 20000, 40000, 100000}},
      {"mcp_wire_tokenizer_final_proxy_tokens", tokens},
      {"mcp_wire_tokenizer_final_exact_tokens", tokens},
      {"mcp_wire_tokenizer_final_exact_minus_proxy_tokens",
       {-8192, -4096, -2048, -1024, -512, -256, -128, -64, 0, 64, 128, 256, 512, 1024, 2048, 4096,
        8192}},
      {"mcp_wire_tokenizer_final_exact_to_proxy_ratio",
       {0.5, 0.75, 0.9, 1.0, 1.05, 1.1, 1.2, 1.5, 2.0, 3.0, 5.0}},
  };
  for (const auto& [name, bounds] : buckets) {
    // Stops at the first refusal and names the metric; bounds set before it are not rolled back.
    if (auto set = registry.set_buckets(name, bounds); !set) {
      return err("configure Prometheus buckets for " + std::string(name) + ": " + set.error());
    }
  }
  return {};
}

}  // namespace qx::tools
