/*
 * Builds request bodies for several tool families and holds small helpers they share. The body
 * builders work alike: they fill missing ids from the configuration, then serialize through a
 * describe overload, which decides whether absent members become null or disappear. The helpers
 * stand apart from them: one extracts a share id from text, one rewords feed errors, and one
 * decides whether an address counts as local by isolating its host and testing that for loopback.
 * None of this code sends a request itself.
 */
#include "mcp-client/calls/request_shapes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/capsule.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

// Looks at one id alone, so a caller's workspace can end up beside the configured default project.
// The configured text is parsed only when no id was given.
std::optional<Uuid> shaped_default(const std::optional<Uuid>& given,
                                   const std::optional<std::string>& configured) {
  return given ? given : Uuid::parse_optional(configured);
}

struct CallPathSource {
  std::string type;
  std::string id;
};

const types::json::Record& describe(const CallPathSource*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&CallPathSource::type>("type"),
      types::json::field<&CallPathSource::id>("id"),
  };
  static constexpr types::json::Record record{"CallPathSource", fields};
  return record;
}

struct CallPathTarget {
  std::optional<std::string> type;
  std::optional<std::string> id;
};

// A target with a type but no id is written with "id": null, not shortened to one member.
const types::json::Record& describe(const CallPathTarget*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&CallPathTarget::type>("type"),
      types::json::field<&CallPathTarget::id>("id"),
  };
  static constexpr types::json::Record record{
      .name = "CallPathTarget", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Every member present: `target` null when neither its type nor its id is
// set.
struct CallPathBody {
  CallPathSource source;
  std::optional<CallPathTarget> target;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
  std::optional<std::int64_t> max_depth;
};

const types::json::Record& describe(const CallPathBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&CallPathBody::source>("source"),
      types::json::field<&CallPathBody::target>("target"),
      types::json::field<&CallPathBody::workspace_id>("workspace_id"),
      types::json::field<&CallPathBody::project_id>("project_id"),
      types::json::field<&CallPathBody::max_depth>("max_depth"),
  };
  static constexpr types::json::Record record{
      .name = "CallPathBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

std::string_view local_flag_host(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find_first_of("/?#"));
  // The last '@' ends the user part, so one inside a password does not split the host.
  if (const auto at = address.rfind('@'); at != std::string_view::npos) {
    address.remove_prefix(at + 1);
  }
  // An IPv6 host contains colons itself, so the bracketed form is handled before the port cut
  // below. "[::1]:8080" gives "::1".
  if (address.starts_with('[')) {
    address.remove_prefix(1);
    return address.substr(0, address.find(']'));
  }
  return address.substr(0, address.find(':'));
}

// Expects a lowercase name, as "localhost" is compared exactly. No name is looked up: any other
// text must parse as a numeric address or the answer is false.
bool is_local_flag_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  // Comparing the parsed bytes accepts any spelling of the address, such as 0:0:0:0:0:0:0:1.
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
         std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

}  // namespace

OutgoingBody call_path_request_body(const CallPathRequestBody& request,
                                    const types::ClientConfig& config) {
  CallPathBody body{
      .source = {.type = request.source_type, .id = request.source_id},
      .target = std::nullopt,
      .workspace_id = shaped_default(request.workspace_id, config.default_workspace_id),
      .project_id = shaped_default(request.project_id, config.default_project_id),
      .max_depth = request.max_depth};
  // Either half is enough to create the target; otherwise it stays empty and is written as null.
  if (request.target_type || request.target_id) {
    body.target = CallPathTarget{.type = request.target_type, .id = request.target_id};
  }
  return OutgoingBody::from_record(body, BodyText::by_name);
}

const types::json::Record& describe(const SkillImportRequestBody*) {
  namespace json = types::json;
  using R = SkillImportRequestBody;
  static constexpr json::Field fields[] = {
      json::field<&R::content>("content"),
      json::field<&R::format>("format"),
      json::field<&R::source_tool>("source_tool"),
      json::field<&R::source_file>("source_file"),
      json::field<&R::scope>("scope"),
      json::field<&R::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"SkillImportRequestBody", fields};
  return record;
}

// Takes the request by value, so the default workspace is filled into a copy and the caller's
// request stays unchanged.
OutgoingBody skill_import_body(SkillImportRequestBody request, const types::ClientConfig& config) {
  if (!request.workspace_id)
    request.workspace_id = Uuid::parse_optional(config.default_workspace_id);
  return OutgoingBody::from_record(request, BodyText::by_name);
}

const types::json::Record& describe(const CapsulePrimerRequestBody*) {
  namespace json = types::json;
  using R = CapsulePrimerRequestBody;
  static constexpr json::Field fields[] = {
      json::field<&R::folder_path>("folder_path"),
      json::field<&R::title>("title"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
  };
  static constexpr json::Record record{"CapsulePrimerRequestBody", fields};
  return record;
}

OutgoingBody capsule_primer_body(CapsulePrimerRequestBody request,
                                 const types::ClientConfig& config) {
  request.workspace_id = shaped_default(request.workspace_id, config.default_workspace_id);
  request.project_id = shaped_default(request.project_id, config.default_project_id);
  return OutgoingBody::from_record(request, BodyText::by_name);
}

Result<std::string, ClientError> resolve_share_token(std::string_view text) {
  // Surrounding white space is removed first, so a pasted token or link still resolves.
  if (auto id = parse_share_reference(types::trim_white_space(text))) return std::move(*id);
  return qx::err(ClientError::Validation{
      "Could not resolve a capsule share token; pass share_token or a URL containing /c/, "
      "zelth_, capsule_, or /api/v1/capsules/shares/"});
}

// Works on a copy of the matched error and replaces its message alone, so callers can still branch
// on the error kind and on status 404. The service's own message is kept at the end of the new
// one.
ClientError map_feeds_api_error(ClientError error, std::string_view label) {
  if (const auto* http = error.get<ClientError::Http>(); http != nullptr && http->status == 404) {
    ClientError::Http mapped = *http;
    mapped.message = std::string(label) +
                     " not found. Context Feeds may not be enabled on this deployment "
                     "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: " +
                     http->message;
    return mapped;
  }
  if (const auto* limited = error.get<ClientError::RateLimited>()) {
    ClientError::RateLimited mapped = *limited;
    mapped.message =
        "Context Feeds rate limited (" + std::string(label) + "): " + limited->message;
    return mapped;
  }
  return error;
}

bool parse_local_flag(std::string_view base_url, const std::optional<std::string>& flag) {
  if (flag) {
    const std::string_view word = types::trim_white_space(*flag);
    if (word == "1" || word == "yes" || word == "true" || word == "TRUE") return true;
  }
  return is_local_flag_loopback(types::ascii_lowercase(local_flag_host(base_url)));
}

}  // namespace qx::client
