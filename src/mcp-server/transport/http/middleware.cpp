#include "mcp-server/transport/http/middleware.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/calls/account.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/service_answers.hpp"
#include "mcp-server/server/request_scope.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/jwt.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

constexpr std::array<std::string_view, 4> kMcpPaths = {"/mcp", "/chatgpt", "/claude", "/client"};
constexpr std::array<std::string_view, 6> kPublicPaths = {
    "/health",
    "/metrics",
    "/api/v1/health",
    "/.well-known/oauth-protected-resource",
    "/.well-known/oauth-authorization-server",
    "/.well-known/openid-configuration",
};
constexpr std::size_t kMaxSessionIdBytes = 128;

template <std::size_t N>
bool mw_path_in(std::string_view path, const std::array<std::string_view, N>& paths) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

bool mw_blank(std::string_view value) { return types::trim_white_space(value).empty(); }

// The first of the names that is present decides: a present but unusable
// value does not fall back to the next name.
std::optional<std::string_view> mw_first_header(const HttpHeaders& headers, std::string_view first,
                                                std::string_view second = {}) {
  if (find_header(headers, first)) return printable_header(headers, first);
  if (!second.empty()) return printable_header(headers, second);
  return std::nullopt;
}

std::optional<types::Uuid> mw_uuid_header(const HttpHeaders& headers, std::string_view first,
                                          std::string_view second) {
  const auto value = mw_first_header(headers, first, second);
  if (!value) return std::nullopt;
  auto parsed = types::Uuid::parse(*value);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

struct Credentials {
  std::optional<std::string> api_key;
  std::optional<std::string> bearer_token;
};

// A key or token that is empty after trimming is no credential at all:
// otherwise an empty header would pass the require-auth gate and key a
// partition and a cache scope shared by every such caller.
std::optional<std::string> mw_non_blank(std::optional<std::string_view> value) {
  if (!value || mw_blank(*value)) return std::nullopt;
  return std::string(*value);
}

// `signed_tokens`: the gateway checks signed tokens, so whatever a token
// reader would take for one is checked as one, and an unsigned token (an
// empty signature part) cannot pass as the caller's key instead.
Credentials mw_read_credentials(const HttpHeaders& headers, bool signed_tokens) {
  Credentials out;
  out.api_key = mw_non_blank(mw_first_header(headers, "x-api-key", "x-quorvelantrix-api-key"));
  out.bearer_token = mw_non_blank(mw_first_header(headers, "x-quorvelantrix-jwt"));
  if (out.api_key || out.bearer_token) return out;
  const auto authorization = printable_header(headers, "authorization");
  if (!authorization || authorization->size() < 7 || !authorization->starts_with("Bearer ")) {
    return out;
  }
  const std::string_view rest = types::trim_white_space(authorization->substr(7));
  std::size_t parts = 1;
  bool empty_part = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = rest.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? rest.size() : dot;
    if (end == start) empty_part = true;
    if (dot == std::string_view::npos) break;
    ++parts;
    start = dot + 1;
  }
  if (parts == 3 && (!empty_part || (signed_tokens && is_jws_shaped(rest)))) {
    out.bearer_token = std::string(rest);
  } else {
    out.api_key = mw_non_blank(rest);
  }
  return out;
}

std::optional<std::string> mw_session_id(const HttpHeaders& headers) {
  const auto value = printable_header(headers, "mcp-session-id");
  if (!value) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty() || trimmed.size() > kMaxSessionIdBytes) return std::nullopt;
  return std::string(trimmed);
}

std::string mw_partition_key(std::string_view kind, std::span<const std::string_view> parts) {
  std::string key = "qxhttp:v2:";
  key.append(kind).append(":").append(
      types::framed_sha256(types::HTTP_SESSION_PARTITION_TAG, parts));
  return key;
}

struct Partition {
  types::RequestCredential credential;
  std::optional<std::string> session_id;  // placed in the scope
  // The session lives only as long as this request.
  bool request_only = false;
  // What every store keys this caller by: the same credential without its
  // session, the session (or the request's one-off id) and the side.
  client::CallerKey caller;
};

