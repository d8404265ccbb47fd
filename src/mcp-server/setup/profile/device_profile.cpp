#include "mcp-server/setup/profile/device_profile.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/shared/console.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

constexpr std::size_t kHostnameReadLimit = 64 * 1024;
constexpr std::size_t kExcerptBytes = 200;

std::optional<std::string> usable_hostname(std::string_view text) {
  if (!types::valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> hostname_from_program() {
  types::Command command("hostname");
  command.stdin_bytes("").stdout_mode(types::OutputMode::Capture).stderr_mode(
      types::OutputMode::Capture);
  // A host-name program that hangs must not hold the setup up.
  auto ran = types::run_process(command, types::Deadline::after(std::chrono::seconds(5)));
  if (!ran || ran->timed_out) return std::nullopt;
  return usable_hostname(ran->out);
}

namespace j = types::json;

struct SetupRedeemBody {
  std::string arch;
  bool existing_credentials = false;
  std::optional<std::string> hostname;
  std::string mcp_version;
  std::string os;
  std::string token;
};

const j::Record& describe(const SetupRedeemBody*) {
  using R = SetupRedeemBody;
  static constexpr j::Field fields[] = {
      j::field<&R::arch>("arch"),
      j::field<&R::existing_credentials>("existing_credentials"),
      j::field<&R::hostname>("hostname").written_as_null(),
      j::field<&R::mcp_version>("mcp_version"),
      j::field<&R::os>("os"),
      j::field<&R::token>("token"),
  };
  static constexpr j::Record record{"SetupRedeemBody", fields};
  return record;
}

}  // namespace

std::optional<std::string> device_hostname(const types::Environment& env,
                                           const std::filesystem::path& hostname_file) {
  for (std::string_view name : {"HOSTNAME", "COMPUTERNAME"}) {
    if (auto value = env(name)) {
      if (auto host = usable_hostname(*value)) return host;
    }
  }
  types::GuardedReadOptions options;
  options.limit = kHostnameReadLimit;
  if (auto text = types::read_guarded(hostname_file, options)) {
    if (auto host = usable_hostname(*text)) return host;
  }
  return hostname_from_program();
}

std::string setup_redeem_body(std::string_view token, const std::optional<std::string>& hostname,
                              bool existing_credentials) {
  const SetupRedeemBody body{std::string(types::kArch),
                             existing_credentials,
                             hostname,
                             std::string(types::kClientVersion),
                             std::string(types::kOsFamily),
                             std::string(types::trim_white_space(token))};
  nlohmann::json value;
  j::to_value(body, value);
  return value.dump();
}

std::string response_excerpt(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.size() <= kExcerptBytes) return std::string(trimmed);
  std::size_t cut = kExcerptBytes;
  // Continuation bytes are 10xxxxxx: back up to the start of the character.
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut)) + std::string(glyph(Glyph::Ellipsis));
}

}  // namespace qx::server::setup
