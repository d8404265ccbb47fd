/*
 * Loads, checks, merges and rewrites the ledger file that holds readiness evidence. Recording
 * takes the lock, loads and validates the ledger, puts one record in by its key, sorts, and hands
 * the ledger to the writer together with the bytes it had read. The writer validates again, stages
 * the new text and commits it only if the file still holds those bytes. Loading and writing share
 * one set of rules, so a ledger that breaks them is refused before it reaches the disk. Nothing is
 * cached between calls; the file is the shared state.
 */
#include "mcp-client/readiness/harness_readiness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <tuple>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
namespace json = types::json;

// These names are the file format and also the list unknown_member checks against, so a member has
// to be listed here before a ledger that contains it can load.
const json::Record& describe(const HarnessReadinessEvidence*) {
  using E = HarnessReadinessEvidence;
  static constexpr json::Field fields[] = {
      json::field<&E::schema_version>("schema_version"),
      json::field<&E::harness_id>("harness_id"),
      json::field<&E::stage>("stage"),
      json::field<&E::status>("status"),
      json::field<&E::source>("source"),
      json::field<&E::observed_at>("observed_at"),
      json::field<&E::teaching_version>("teaching_version"),
      json::field<&E::managed_config_version>("managed_config_version"),
      json::field<&E::rules_hash>("rules_hash"),
  };
  static constexpr json::Record record{"HarnessReadinessEvidence", fields};
  return record;
}

const json::Record& describe(const HarnessReadinessLedger*) {
  using L = HarnessReadinessLedger;
  static constexpr json::Field fields[] = {
      json::field<&L::schema_version>("schema_version"),
      json::field<&L::installation_id>("installation_id"),
      json::field<&L::created_at>("created_at"),
      json::field<&L::updated_at>("updated_at"),
      json::field<&L::evidence>("evidence"),
  };
  static constexpr json::Record record{"HarnessReadinessLedger", fields};
  return record;
}

namespace {

constexpr BoundedReadMessages kReadinessReadMessages{
    "Refusing non-regular harness readiness state at ",
    "Refusing oversized harness readiness state at ",
    "Refusing non-regular or oversized harness readiness state at ",
};

std::string at(const fs::path& path) { return " at " + path.string(); }

// The record layer skips members it does not know; the ledger refuses them.
std::optional<std::string> unknown_member(const nlohmann::json& object,
                                          const types::json::Record& record) {
  if (!object.is_object()) return std::nullopt;
  for (const auto& [name, value] : object.items()) {
    if (types::json::identify_field(record, name)) continue;
    std::string detail = "unknown field `" + name + "`, expected one of ";
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i != 0) detail += ", ";
      detail += "`" + std::string(record.fields[i].name) + "`";
    }
    return detail;
  }
  return std::nullopt;
}

// Parses the text a second time into a plain JSON tree, because the decoded ledger no longer shows
// which members were skipped. Without this check a rewrite would silently drop them, as the writer
// renders from the struct. The ledger's own members are checked first, then those of each evidence
// item.
std::optional<std::string> unknown_ledger_member(std::string_view text) {
  types::JsonReader in(text);
  nlohmann::json value;
  if (!in.value(value)) return std::nullopt;  // the decoder already passed it
  // The null pointer only picks the describe overload; it is never read.
  const auto& ledger_record = describe(static_cast<const HarnessReadinessLedger*>(nullptr));
  if (auto found = unknown_member(value, ledger_record)) return found;
  const auto& evidence_record = describe(static_cast<const HarnessReadinessEvidence*>(nullptr));
  if (auto it = value.find("evidence"); it != value.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (auto found = unknown_member(item, evidence_record)) return found;
    }
  }
  return std::nullopt;
}

bool is_ready(ReadinessStatus status) {
  return status == ReadinessStatus::Verified || status == ReadinessStatus::Inferred;
}

