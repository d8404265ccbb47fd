/*
 * Handles the event an agent sends after loading an instructions file. It first tries to record
 * local evidence that the managed rules were loaded, by checking the named file and pulling the
 * rules hash out of its tagged block. It then posts a short report of the event when an API key is
 * configured. The two steps are independent: failing to get evidence does not stop the report, and
 * the hook answers with the empty output in both cases.
 */
#include "mcp-server/hook_handlers/instructions_loaded.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/compliance.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using client::IoError;

constexpr std::string_view kOpenTag = "<quorvelantrix>";
constexpr std::string_view kCloseTag = "</quorvelantrix>";
constexpr std::size_t kRulesHashLength = 16;

// A file of exactly the limit is accepted. A negative size would become a huge unsigned number and
// fail.
bool bounded_regular(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kInstructionsFileLimit;
}

// True for an empty text, so the caller checks the length as well.
bool lower_hex_digits(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The payload member `key` whatever its type.
std::optional<types::JsonValue> instructions_payload_member(const nlohmann::json& payload,
                                                            std::string_view key) {
  const nlohmann::json* value = types::json_member(payload, key);
  // Absent means the key is missing; a member that is JSON null comes back as a present value.
  // Both end up as null in the report.
  if (value == nullptr) return std::nullopt;
  return types::JsonValue(*value);
}

// The paths are the payload's own members, free JSON passed on as found;
// null when missing.
struct InstructionsLoadedReport {
  // The report is built by position, and the two paths have the same type, so swapping them here
  // or there would compile and exchange their values.
  std::string reason;
  std::optional<types::JsonValue> file_path;
  std::optional<types::JsonValue> matched_path;
  std::string captured_at;
};

// The pointer is unused and serves only to select this overload by type. The table is static
// because callers receive a reference to it.
const types::json::Record& describe(const InstructionsLoadedReport*) {
  namespace j = types::json;
  using R = InstructionsLoadedReport;
  static constexpr j::Field fields[] = {
      j::field<&R::reason>("reason"),
      j::field<&R::file_path>("file_path").written_as_null(),
      j::field<&R::matched_path>("matched_path").written_as_null(),
      j::field<&R::captured_at>("captured_at"),
  };
  static constexpr j::Record record{"InstructionsLoadedReport", fields};
  return record;
}

std::string load_reason(const nlohmann::json& payload) {
  for (std::string_view key : {"load_reason", "reason"}) {
    // The first key that yields a string wins, even an empty one; "unknown" is used only when
    // neither does.
    if (const std::string* text = types::json_string_member(payload, key)) return *text;
  }
  return "unknown";
}

}  // namespace

client::IoResult<std::string> validate_instructions_file(const std::string& path) {
  // A relative path would depend on the folder the hook process happens to run in.
  if (path.empty() || path.front() != '/') {
    return err(IoError::invalid_input("InstructionsLoaded file_path must be absolute"));
  }
  struct stat st {};
  // lstat describes a link itself, not its target, so a symbolic link fails the regular-file check
  // below.
  if (::lstat(path.c_str(), &st) != 0) return err(IoError::from_errno(errno, path));
  if (!bounded_regular(st)) {
    return err(IoError::invalid_data("InstructionsLoaded path is not a bounded regular file"));
  }
  // No link in the last component, and no blocking open of something
  // swapped in after the check.
  auto file = types::open_guarded(path, {.limit = kInstructionsFileLimit, .follow_links = false});
  if (!file) {
    // A refused link (ELOOP) and every failed call keep the system's words.
    if (file.error().source) return err(IoError::from_errno(file.error().source.value(), path));
    // No system error means the guard itself refused the file, although lstat had just accepted
    // what was at this path. Something else must have taken its place in between.
    return err(
        IoError::invalid_data("InstructionsLoaded file changed while it was being validated"));
  }
  // A file that grew since is read up to one byte past the limit, which
  // shows it is too long.
  auto read = file->read_all(kInstructionsFileLimit);
  if (!read) {
    if (read.error().failure == types::GuardedFailure::TooLarge) {
      return err(
          IoError::invalid_data("InstructionsLoaded file exceeds the readiness evidence limit"));
    }
    return err(IoError::from_errno(read.error().source.value(), path));
  }
  std::string content = std::move(read).value();
  // Checked on the whole content, so the tag search and the hash parser work on valid text.
  if (!types::valid_utf8(content)) {
    return err(IoError::invalid_data("InstructionsLoaded rules are not valid UTF-8"));
  }
  return content;
}

