/*
 * Turns recorded readiness evidence into events and posts them one by one. A ledger run loads the
 * ledger, requires its installation id to match both the stored one and the runtime metadata,
 * picks the records of the client this process serves, and hands their events to the sending loop
 * that a single caller-built event also goes through. That loop shares two process-wide id sets
 * with other tasks: one for events already delivered, one for events being sent. Event ids are
 * hashed from the event's content, so a later run over the same ledger recognises what has gone
 * out.
 */
#include "mcp-client/readiness/harness_remote.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/records/readiness.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// The namespace of readiness event ids: 6e1b2272-8698-528e-b866-9155039f4e5f.
constexpr unsigned char kEventIdNamespace[16] = {0x6e, 0x1b, 0x22, 0x72, 0x86, 0x98, 0x52, 0x8e,
                                                 0xb8, 0x66, 0x91, 0x55, 0x03, 0x9f, 0x4e, 0x5f};

// The enumerator's value is the index into the word table, so enumeration and table must keep the
// same order, and a value outside the table must not be passed.
template <class E>
std::string word_of(E value) {
  return std::string(types::json::KindOf<E>::words().words[static_cast<std::size_t>(value)]);
}

// Always nine fraction digits, unlike the body's form.
std::string nine_digit_time(const types::Timestamp& t) {
  // Formatting with zero nanoseconds gives whole seconds ending in "Z"; the fraction is then added
  // zero-padded, so 5000000 nanoseconds become ".005000000Z".
  std::string whole = types::Timestamp{t.seconds, 0}.to_rfc3339();
  whole.pop_back();  // the "Z"
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09uZ", static_cast<unsigned>(t.nanos));
  return whole + fraction;
}

// Writes the length as eight big-endian bytes and then the part, so neighbouring fields cannot run
// together: "ab" then "c" differs from "a" then "bc". The part "1" becomes seven zero bytes, 0x01
// and the character itself.
void append_framed(std::string& out, std::string_view part) {
  const std::uint64_t n = part.size();
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  out.append(part);
}