Partition mw_partition(const std::optional<std::string>& token_subject,
                       const Credentials& credentials, bool stateless,
                       const std::optional<std::string>& session_id, bool remote) {
  const std::string request_uuid = types::Uuid::new_v4().to_string();
  Partition out;
  out.caller.side = remote ? client::CallerKey::Side::Remote : client::CallerKey::Side::ThisMachine;
  std::optional<types::CredentialKind> kind;
  std::string text;
  if (token_subject) {
    kind = types::CredentialKind::Jwt;
    text = *token_subject;
  } else if (credentials.api_key) {
    kind = types::CredentialKind::ApiKey;
    text = *credentials.api_key;
  }
  if (kind) {
    const std::string_view label = types::credential_kind_label(*kind);
    out.caller.kind = *kind == types::CredentialKind::Jwt ? client::CallerKey::Kind::Jwt
                                                          : client::CallerKey::Kind::ApiKey;
    out.caller.text = types::http_session_partition_key(label, text, std::nullopt);
    if (stateless) {
      out.caller.session = "stateless-request:" + request_uuid;
      out.credential = {*kind, types::http_session_partition_key(label, text, out.caller.session)};
      out.request_only = true;
    } else {
      out.credential = {*kind, types::http_session_partition_key(label, text, session_id)};
      out.session_id = session_id;
      out.caller.session = session_id;
    }
    return out;
  }

  std::string id;
  if (stateless) {
    id = "stateless-request:" + request_uuid;
    out.request_only = true;
  } else if (session_id) {
    id = *session_id;
    out.session_id = id;
  } else {
    id = "anonymous-request:" + request_uuid;
    out.session_id = id;
    out.request_only = true;
  }
  if (credentials.bearer_token) {
    // An unchecked token still names its holder: without it anyone who
    // learns a session id would share that caller's session.
    const std::string token_part = "token:" + types::sha256_hex(*credentials.bearer_token);
    const std::array<std::string_view, 4> parts = {
        types::credential_kind_label(types::CredentialKind::AnonymousHttp), id, "session:none",
        token_part};
    out.credential = {types::CredentialKind::AnonymousHttp, mw_partition_key(parts[0], parts)};
    const std::array<std::string_view, 2> holder = {parts[0], token_part};
    out.caller.text = mw_partition_key(parts[0], holder);
  } else {
    out.credential = types::anonymous_http_credential(id);
  }
  out.caller.kind = client::CallerKey::Kind::AnonymousHttp;
  out.caller.session = std::move(id);
  return out;
}

// A remote caller's key the service accepted long ago is asked of again,
// in the background, with the caller's own credential: a key revoked there
// kept its share and its sessions' initialize without asking for as long as
// the gateway kept it. Called inside the request's scope, whose credential
// the asking takes along; the request never waits for it.
void mw_ask_again_if_due(const HttpAppState& state, const client::CallerKey& caller) {
  if (!caller.is_remote() || caller.text.empty() || caller.kind == client::CallerKey::Kind::Jwt ||
      !state.concurrency || !state.client || !state.key_asking) {
    return;
  }
  // Whether a thread is free comes first, so that a key found due while
  // none is keeps its turn for a later request.
  if (!state.key_asking->has_room() || !state.concurrency->key_due_for_asking(caller.text)) return;
  (void)state.key_asking->start([locals = client::capture_request_task_locals(),
                                 client = state.client, limiter = state.concurrency,
                                 key = caller.text](std::stop_token stop) {
    types::WithContext guard(
        client::context_with_request_locals(types::Context::current(), locals));
    auto answers = std::make_shared<client::ServiceAnswers>();
    types::WithContextValue<std::shared_ptr<client::ServiceAnswers>> noted(
        client::REQUEST_SERVICE_ANSWERS, answers);
    client::CallBoundsScope bounds(client::CallBounds{
        .deadline = types::Deadline::after(KeyAsking::kAskingBound), .stop = stop});
    (void)client::get_auth_me(*client);
    if (answers->accepted.load(std::memory_order_relaxed)) {
      limiter->key_accepted(key);
    } else if (answers->unauthenticated.load(std::memory_order_relaxed)) {
      // Forgotten as accepted: its next call counts among those never
      // accepted, and its next initialize asks the service.
      limiter->key_refused(key);
    }
  });
}

}  // namespace

std::optional<bool> parse_header_bool(std::string_view value) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(value));
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_header_count(std::string_view value) {
  const auto count = types::env_parse::count(types::trim_white_space(value));
  if (!count || *count == 0) return std::nullopt;
  return count;
}