// Each source vouches for one stage only, which gives eight valid pairs. A stage without a case of
// its own would reach the final return and be refused.
bool pair_allowed(ReadinessStage stage, ReadinessSource source) {
  switch (stage) {
    case ReadinessStage::Configured:
      return source == ReadinessSource::ManagedMcpConfig;
    case ReadinessStage::Taught:
      return source == ReadinessSource::ManagedRules;
    case ReadinessStage::Loaded:
      return source == ReadinessSource::InstructionsLoadedHook;
    case ReadinessStage::Connected:
      return source == ReadinessSource::McpProtocolRequest;
    case ReadinessStage::Grounded:
      return source == ReadinessSource::InitTool || source == ReadinessSource::ContextTool;
    case ReadinessStage::Practicing:
      return source == ReadinessSource::ComplianceCheck ||
             source == ReadinessSource::RuntimeBehavior;
  }
  return false;
}

using Key = std::tuple<ClientKind, ReadinessStage, ReadinessSource>;
Key key_of(const HarnessReadinessEvidence& e) { return {e.harness_id, e.stage, e.source}; }

// Leaves out observed_at, so seeing the same thing again does not rewrite the file and the stored
// time stays that of the earlier record. The key is not compared either: callers have matched it
// already.
bool same_record(const HarnessReadinessEvidence& stored, const HarnessReadinessEvidence& fresh) {
  return stored.schema_version == kReadinessSchema && stored.status == fresh.status &&
         stored.teaching_version == fresh.teaching_version &&
         stored.managed_config_version == fresh.managed_config_version &&
         stored.rules_hash == fresh.rules_hash;
}

}  // namespace

fs::path harness_readiness_path() { return quorvelantrix_folder() / "harness-readiness.json"; }

IoResult<std::optional<std::string>> read_harness_readiness_file(const fs::path& path) {
  return read_bounded_state_file(path, kReadinessReadMessages);
}

// Checks in turn the encoding, the decoding, unknown members and the ledger rules. A missing file
// gives an empty optional, whereas a file that fails any step gives an error, so a caller cannot
// mistake a damaged ledger for a fresh start.
IoResult<std::optional<LoadedReadinessLedger>> read_harness_readiness_state(const fs::path& path) {
  auto bytes = read_harness_readiness_file(path);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return std::optional<LoadedReadinessLedger>();
  std::string raw = std::move(**bytes);
  const auto malformed = [&](const std::string& detail) {
    return IoError::invalid_data("Refusing malformed harness readiness state" + at(path) + ": " +
                                 detail);
  };
  if (!types::valid_utf8(raw)) return err(malformed("stream did not contain valid UTF-8"));
  auto ledger = json::from_text<HarnessReadinessLedger>(raw);
  if (!ledger) return err(malformed(ledger.error().to_string()));
  if (auto unknown = unknown_ledger_member(raw)) return err(malformed(*unknown));
  if (auto valid = validate_harness_readiness_ledger(*ledger, path); !valid) {
    return err(std::move(valid).error());
  }
  return std::optional<LoadedReadinessLedger>(
      LoadedReadinessLedger{std::move(raw), std::move(ledger).value()});
}

IoResult<void> validate_harness_readiness_ledger(const HarnessReadinessLedger& ledger,
                                                 const fs::path& path) {
  if (ledger.schema_version != kReadinessSchema) {
    return err(IoError::invalid_data("Unsupported harness readiness ledger schema " +
                                     std::to_string(ledger.schema_version) + at(path)));
  }
  // Equal times pass, which a new ledger relies on: it starts with both set to the observation
  // time.
  if (ledger.updated_at < ledger.created_at) {
    return err(IoError::invalid_data("Harness readiness timestamps are out of order" + at(path)));
  }
  if (ledger.evidence.size() > kMaxReadinessRecords) {
    return err(IoError::invalid_data("Too many harness readiness records" + at(path)));
  }
  std::map<ClientKind, std::size_t> per_harness;
  std::set<Key> keys;
  for (const auto& record : ledger.evidence) {
    if (auto valid = validate_readiness_evidence(record, path); !valid) return valid;
    if (++per_harness[record.harness_id] > kMaxRecordsPerHarness) {
      return err(IoError::invalid_data("Too many readiness records for " +
                                       std::string(types::client_kind_id(record.harness_id)) +
                                       at(path)));
    }
    // Merging updates the first record with a matching key, so a second one would be left behind
    // with old contents.
    if (!keys.insert(key_of(record)).second) {
      return err(IoError::invalid_data("Duplicate harness readiness evidence key" + at(path)));
    }
  }
  if (per_harness.size() > kMaxReadinessHarnesses) {
    return err(IoError::invalid_data("Too many harnesses in readiness state" + at(path)));
  }
  return {};
}