std::string json_word(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Hashes the namespace and the framed fields with SHA-256 and keeps the first sixteen bytes. Field
// order, framing and formatting are all part of the id: changing any of them gives evidence that
// was already sent a new id.
types::Uuid readiness_event_id(const HarnessReadinessEvent& e) {
  std::string input(reinterpret_cast<const char*>(kEventIdNamespace), sizeof kEventIdNamespace);
  const std::string none;
  append_framed(input, "1");
  append_framed(input, nine_digit_time(e.occurred_at));
  append_framed(input, e.installation_id.to_string());
  append_framed(input, e.harness_id);
  append_framed(input, json_word(e.stage));
  append_framed(input, json_word(e.status));
  append_framed(input, json_word(e.source));
  // An absent value still takes its place as a frame of length zero, so a workspace id alone and
  // the same value as project id alone hash differently. For the text fields below, absent and
  // empty hash alike.
  append_framed(input, e.workspace_id ? e.workspace_id->to_string() : none);
  append_framed(input, e.project_id ? e.project_id->to_string() : none);
  append_framed(input, e.teaching_version.value_or(none));
  append_framed(input, e.managed_config_version.value_or(none));
  // Lower-casing applies to the id only; the event keeps the hash as recorded, so spellings that
  // differ in ASCII case share one id.
  append_framed(input, e.rules_hash ? types::ascii_lowercase(*e.rules_hash) : none);

  const types::Sha256Digest digest = types::sha256(input);
  types::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = digest[i];
  // Marks the id as UUID version 8 here and sets the standard variant in byte 8: 0xff becomes 0x8f
  // and 0xbf respectively. The other 122 bits come from the digest.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x80);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace

bool harness_readiness_remote_enabled() {
  return types::current_settings().harness_readiness_remote;
}

HarnessReadinessEvent build_readiness_event(const types::Uuid& installation_id,
                                            const HarnessReadinessEvidence& evidence,
                                            std::optional<types::Uuid> workspace_id,
                                            std::optional<types::Uuid> project_id) {
  HarnessReadinessEvent e;
  // The id input carries its own literal "1" and does not read this field, so changing the version
  // here alone leaves the ids as they were.
  e.event_schema_version = 1;
  e.occurred_at = evidence.observed_at;
  e.installation_id = installation_id;
  e.harness_id = std::string(types::client_kind_id(evidence.harness_id));
  e.stage = word_of(evidence.stage);
  e.status = word_of(evidence.status);
  e.source = word_of(evidence.source);
  e.workspace_id = workspace_id;
  e.project_id = project_id;
  e.teaching_version = evidence.teaching_version;
  e.managed_config_version = evidence.managed_config_version;
  e.rules_hash = evidence.rules_hash;
  // Must come last, because the id is computed from the fields assigned above.
  e.event_id = readiness_event_id(e);
  return e;
}

std::vector<HarnessReadinessEvent> readiness_events_from_ledger(
    std::span<const HarnessReadinessEvidence> evidence, ClientKind kind,
    const types::Uuid& installation_id) {
  std::vector<HarnessReadinessEvent> events;
  for (const auto& record : evidence) {
    if (record.harness_id != kind || record.schema_version != kReadinessSchema) continue;
    events.push_back(build_readiness_event(installation_id, record, std::nullopt, std::nullopt));
  }
  return events;
}

HttpHeaders readiness_event_headers(const HarnessReadinessEvent& event) {
  HttpHeaders headers{
      {"X-Quorvelantrix-MCP-Runtime", "1"},
      {"X-Quorvelantrix-Installation-Id", event.installation_id.to_string()},
      {"X-Quorvelantrix-Client", event.harness_id},
  };
  if (event.managed_config_version) {
    headers.push_back({"X-Quorvelantrix-Managed-Config-Version", *event.managed_config_version});
  }
  if (event.teaching_version) {
    headers.push_back({"X-Quorvelantrix-Teaching-Version", *event.teaching_version});
  }
  return headers;
}

// Has three outcomes: an error, an empty optional when there is no readiness state, or the ledger.
// The stored installation id is read only once state was found, so having neither is not an error.
IoResult<std::optional<HarnessReadinessLedger>> load_harness_readiness_ledger() {
  auto loaded = read_harness_readiness_state(harness_readiness_path());
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return std::optional<HarnessReadinessLedger>();
  auto stored = read_installation_id();
  if (!stored) return err(std::move(stored).error());
  if (!*stored) {
    return err(IoError::invalid_data("Harness readiness state exists without installation state"));
  }
  if (**stored != (*loaded)->ledger.installation_id) {
    return err(
        IoError::invalid_data("Harness readiness state belongs to a different installation id"));
  }
  return std::optional<HarnessReadinessLedger>(std::move((*loaded)->ledger));
}

Result<void, types::ClientError> deliver_readiness_events(
    const McpClient& client, std::span<const HarnessReadinessEvent> events) {
  DeliveryIdSet& delivered = readiness_delivered_ids();
  DeliveryIdSet& pending = readiness_pending_ids();
  // Emptying this set forgets what was sent, so those events can be posted again, under the same
  // ids.
  delivered.clear_if_over(kDeliveryIdSetLimit);
  pending.clear_if_over(kDeliveryIdSetLimit);
  std::size_t attempted = 0;
  std::size_t failed = 0;
  std::optional<types::ClientError> first_error;
  for (const auto& event : events) {
    if (delivered.contains(event.event_id)) continue;
    // True means the id was already there, so looking and claiming are one locked step; with a
    // separate lookup two tasks could both go on to send.
    if (pending.insert(event.event_id)) continue;  // another task is sending it
    ++attempted;
    RequestOptions options;
    options.extra_headers = readiness_event_headers(event);
    const OutgoingBody body = OutgoingBody::from_record(event);
    auto reply = client.request<HarnessReadinessIngestResponse>("POST", kHarnessReadinessEventsPath,
                                                                &body, options);
    // The claim is dropped on success and failure alike; otherwise a failed event would stay
    // skipped in later runs.
    pending.erase(event.event_id);
    if (reply) {
      delivered.insert(event.event_id);
      continue;
    }
    ++failed;
    spdlog::debug(
        "individual harness readiness event delivery failed event_id={} harness_id={} stage={} "
        "source={} error={}",
        event.event_id.to_string(), event.harness_id, event.stage, event.source,
        types::to_string(reply.error()));
    if (!first_error) first_error = std::move(reply).error();
  }
  // Skipped events are not attempts. With three events, one already delivered and two tried, one
  // failure still gives success, while two failures return the first error. Nothing attempted is
  // success too.
  if (attempted > 0 && failed == attempted) return err(std::move(*first_error));
  return {};
}

// Returns silently when there is nothing to do, and logs read failures, identity mismatches and
// delivery errors without passing them on. The two cheap checks come before the metadata snapshot,
// whose first use has to build the record.
void build_harness_readiness_delivery(const McpClient& client) {
  if (!harness_readiness_remote_enabled()) return;
  if (client.effective_config().omit_runtime_metadata) return;
  const RuntimeMetadata metadata = runtime_metadata_snapshot();
  if (!metadata.client) return;
  const auto kind = types::client_kind_from_name(*metadata.client);
  if (!kind) return;

  const auto skipped = [](const types::ClientError& error) {
    spdlog::debug("harness readiness delivery skipped error={}", types::to_string(error));
  };
  auto ledger = load_harness_readiness_ledger();
  if (!ledger) {
    skipped(types::ClientError::Validation{"Could not read harness readiness ledger: " +
                                           ledger.error().message});
    return;
  }
  if (!*ledger) return;
  // Loading compared the ledger with the id on disk; this compares it with the id held in the
  // runtime metadata, which may have been captured earlier in the process.
  if ((*ledger)->installation_id != metadata.installation_id) {
    skipped(types::ClientError::Validation{
        "Harness readiness ledger installation identity does not match runtime"});
    return;
  }
  const auto events =
      readiness_events_from_ledger((*ledger)->evidence, *kind, (*ledger)->installation_id);
  if (auto sent = deliver_readiness_events(client, events); !sent) skipped(sent.error());
}

void deliver_runtime_readiness_event(const McpClient& client, const HarnessReadinessEvent& event) {
  // A span of one sends the event through the same delivered and pending checks; if they skip it,
  // that counts as success and nothing is logged.
  auto sent = deliver_readiness_events(client, std::span(&event, 1));
  if (sent) return;
  spdlog::debug(
      "runtime harness readiness delivery skipped event_id={} harness_id={} stage={} source={} "
      "error={}",
      event.event_id.to_string(), event.harness_id, event.stage, event.source,
      types::to_string(sent.error()));
}

void spawn_harness_readiness_delivery(const McpClient& client) {
  // The lambda copies the client because the detached task can outlive the caller's reference. The
  // setting is read here and again when the task runs, so turning it off in between still stops
  // the run.
  spawn_readiness_delivery_in_request_scope(
      harness_readiness_remote_enabled(), [client]() { build_harness_readiness_delivery(client); });
}

}  // namespace qx::client
