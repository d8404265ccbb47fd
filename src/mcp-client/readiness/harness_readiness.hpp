// The harness readiness ledger, "harness-readiness.json" in the user's
// ".quorvelantrix" folder: per agent harness, the evidence that it was
// configured, taught, loaded, connected, grounded and seen at work. Loading
// is strict and has no side effects; a ledger that fails to load is never
// replaced. Every change goes through `record_harness_readiness_evidence`
// (or, for removals, the same lock, load and writer), under
// "harness-readiness.lock", and replaces the file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/context_side.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

inline constexpr std::uint16_t kReadinessSchema = 1;
inline constexpr std::size_t kMaxReadinessRecords = 512;
inline constexpr std::size_t kMaxRecordsPerHarness = 48;
inline constexpr std::size_t kMaxReadinessHarnesses = 20;

// Keyed by (harness_id, stage, source); the status is not part of the key.
struct HarnessReadinessEvidence {
  std::uint16_t schema_version = kReadinessSchema;
  ClientKind harness_id = ClientKind::Claude;
  ReadinessStage stage = ReadinessStage::Configured;
  ReadinessStatus status = ReadinessStatus::Verified;
  ReadinessSource source = ReadinessSource::ManagedMcpConfig;
  types::Timestamp observed_at;
  std::optional<std::string> teaching_version;
  std::optional<std::string> managed_config_version;
  std::optional<std::string> rules_hash;  // 1 to 128 hex digits

  friend bool operator==(const HarnessReadinessEvidence&,
                         const HarnessReadinessEvidence&) = default;
};
const types::json::Record& describe(const HarnessReadinessEvidence*);

struct HarnessReadinessLedger {
  std::uint16_t schema_version = kReadinessSchema;
  types::Uuid installation_id;
  types::Timestamp created_at;
  types::Timestamp updated_at;  // never before created_at
  std::vector<HarnessReadinessEvidence> evidence;

  friend bool operator==(const HarnessReadinessLedger&, const HarnessReadinessLedger&) = default;
};
const types::json::Record& describe(const HarnessReadinessLedger*);

std::filesystem::path harness_readiness_path();

// ---- loading ----

// None when the file does not exist; its bytes when it passes the checks.
IoResult<std::optional<std::string>> read_harness_readiness_file(const std::filesystem::path& path);

struct LoadedReadinessLedger {
  std::string raw;  // the bytes as read, for the writer's change check
  HarnessReadinessLedger ledger;
};
// None when the file does not exist; a decoded and validated ledger else.
IoResult<std::optional<LoadedReadinessLedger>> read_harness_readiness_state(
    const std::filesystem::path& path);

// The first rule the ledger breaks, as an invalid-data error.
IoResult<void> validate_harness_readiness_ledger(const HarnessReadinessLedger& ledger,
                                                 const std::filesystem::path& path);
IoResult<void> validate_readiness_evidence(const HarnessReadinessEvidence& evidence,
                                           const std::filesystem::path& path);

// 1 to 64 bytes of ASCII letters, digits, "+", "-", ".", "_"; absent passes.
// `label` is "teaching version" or "managed config version".
IoResult<void> check_readiness_version_text(const std::optional<std::string>& text,
                                            std::string_view label,
                                            const std::filesystem::path& path);
bool is_valid_readiness_version_text(std::string_view text);
bool is_valid_rules_hash(std::string_view text);

// ---- recording and writing ----

enum class ReadinessRecordOutcome : std::uint8_t {
  Created,    // the ledger was written for the first time
  Updated,    // rewritten, or an unchanged record's file mode repaired
  Unchanged,  // an identical record was already there
  Skipped,    // no managed installation identity (the producers' answer)
};
std::string_view readiness_record_outcome_name(ReadinessRecordOutcome outcome);

// Whether merging the record would leave the ledger at `path` as it is:
// the ledger of `installation_id` holds an identical record already, in a
// file its owner alone may read. Reads only; false when it cannot tell.
bool harness_readiness_evidence_recorded(const std::filesystem::path& path,
                                         const types::Uuid& installation_id,
                                         const HarnessReadinessEvidence& evidence);

// Merges one record into the ledger of `installation_id`; its schema
// version and observation time are set here.
IoResult<ReadinessRecordOutcome> record_harness_readiness_evidence(
    const std::filesystem::path& path, const types::Uuid& installation_id,
    HarnessReadinessEvidence evidence, types::Timestamp observed_at);

IoResult<StateFileLock> lock_harness_readiness_state(const std::filesystem::path& path);
// Call while holding the lock; `loaded` is what was read under it (none
// when there was no file). Refuses to replace a file that changed since.
IoResult<void> write_harness_readiness_file(const std::filesystem::path& path,
                                            const HarnessReadinessLedger& ledger,
                                            const std::optional<std::string>& loaded);
IoResult<void> ensure_harness_readiness_folder(const std::filesystem::path& path);
// True when the ledger's mode had to be set back to 0600.
IoResult<bool> repair_harness_readiness_mode(const std::filesystem::path& path);

// The written form: two-space indented, ending in one newline.
std::string render_harness_readiness_ledger(const HarnessReadinessLedger& ledger);

// Ascending by the ordinals of harness, stage and source.
void sort_readiness_evidence(std::vector<HarnessReadinessEvidence>& evidence);

}  // namespace qx::client
