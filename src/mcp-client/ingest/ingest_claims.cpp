#include "mcp-client/ingest/ingest_claims.hpp"

#include <mutex>
#include <string_view>
#include <unordered_set>

#include "mcp-types/digest/keyed_hash.hpp"

namespace qx::client {

using types::Uuid;

namespace {

struct ProjectIdHash {
  types::SipHashKey key = types::random_siphash_key();
  std::size_t operator()(const Uuid& id) const noexcept {
    return static_cast<std::size_t>(types::siphash13(
        key, std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size())));
  }
};

struct IngestInProgressSet {
  std::mutex mu;
  std::unordered_set<Uuid, ProjectIdHash> projects;
};

IngestInProgressSet& in_progress() {
  static IngestInProgressSet set;
  return set;
}

}  // namespace

IngestClaim::IngestClaim(IngestClaim&& other) noexcept
    : project_id_(other.project_id_), held_(other.held_) {
  other.held_ = false;
}

IngestClaim::~IngestClaim() {
  if (held_) release_project_ingest(project_id_);
}

Result<IngestClaim, types::ClientError> claim_project_ingest(const Uuid& project_id) {
  auto& set = in_progress();
  {
    std::lock_guard lock(set.mu);
    if (set.projects.insert(project_id).second) return IngestClaim(project_id);
  }
  return qx::err(types::ClientError::Validation{"ingest already in progress for project " +
                                                project_id.to_string() +
                                                "; concurrent refresh was coalesced"});
}

bool is_coalesced_ingest_refusal(const types::ClientError& error) {
  const std::string* text = nullptr;
  if (const auto* v = error.get<types::ClientError::Validation>()) text = &v->text;
  if (const auto* t = error.get<types::ClientError::Tool>()) text = &t->text;
  return text != nullptr && text->starts_with("ingest already in progress for project ") &&
         text->ends_with("; concurrent refresh was coalesced");
}

bool project_ingest_held(const Uuid& project_id) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  return set.projects.contains(project_id);
}

void release_project_ingest(const Uuid& project_id) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  set.projects.erase(project_id);
}

}  // namespace qx::client