std::optional<types::ClientConfigOverrides> read_config_overrides(const HttpHeaders& headers) {
  types::ClientConfigOverrides o;
  bool any = false;
  const auto flag = [&](std::string_view name, std::optional<bool>& field) {
    if (const auto value = printable_header(headers, name)) {
      field = parse_header_bool(*value);
      any = any || field.has_value();
    }
  };
  const auto count = [&](std::string_view name, std::optional<std::uint64_t>& field) {
    if (const auto value = printable_header(headers, name)) {
      field = parse_header_count(*value);
      any = any || field.has_value();
    }
  };
  const auto word = [&](std::string_view name, auto& field, auto parse) {
    if (const auto value = printable_header(headers, name)) {
      field = parse(*value);
      any = any || field.has_value();
    }
  };
  flag("x-quorvelantrix-acceleration-enabled", o.acceleration_enabled);
  flag("x-quorvelantrix-vexal-enabled", o.vexal_enabled);
  flag("x-quorvelantrix-context-pack-enabled", o.context_pack);
  word("x-quorvelantrix-toolset", o.toolset, types::parse_toolset);
  word("x-quorvelantrix-output-format", o.output_format, types::parse_output_format);
  flag("x-quorvelantrix-progressive-mode", o.progressive_mode);
  flag("x-quorvelantrix-router-mode", o.router_mode);
  flag("x-quorvelantrix-consolidated", o.consolidated);
  flag("x-quorvelantrix-auto-hide-integrations", o.auto_hide_integrations);
  count("x-quorvelantrix-search-limit", o.search_limit);
  count("x-quorvelantrix-search-max-chars", o.search_max_chars);
  flag("x-quorvelantrix-transcripts-enabled", o.transcripts_enabled);
  flag("x-quorvelantrix-hook-transcripts-enabled", o.hook_transcripts_enabled);
  word("x-quorvelantrix-tool-surface-profile", o.tool_surface_profile,
       types::parse_tool_surface_profile);
  if (!any) return std::nullopt;
  return o;
}

HttpResponse http_request_middleware(const HttpAppState& state, HttpRequest& request,
                                     const HttpHandler& next) {
  const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
  const HttpHeaders& headers = request.headers;
  const auto host = single_host_authority(headers);
  if (!host) return bad_host_response();
  if (mw_path_in(path, kPublicPaths)) return next(request);

  // Every route past here acts for a caller, so a foreign page must not be
  // able to drive it from a browser, and a loopback listener must not
  // answer a name that a rebinding DNS pointed at it.
  if (!check_request_origin(headers)) return forbidden_response(kOriginForbidden);
  if (state.loopback_bind && !is_loopback_name(host->host, host->ipv6)) {
    return forbidden_response(kHostForbidden);
  }
  if (mw_path_in(path, kMcpPaths) && (request.method == "GET" || request.method == "DELETE")) {
    // No event stream to resume and no session to end here: POST is all.
    HttpResponse refused = HttpResponse::empty(405);
    refused.set_header("Allow", "POST");
    return refused;
  }

  const Credentials credentials = mw_read_credentials(headers, state.jwt_secret.has_value());
  client::RequestContext context;
  context.api_key_override = credentials.api_key;
  context.bearer_token_override = credentials.bearer_token;
  context.workspace_id = mw_uuid_header(headers, "x-quorvelantrix-workspace-id", "x-workspace-id");
  context.project_id = mw_uuid_header(headers, "x-quorvelantrix-project-id", "x-project-id");
  if (credentials.api_key || credentials.bearer_token) {
    context.synthetic_probe =
        printable_header(headers, "X-Quorvelantrix-Traffic-Class") == "synthetic-probe";
  }
  const auto overrides = read_config_overrides(headers);
  std::optional<types::Uuid> installation_id;
  if (const auto value = printable_header(headers, "x-quorvelantrix-installation-id")) {
    if (auto parsed = types::Uuid::parse(types::trim_white_space(*value));
        parsed && !parsed.value().is_nil()) {
      installation_id = parsed.value();
    }
  }

  std::optional<std::string> token_subject;
  if (state.jwt_secret && credentials.bearer_token) {
    auto claims = validate_hs256_token(*credentials.bearer_token, *state.jwt_secret);
    if (!claims) {
      // The reason stays out of the log: it could echo parts of the token.
      spdlog::warn(R"(target="mcp_server::transport::http" JWT validation failed)");
      return unauthorized_response(request, "Invalid or expired access token",
                                   "Bearer token invalid or expired");
    }
    token_subject = std::move(claims->sub);
  }

  // A remote caller must bring a credential even where require-auth is
  // off, since the process's saved credential is never lent to it.
  const bool remote = request_from_remote_caller(request);
  const bool has_credential = credentials.api_key || credentials.bearer_token;
  if ((state.require_auth || remote) && !has_credential) {
    return unauthorized_response(request, "No access token provided", "Bearer token required");
  }
  // Only callers on this machine and callers whose token we checked act
  // with the saved credential; anyone else's calls carry their own alone.
  context.own_credential_only = remote && !token_subject;
  context.remote_caller = remote;

  const bool stateless = is_stateless_protocol_request(headers);
  const std::optional<std::string> session_id = stateless ? std::nullopt : mw_session_id(headers);
  Partition partition = mw_partition(token_subject, credentials, stateless, session_id, remote);

  std::optional<std::string> user_scope;
  if (token_subject) {
    user_scope = types::user_scope_cache_key(
        types::RequestCredential{types::CredentialKind::Jwt, *token_subject});
  } else if (credentials.api_key) {
    user_scope = types::user_scope_cache_key(
        types::RequestCredential{types::CredentialKind::ApiKey, *credentials.api_key});
  }
  // Every cache of replies keys by this scope: a remote caller's are its
  // side's own, as its session is, so that a reply filled for this
  // machine's checkout scope is never served to it.
  if (user_scope && remote) user_scope->insert(0, "remote:");

  // Every remote caller gets a context: the tools and the requests made for
  // it ask there who is calling.
  const bool context_present = context.api_key_override || context.bearer_token_override ||
                               context.workspace_id || context.project_id ||
                               context.synthetic_probe || context.remote_caller;
  HttpRequestScope scope{
      .session_id = partition.session_id,
      .user_scope = std::move(user_scope),
      .installation_id = installation_id,
      .credential = partition.credential,
      .context = context_present ? std::optional(std::move(context)) : std::nullopt,
      .config_overrides = overrides,
      .caller_key = partition.caller,
  };
  // A session keyed by a one-off partition is unreachable once the request
  // is over, so it ends with the request, also when the handler throws.
  std::optional<RequestOnlySession> request_only;
  if (partition.request_only) {
    request_only.emplace(state.session_manager, partition.caller);
  }
  const bool settles = !request_only && state.session_manager;
  if (!settles && !remote) return run_in_http_request_scope(scope, [&] { return next(request); });
  const bool may_ask_again = remote && !token_subject;
  // When the request is done, a session the service accepted a call in
  // counts as accepted under the session bound, and a kept session whose
  // calls it only refused as unauthenticated goes; a remote caller's key
  // counts as accepted for the permits, or no longer.
  auto answers = std::make_shared<client::ServiceAnswers>();
  return run_in_http_request_scope(scope, [&] {
    if (may_ask_again) mw_ask_again_if_due(state, partition.caller);
    types::WithContextValue<std::shared_ptr<client::ServiceAnswers>> noted(
        client::REQUEST_SERVICE_ANSWERS, answers);
    auto response = next(request);
    settle_service_answers(state, partition.caller, *answers, settles);
    return response;
  });
}

