/*
 * Collects facts about this process and its platform once, caches them, and turns them into
 * request headers. The first snapshot builds the record from the installation identity, the
 * settings and the operating system's version; later snapshots copy the cached record. A build
 * mutex keeps that work to one thread, while a reader-writer lock guards the record itself. Where
 * both are needed, the build mutex is taken first. The header functions add the installation id
 * that fits the calling request.
 */
#include "mcp-client/readiness/runtime_metadata.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// The first word of the output, cut to the characters a header may carry.
std::string os_version_from_output(std::string_view output) {
  // Invalid UTF-8 is replaced first, and the replacement characters are then dropped as non-ASCII.
  // "14.5\n" gives "14.5" and "22.04 LTS" gives "22.04"; a first word with no permitted character
  // gives "unknown".
  const std::string text = types::utf8_lossy(output);
  std::string_view rest = types::trim_white_space(text);
  std::string kept;
  std::size_t i = 0;
  // The limit of 64 counts characters kept, not characters read.
  while (i < rest.size() && kept.size() < 64) {
    const char c = rest[i];
    // A word ends at the first white space; ASCII covers what sw_vers prints
    // and a multi-byte space leaves only bytes that are dropped below.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.' || c == '_';
    if (ok) kept.push_back(c);
    ++i;
  }
  return kept.empty() ? "unknown" : kept;
}

std::string operating_system_version() {
#if defined(__APPLE__)
  auto run = types::run_process(types::Command("sw_vers").arg("-productVersion"));
  if (!run || !run->success()) return "unknown";
  return os_version_from_output(run->out);
#else
  // The release's own version line stands in for sw_vers here.
  std::ifstream in("/etc/os-release");
  // If the file cannot be opened, the first getline fails and the function ends with "unknown".
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = std::string_view(line).substr(11);
    // Strips one matching pair of quotes, so "22.04" in quotes yields the bare number. The size
    // check keeps a lone quote from being taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return os_version_from_output(value);
  }
  return "unknown";
#endif
}

RuntimeMetadata build_record() {
  RuntimeInstallationIdentity identity = load_runtime_installation_identity();
  RuntimeMetadata record;
  record.installation_id = identity.installation_id;
  record.configured_clients = std::move(identity.configured_clients);
  // Without a client setting the member stays empty; the client header is then left out and the
  // readiness ledger run does not start.
  if (const auto& client = types::current_settings().client)
    record.client = normalize_client_id(*client);
  record.mcp_version = std::string(types::kClientVersion);
  record.os_family = std::string(types::kOsFamily);
  record.os_version = operating_system_version();
  record.arch = std::string(types::kArch);
  record.onboarding_version = std::string(kOnboardingVersion);
  return record;
}

// Two locks, so that the slow build does not hold `rw`: `build` admits one builder, and `rw` is
// held only briefly to copy or change the record.
struct Cell {
  std::mutex build;  // held while the record is made; late callers wait
  std::shared_mutex rw;
  std::optional<RuntimeMetadata> record;
};

Cell& cell() {
  static auto* c = new Cell();  // never destroyed: background tasks may outlive main
  return *c;
}

}  // namespace

RuntimeMetadata runtime_metadata_snapshot() {
  Cell& c = cell();
  {
    std::shared_lock read(c.rw);
    if (c.record) return *c.record;
  }
  std::lock_guard building(c.build);
  {
    // Checked again because another thread may have filled the record while this one waited for
    // the build mutex; without this the work would be done twice.
    std::shared_lock read(c.rw);
    if (c.record) return *c.record;
  }
  RuntimeMetadata built = build_record();
  std::unique_lock write(c.rw);
  c.record = built;
  return built;
}

bool activation_reporting_disabled() {
  return types::current_settings().activation_reporting_disabled;
}

// An installation id that this process may use for the caller wins; the one from the request is
// only the fallback, and the result can be empty.
std::optional<types::Uuid> runtime_installation_for_caller(
    const RuntimeMetadata& metadata, const std::optional<RequestContext>& context) {
  if (auto own = installation_for_caller(metadata.installation_id, context)) return own;
  // The header a remote caller sent is its own claim, about its own machine.
  return current_request_installation_id();
}

HttpHeaders runtime_metadata_headers(const std::optional<RequestContext>& context) {
  // Returning before the snapshot means that disabled reporting does not cause the record to be
  // built.
  if (activation_reporting_disabled()) return {};
  RuntimeMetadata m = runtime_metadata_snapshot();
  HttpHeaders headers{{"X-Quorvelantrix-MCP-Runtime", "1"}};
  // With no installation id for this caller the header is omitted, while the platform headers are
  // still sent.
  if (const auto installation = runtime_installation_for_caller(m, context)) {
    headers.push_back({"X-Quorvelantrix-Installation-Id", installation->to_string()});
  }
  headers.insert(headers.end(), {
                                    {"X-Quorvelantrix-MCP-Version", m.mcp_version},
                                    {"X-Quorvelantrix-OS-Family", m.os_family},
                                    {"X-Quorvelantrix-OS-Version", m.os_version},
                                    {"X-Quorvelantrix-Arch", m.arch},
                                    {"X-Quorvelantrix-Onboarding-Version", m.onboarding_version},
                                });
  if (m.client) headers.push_back({"X-Quorvelantrix-Client", *m.client});
  return headers;
}

HttpHeaders runtime_metadata_headers() {
  return runtime_metadata_headers(current_request_context());
}

void set_runtime_configured_clients(std::vector<std::string> clients) {
  Cell& c = cell();
  std::unique_lock write(c.rw);
  // Changes only a record that already exists. Before the first snapshot the list is dropped, and
  // the later build takes its own from the installation identity.
  if (c.record) c.record->configured_clients = std::move(clients);
}

void reset_runtime_metadata_for_tests() {
  Cell& c = cell();
  // Taking the build mutex first waits for a build under way, which could otherwise store its
  // record right after the reset; it is also the order the snapshot uses, so the two cannot
  // deadlock.
  std::lock_guard building(c.build);
  std::unique_lock write(c.rw);
  c.record.reset();
}

}  // namespace qx::client