// Returns the first block with a well-formed hash and passes over blocks without one. With an
// opening tag at 100, the body starts at 115; a closing tag at 200 ends the block at 216, where
// the next search begins.
std::optional<std::string> extract_managed_rules_hash(std::string_view text) {
  std::size_t from = 0;
  for (;;) {
    const auto open = text.find(kOpenTag, from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t body = open + kOpenTag.size();
    const auto close = text.find(kCloseTag, body);
    // An opening tag that is not closed ends the search, since no later block can be complete
    // either.
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t end = close + kCloseTag.size();
    // The piece handed to the parser includes the closing tag but not the opening one.
    if (auto hash = types::parse_rules_hash_marker(text.substr(body, end - body))) {
      if (hash->size() == kRulesHashLength && lower_hex_digits(*hash)) return hash;
    }
    from = end;
  }
}

void record_instructions_loaded_evidence(const nlohmann::json& payload) {
  if (!env_flag_or_default("QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED", true)) return;
  if (!managed_hook_invocation()) return;
  // An unknown agent compares unequal too, so evidence needs a positive match. The event name
  // "InstructionsLoaded" itself counts as a Claude spelling, so such a payload passes unless
  // another source names a different agent.
  if (detect_hook_client_kind(payload) != types::ClientKind::Claude) {
    spdlog::debug("InstructionsLoaded event had missing or conflicting Claude Code identity");
    return;
  }
  const std::string* event = types::json_string_member(payload, "hook_event_name");
  // Stricter than the identity check, which also accepts the event name under "hookEventName";
  // evidence needs this key and this exact value.
  if (event == nullptr || *event != "InstructionsLoaded") return;
  const std::string* file_path = types::json_string_member(payload, "file_path");
  if (file_path == nullptr) return;
  auto content = validate_instructions_file(*file_path);
  if (!content) {
    spdlog::debug("InstructionsLoaded event was not eligible for readiness evidence error={}",
                  content.error().message);
    return;
  }
  // The hash is taken from the very bytes that passed validation, not from a second read of the
  // path.
  const auto hash = extract_managed_rules_hash(*content);
  if (!hash) return;
  auto recorded = client::record_instructions_loaded_readiness(*hash);
  // A failed write is only logged, so the hook still goes on to its report and answer.
  if (!recorded) {
    spdlog::warn("InstructionsLoaded evidence could not be recorded error={}",
                 recorded.error().message);
  }
}

Result<void, std::string> handle_instructions_loaded() {
  const types::JsonValue payload_box = read_hook_payload();
  // Borrowed from `payload_box`, which must stay alive for the rest of the handler.
  const nlohmann::json& payload = *payload_box;
  // Comes before the key check because the evidence does not depend on an API key.
  record_instructions_loaded_evidence(payload);
  const HookApiConfig config = resolve_hook_context_config(hook_working_folder(payload));
  if (config.api_key.empty()) return emit_empty_hook_output();

  const std::string reason = load_reason(payload);
  // Presence decides, not type: a "file_path" that is not a string is still reported as found, and
  // "instruction_path" is used only when that key is missing.
  const bool has_file_path = types::json_member(payload, "file_path") != nullptr;
  const InstructionsLoadedReport report{
      reason,
      instructions_payload_member(payload, has_file_path ? "file_path" : "instruction_path"),
      instructions_payload_member(payload, "matched_path"),
      types::Timestamp::now_for_state_files()};
  nlohmann::json content;
  types::json::to_value(report, content);
  // No result is looked at here, so the answer below does not depend on whether the post
  // succeeded.
  post_hook_memory_event(config, "Instructions loaded: " + reason, content,
                         {"hook", "instructions_loaded", reason});
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