// An empty string fails, so an unknown version has to be absent and not blank. The plain ASCII
// ranges keep the answer independent of the locale.
bool is_valid_readiness_version_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  });
}

IoResult<void> check_readiness_version_text(const std::optional<std::string>& text,
                                            std::string_view label, const fs::path& path) {
  if (!text || is_valid_readiness_version_text(*text)) return {};
  return err(IoError::invalid_data("Refusing invalid " + std::string(label) +
                                   " in harness readiness state" + at(path)));
}

// Both letter cases pass, but same_record compares hashes as text: "AB" and "ab" are both valid
// here and still count as different. An odd number of digits passes too.
bool is_valid_rules_hash(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Rules for one record, used on loading and before writing alike. The first part holds for every
// status; the part after is_ready applies to Verified and Inferred alone. A Stale taught record
// may therefore lack its rules hash, while a Verified one may not.
IoResult<void> validate_readiness_evidence(const HarnessReadinessEvidence& e,
                                           const fs::path& path) {
  const auto refuse = [](std::string message) { return err(IoError::invalid_data(message)); };
  if (e.schema_version != kReadinessSchema) {
    return refuse("Unsupported readiness evidence schema " + std::to_string(e.schema_version) +
                  at(path));
  }
  if (!pair_allowed(e.stage, e.source)) {
    return refuse("Refusing mismatched readiness stage/source" + at(path));
  }
  // The status must be Verified, so a Loaded record cannot be stored as Stale or Inferred.
  if (e.stage == ReadinessStage::Loaded &&
      (e.status != ReadinessStatus::Verified || e.harness_id != ClientKind::Claude)) {
    return refuse("Refusing unsupported direct instruction-load evidence" + at(path));
  }
  if (e.source == ReadinessSource::RuntimeBehavior && e.status == ReadinessStatus::Verified) {
    return refuse("Runtime behavior may be inferred but not marked verified" + at(path));
  }
  if (auto ok = check_readiness_version_text(e.teaching_version, "teaching version", path); !ok) {
    return ok;
  }
  if (auto ok =
          check_readiness_version_text(e.managed_config_version, "managed config version", path);
      !ok) {
    return ok;
  }
  if (e.rules_hash && !is_valid_rules_hash(*e.rules_hash)) {
    return refuse("Refusing invalid rules hash in harness readiness state" + at(path));
  }
  if (!is_ready(e.status)) return {};
  switch (e.stage) {
    case ReadinessStage::Configured:
      if (!e.managed_config_version) {
        return refuse("Ready configured evidence requires a managed config version");
      }
      break;
    case ReadinessStage::Taught:
      if (!e.teaching_version || !e.rules_hash) {
        return refuse("Ready taught evidence requires teaching version and rules hash");
      }
      break;
    case ReadinessStage::Loaded:
      if (!e.teaching_version) return refuse("Ready loaded evidence requires a teaching version");
      break;
    // A connecting client may report no usable version, so none is required.
    case ReadinessStage::Connected:
      break;
    case ReadinessStage::Grounded:
    case ReadinessStage::Practicing:
      if (!e.teaching_version) {
        return refuse("Ready behavioral evidence requires a teaching version");
      }
      break;
  }
  return {};
}

std::string_view readiness_record_outcome_name(ReadinessRecordOutcome outcome) {
  switch (outcome) {
    case ReadinessRecordOutcome::Created:
      return "created";
    case ReadinessRecordOutcome::Updated:
      return "updated";
    case ReadinessRecordOutcome::Unchanged:
      return "unchanged";
    case ReadinessRecordOutcome::Skipped:
      return "skipped";
  }
  return "skipped";
}

// A new record is appended and then sorted into place, so the written order does not depend on the
// order in which evidence arrived.
void sort_readiness_evidence(std::vector<HarnessReadinessEvidence>& evidence) {
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const auto& a, const auto& b) { return key_of(a) < key_of(b); });
}

