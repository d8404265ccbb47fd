#include "mcp-client/ingest/ingest_claims.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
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

struct IndexWork {
  std::size_t holds = 0;
  std::set<std::string, std::less<>> forgotten_folders;
};

struct IngestInProgressSet {
  std::mutex mu;
  std::unordered_set<Uuid, ProjectIdHash> projects;
  std::unordered_map<Uuid, IndexWork, ProjectIdHash> work;

  // Under `mu`.
  void begin_work(const Uuid& project_id) { ++work[project_id].holds; }
  void end_work(const Uuid& project_id) {
    const auto it = work.find(project_id);
    if (it != work.end() && --it->second.holds == 0) work.erase(it);
  }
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
    if (set.projects.insert(project_id).second) {
      set.begin_work(project_id);
      return IngestClaim(project_id);
    }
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
  if (set.projects.erase(project_id) != 0) set.end_work(project_id);
}

IndexWorkHold::IndexWorkHold(Uuid project_id) : project_id_(project_id) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  set.begin_work(project_id_);
}

IndexWorkHold::~IndexWorkHold() {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  set.end_work(project_id_);
}

void forget_folder_for_index_work(const std::string& folder_key) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  for (auto& entry : set.work) entry.second.forgotten_folders.insert(folder_key);
}

bool index_work_forgot_folder(const Uuid& project_id, std::string_view folder_key) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  const auto it = set.work.find(project_id);
  return it != set.work.end() && it->second.forgotten_folders.contains(folder_key);
}

}  // namespace qx::client