void settle_service_answers(const HttpAppState& state, const client::CallerKey& caller,
                            const client::ServiceAnswers& answers, bool session_kept) {
  const bool accepted = answers.accepted.load(std::memory_order_relaxed);
  const bool unauthenticated = answers.unauthenticated.load(std::memory_order_relaxed);
  if (caller.is_remote() && state.concurrency) {
    if (accepted) {
      state.concurrency->key_accepted(caller.text);
    } else if (unauthenticated) {
      state.concurrency->key_refused(caller.text);
    }
  }
  if (session_kept && state.session_manager) {
    state.session_manager->settle_session(caller, accepted, unauthenticated);
  }
}

std::shared_ptr<const client::ServiceAnswers> vouch_for_remote_session(
    const HttpAppState& state, const client::CallerKey& session) {
  if (!session.is_remote() || session.text.empty() || session.kind == client::CallerKey::Kind::Jwt ||
      !state.session_manager || !state.client) {
    return nullptr;
  }
  auto answers = std::make_shared<client::ServiceAnswers>();
  // A key the service accepted lately needs no second asking, nor one it
  // refused lately: a refused key sent again and again costs it one call.
  if (state.concurrency && state.concurrency->key_known_accepted(session.text)) {
    answers->accepted.store(true, std::memory_order_relaxed);
  } else if (state.concurrency && state.concurrency->key_known_refused(session.text)) {
    answers->unauthenticated.store(true, std::memory_order_relaxed);
  } else {
    // Its own slot: the request's would settle the caller's session
    // without one, which this initialize does not use.
    types::WithContextValue<std::shared_ptr<client::ServiceAnswers>> noted(
        client::REQUEST_SERVICE_ANSWERS, answers);
    (void)client::get_auth_me(*state.client);
  }
  // Accepted before the initialize writes into it, so that no arrival
  // meanwhile takes it as a session never accepted.
  if (answers->accepted.load(std::memory_order_relaxed)) {
    settle_service_answers(state, session, *answers, true);
  }
  return answers;
}

}  // namespace qx::server::http