std::string render_harness_readiness_ledger(const HarnessReadinessLedger& ledger) {
  return pretty_json(json::to_text(ledger)) + "\n";
}

// Fails for a bare file name: "harness-readiness.json" has an empty parent path, whereas
// "state/harness-readiness.json" has the folder "state" to create.
IoResult<void> ensure_harness_readiness_folder(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) {
    return err(IoError::invalid_input("Harness readiness path has no parent: " + path.string()));
  }
  if (auto made = create_folder(folder); !made) return err(std::move(made).error());
  return {};
}

// The folder comes first because the lock file cannot be created in a folder that does not exist.
IoResult<StateFileLock> lock_harness_readiness_state(const fs::path& path) {
  if (auto ready = ensure_harness_readiness_folder(path); !ready) {
    return err(std::move(ready).error());
  }
  return lock_state_file(path, "Refusing non-regular harness readiness lock ");
}

IoResult<void> write_harness_readiness_file(const fs::path& path,
                                            const HarnessReadinessLedger& ledger,
                                            const std::optional<std::string>& loaded) {
  if (auto valid = validate_harness_readiness_ledger(ledger, path); !valid) return valid;
  if (auto ready = ensure_harness_readiness_folder(path); !ready) return ready;
  if (auto checked =
          refuse_non_regular(path, "Refusing non-regular harness readiness state " + path.string());
      !checked) {
    return checked;
  }
  std::string text = render_harness_readiness_ledger(ledger);
  // The text ends in a newline and so is never empty, which keeps size() - 1 from wrapping round.
  // A text of exactly kStateFileLimit bytes passes and one byte more fails.
  if (text.size() - 1 > kStateFileLimit - 1) {
    return err(IoError::invalid_data("Harness readiness state exceeds its size limit"));
  }
  auto staged = stage_replacement(path, text);
  if (!staged) return err(std::move(staged).error());

  // A writer that ignored the lock must not lose its file to ours.
  auto current = read_harness_readiness_file(path);
  if (!current) return err(std::move(current).error());
  // Absence counts in the comparison too. None against none passes; a file that appeared after a
  // load that found none, or vanished after one that found bytes, ends in WouldBlock and nothing
  // is committed.
  if (*current != loaded) {
    return err(IoError{IoErrorKind::WouldBlock, 0,
                       path.string() + " changed while its readiness update was being prepared"});
  }
  return staged->commit();
}

// Changes the mode in place and leaves the contents untouched. A missing file is an error here.
IoResult<bool> repair_harness_readiness_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err(IoError::from_errno(errno, path));
  if (!S_ISREG(st.st_mode)) {
    return err(
        IoError::invalid_input("Refusing non-regular harness readiness state " + path.string()));
  }
  // The mask keeps the permission bits and drops the file type. A mode of 0644 differs from 0600
  // and is repaired, and so is one with a setuid or sticky bit set.
  if ((st.st_mode & 07777) == 0600) return false;
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat, and working
  // through the descriptor keeps fchmod on the file that was opened.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(IoError::from_errno(errno, path));
  int rc = 0;
  do {
    rc = ::fchmod(fd, 0600);
  } while (rc != 0 && errno == EINTR);
  // Saved before close, which may change errno.
  const int failure = errno;
  ::close(fd);
  if (rc != 0) return err(IoError::from_errno(failure, path));
  return true;
}

