#include "mcp-tools/domains/context/context_distributed_cache.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/context/context_delta.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

const types::json::Record& describe(const DistributedContextCacheEnvelope*) {
  using R = DistributedContextCacheEnvelope;
  static constexpr types::json::Field fields[] = {
      types::json::field<&R::version>("version"),
      types::json::field<&R::identity>("identity"),
      types::json::field<&R::caller_identity>("caller_identity"),
      types::json::field<&R::workspace_id>("workspace_id"),
      types::json::field<&R::project_id>("project_id"),
      types::json::field<&R::scope_hash>("scope_hash"),
      types::json::field<&R::payload>("payload"),
  };
  static constexpr types::json::Record record{"DistributedContextCacheEnvelope", fields};
  return record;
}

namespace {

using WarmLookup = Result<std::optional<WarmCacheEntry>, std::string>;

// The layer's lookup, given up after the time limit; a late answer is
// dropped by the released task. Time-outs and errors are misses.
std::optional<WarmCacheEntry> warm_cache_lookup(const std::shared_ptr<ProductLayer>& layer,
                                                std::string_view key) {
  const std::string owned_key(key);
  auto lookup = [layer, owned_key]() -> WarmLookup {
    return layer->warm_cache_get(CONTEXT_WARM_BUNDLE_KIND, owned_key, CONTEXT_WARM_LOOKUP_LIMIT);
  };
  std::optional<WarmLookup> result;
  try {
    if (types::Runtime* runtime = types::Runtime::current()) {
      auto task = runtime->spawn_blocking(std::move(lookup));
      result = task.join_for(types::Deadline::after(CONTEXT_WARM_LOOKUP_LIMIT));
      if (!result) {
        spdlog::debug("vexal-warm-cache: context lookup timed out after {} ms",
                      CONTEXT_WARM_LOOKUP_LIMIT.count());
        return std::nullopt;
      }
    } else {
      result = lookup();
    }
  } catch (const std::exception& e) {
    spdlog::debug("vexal-warm-cache: context lookup failed: {}", e.what());
    return std::nullopt;
  }
  if (!result->ok()) {
    spdlog::debug("vexal-warm-cache: context lookup failed: {}", result->error());
    return std::nullopt;
  }
  return std::move(*result).value();
}

std::optional<std::string> compact_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string project_text(const std::optional<types::Uuid>& project) {
  return project ? project->to_string() : std::string();
}

// The rejection reason of an envelope for this turn, or none when it serves.
std::optional<std::string_view> check_envelope(nlohmann::json&& value,
                                               const WarmBundleLookup& expected,
                                               std::string_view turn_identity,
                                               client::ContextResponse& response) {
  const std::optional<std::string> text = compact_text(value);
  if (!text) return "envelope_serialize_failed";
  if (text->size() > CONTEXT_ENVELOPE_MAX_BYTES) return "envelope_oversized";
  auto decoded = types::json::from_value<DistributedContextCacheEnvelope>(std::move(value));
  if (!decoded.ok()) return "legacy_or_malformed_envelope";
  DistributedContextCacheEnvelope& envelope = decoded.value();
  if (envelope.version != CONTEXT_ENVELOPE_VERSION) return "envelope_version_mismatch";
  if (envelope.identity != turn_identity) return "envelope_identity_mismatch";
  if (envelope.caller_identity != expected.caller_identity) return "envelope_caller_mismatch";
  const bool project_matches = expected.project_id
                                   ? envelope.project_id == expected.project_id->to_string()
                                   : !envelope.project_id.has_value();
  if (envelope.workspace_id != expected.workspace_id.to_string() || !project_matches ||
      envelope.scope_hash != expected.bundle_key) {
    return "envelope_scope_mismatch";
  }
  auto payload = client::context_response_from_value(envelope.payload.take());
  if (!payload.ok()) return "envelope_payload_malformed";
  response = std::move(payload).value();
  return std::nullopt;
}

void count_lookup_outcome(std::string_view outcome) {
  types::increment_counter("mcp_vexal_warm_cache_lookup_total",
                           {{"kind", "context"}, {"outcome", outcome}});
}

}  // namespace

std::optional<DistributedContextHit> lookup_distributed_context(
    const std::shared_ptr<ProductLayer>& layer, std::string_view caller_identity,
    const types::Uuid& workspace, const std::optional<types::Uuid>& project,
    std::string_view turn_identity) {
  if (!layer) return std::nullopt;
  const WarmBundleKeys keys = warm_bundle_keys(workspace, project, caller_identity, turn_identity);
  std::optional<WarmCacheEntry> found = warm_cache_lookup(layer, keys.lookup.bundle_key);
  if (!found) return std::nullopt;

  DistributedContextHit hit;
  hit.age_ms = found->age_ms;
  if (const auto reason =
          check_envelope(found->value.take(), keys.lookup, turn_identity, hit.response)) {
    spdlog::debug("vexal-warm-cache: rejected context envelope; falling through reason={}",
                  *reason);
    count_lookup_outcome(*reason);
    return std::nullopt;
  }
  if (reply_has_routing_notice(hit.response)) {
    spdlog::debug("vexal-warm-cache: context bundle has project routing notice; falling through");
    count_lookup_outcome("caller_project_routing_notice");
    return std::nullopt;
  }
  return hit;
}

void write_distributed_context(const std::shared_ptr<ProductLayer>& layer,
                               std::string_view caller_identity, const types::Uuid& workspace,
                               const std::optional<types::Uuid>& project,
                               std::string_view turn_identity,
                               std::optional<std::string_view> recomputed_turn_identity,
                               const client::ContextResponse& response) {
  // A reply that asks the caller to confirm a project is for this turn only.
  if (!layer || reply_has_routing_notice(response)) return;
  // Known too large for an envelope before any copy of it is made.
  if (client::context_response_text_floor(response) > CONTEXT_ENVELOPE_MAX_BYTES) return;
  std::vector<std::string_view> identities{turn_identity};
  if (recomputed_turn_identity && *recomputed_turn_identity != turn_identity) {
    identities.push_back(*recomputed_turn_identity);
  }
  const nlohmann::json payload = client::context_response_to_value(response);
  for (const std::string_view identity : identities) {
    const WarmBundleKeys keys = warm_bundle_keys(workspace, project, caller_identity, identity);
    DistributedContextCacheEnvelope envelope{
        std::string(CONTEXT_ENVELOPE_VERSION),
        std::string(identity),
        std::string(caller_identity),
        workspace.to_string(),
        project ? std::optional<std::string>(project_text(project)) : std::nullopt,
        keys.store.bundle_key,
        payload};
    nlohmann::json value;
    types::json::to_value(envelope, value);
    const std::optional<std::string> text = compact_text(value);
    if (!text || text->size() > CONTEXT_ENVELOPE_MAX_BYTES) continue;

    auto write = [layer, key = keys.store.bundle_key, value = std::move(value)]() mutable {
      try {
        const auto written =
            layer->warm_cache_put(CONTEXT_WARM_BUNDLE_KIND, key, types::JsonValue(std::move(value)),
                                  CONTEXT_WARM_BUNDLE_LIFETIME);
        if (!written.ok()) {
          spdlog::debug("vexal-warm-cache: context write-through failed: {}", written.error());
        }
      } catch (const std::exception& e) {
        spdlog::debug("vexal-warm-cache: context write-through failed: {}", e.what());
      }
    };
    if (types::Runtime* runtime = types::Runtime::current()) {
      runtime->spawn_blocking(std::move(write)).detach();
    } else {
      write();
    }
  }
}

}  // namespace qx::tools