// Takes no lock, so the answer holds for the moment of reading only. The observation time of the
// evidence plays no part in it.
bool harness_readiness_evidence_recorded(const fs::path& path, const types::Uuid& installation_id,
                                         const HarnessReadinessEvidence& evidence) {
  auto loaded = read_harness_readiness_state(path);
  // A load error, a missing file and another installation's ledger all give false, so false does
  // not prove that the record is absent.
  if (!loaded || !*loaded || (*loaded)->ledger.installation_id != installation_id) return false;
  const auto& stored_evidence = (*loaded)->ledger.evidence;
  const auto stored = std::find_if(stored_evidence.begin(), stored_evidence.end(),
                                   [&](const auto& e) { return key_of(e) == key_of(evidence); });
  if (stored == stored_evidence.end() || !same_record(*stored, evidence)) return false;
  // The writer repairs any other mode, which is a change too.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600;
}

// Runs load, merge and write under one lock. A first record gives Created. The same record again
// gives Unchanged, or Updated if the file mode needed repair. The same key with a new teaching
// version replaces the stored record and gives Updated, still with one record for that key.
IoResult<ReadinessRecordOutcome> record_harness_readiness_evidence(
    const fs::path& path, const types::Uuid& installation_id, HarnessReadinessEvidence evidence,
    types::Timestamp observed_at) {
  evidence.schema_version = kReadinessSchema;
  evidence.observed_at = observed_at;
  if (auto valid = validate_readiness_evidence(evidence, path); !valid) {
    return err(std::move(valid).error());
  }
  // Taken before the load: two recorders that read the same old ledger would otherwise each write
  // it back with only their own record added. Invalid evidence has already returned by now, before
  // any folder or lock is made.
  auto lock = lock_harness_readiness_state(path);
  if (!lock) return err(std::move(lock).error());
  auto loaded = read_harness_readiness_state(path);
  if (!loaded) return err(std::move(loaded).error());

  // Stays empty when there is no file, which tells the writer to expect none and makes the final
  // answer Created.
  std::optional<std::string> raw;
  HarnessReadinessLedger ledger;
  if (*loaded) {
    raw = std::move((*loaded)->raw);
    ledger = std::move((*loaded)->ledger);
    // Evidence of two installations is never mixed: a ledger under another id is an error and
    // stays in place.
    if (ledger.installation_id != installation_id) {
      return err(IoError::invalid_data("Harness readiness installation id does not match " +
                                       path.string()));
    }
  } else {
    ledger.installation_id = installation_id;
    ledger.created_at = observed_at;
    ledger.updated_at = observed_at;
  }

  auto stored = std::find_if(ledger.evidence.begin(), ledger.evidence.end(),
                             [&](const auto& e) { return key_of(e) == key_of(evidence); });
  if (stored != ledger.evidence.end()) {
    if (same_record(*stored, evidence)) {
      if (!raw) return ReadinessRecordOutcome::Unchanged;
      auto repaired = repair_harness_readiness_mode(path);
      if (!repaired) return err(std::move(repaired).error());
      return *repaired ? ReadinessRecordOutcome::Updated : ReadinessRecordOutcome::Unchanged;
    }
    // Keeps the time from going back when the clock does: a stored 10:05 with a new 10:03 stays
    // 10:05, while the new status, versions and hash still replace the stored ones.
    evidence.observed_at = std::max(stored->observed_at, observed_at);
    *stored = std::move(evidence);
  } else {
    ledger.evidence.push_back(std::move(evidence));
  }
  // Including created_at keeps the order the validator demands, and including the old updated_at
  // keeps an earlier clock reading from moving it back.
  ledger.updated_at = std::max({ledger.updated_at, observed_at, ledger.created_at});
  sort_readiness_evidence(ledger.evidence);

  if (auto written = write_harness_readiness_file(path, ledger, raw); !written) {
    return err(std::move(written).error());
  }
  return raw ? ReadinessRecordOutcome::Updated : ReadinessRecordOutcome::Created;
}

}  // namespace qx::client
