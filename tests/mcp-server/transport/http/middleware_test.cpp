// The request middleware on plain request records: refusal order, the
// credentials and scope headers it reads, the partition keys it derives
// (checked against SHA-256 computed here with OpenSSL) and the values the
// handler sees while it runs.
#include "mcp-server/transport/http/middleware.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-server/transport/http/token_forge.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {
namespace {

// Runs http_request_middleware on request records built by hand, with a handler that copies the
// request scope it finds into a record the tests read afterwards. No socket is involved: the peer
// address, the bound address and the headers are plain fields. A test sets the shared state first
// (require_auth, jwt_secret), sends one or more requests, then checks the reply and what the
// handler saw. A refused request never reaches the handler, so the record keeps the values of the
// run before unless the test clears it. Expected partition and scope keys are computed here from
// the raw parts, so a change in the middleware's framing shows up as a mismatch.
constexpr std::string_view kMwSecret = "middleware-test-secret-32-bytes-long!";

// Lower-case hex, high half of the byte first and always two digits, so the byte 10 gives "0a".
std::string mw_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Eight bytes, most significant first, whatever the machine's own byte order: 258 gives six zero
// bytes, then 1 and 2.
void mw_put_u64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The framing of the partition and user-scope digests written out anew:
// tag and parts each behind its big-endian 64-bit length, the parts behind
// their count.
std::string expected_digest(std::string_view tag, const std::vector<std::string>& parts) {
  // The lengths keep neighbouring parts from running together: {"ab","c"} and {"a","bc"} hold the
  // same letters but frame differently. A one-byte tag with the single part "ab" makes 8 + 1 + 8 +
  // 8 + 2 = 27 bytes.
  std::string bytes;
  mw_put_u64(bytes, tag.size());
  bytes.append(tag);
  mw_put_u64(bytes, parts.size());
  for (const auto& p : parts) {
    mw_put_u64(bytes, p.size());
    bytes.append(p);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return mw_hex(digest, sizeof digest);
}

// The kind is written in clear in front of the digest. Callers also pass it as the first part, so
// it counts in the hash too.
std::string expected_partition(std::string_view kind, const std::vector<std::string>& parts) {
  return "qxhttp:v2:" + std::string(kind) + ":" +
         expected_digest("quorvelantrix-http-session-partition-v2", parts);
}

// The digest of the text alone, without tag or lengths. PartitionKeys needs it for the part that
// stands for an unchecked token.
std::string mw_plain_sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return mw_hex(digest, sizeof digest);
}

// A token signed with the shared test secret that expires from_now seconds from the present; a
// negative value gives one already expired. alg is only the text in the header while md does the
// signing, so a caller who changes one must change the other. sub goes into the JSON as it stands
// and must hold no quote or backslash.
std::string token_for(std::string_view sub, std::chrono::seconds from_now,
                      std::string_view alg = "HS256", const EVP_MD* md = EVP_sha256()) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + from_now)
                       .count();
  return forge::sign(R"({"alg":")" + std::string(alg) + R"(","typ":"JWT"})",
                     R"({"sub":")" + std::string(sub) + R"(","exp":)" + std::to_string(exp) + "}",
                     kMwSecret, md);
}

// A token without a signature ("alg":"none"), whose third part is empty.
std::string mw_unsigned_token() {
  // The expiry lies centuries ahead, so a refusal of this token cannot be put down to its age.
  return forge::b64url(R"({"alg":"none"})") + "." +
         forge::b64url(R"({"sub":"user-7","exp":9999999999})") + ".";
}

// What the handler saw of the request scope.
struct Seen {
  // Tells a reply from the handler apart from one the middleware gave by itself; it adds up until
  // the record is reset.
  int calls = 0;
  std::optional<client::RequestAuth> auth;
  std::optional<client::RequestContext> context;
  std::optional<std::string> session_id;
  std::optional<std::string> user_scope;
  std::optional<types::Uuid> installation_id;
  std::optional<types::ClientConfigOverrides> overrides;
  std::optional<std::string> model;
  client::CallerKey caller;
  // The session count while the handler was still running, to compare with the count after the
  // request has ended.
  std::size_t sessions_during = 0;
};

class MiddlewareTest : public ::testing::Test {
 protected:
  // The settings are replaced before the client and the session manager are built. settings_ is
  // declared ahead of state for the same reason, and is therefore also destroyed after it.
  MiddlewareTest() : settings_(base_settings()) {
    types::ClientConfig config;
    config.base_url = "http://127.0.0.1:9";  // never contacted
    // value() throws if the client cannot be built, which fails the test before any request is
    // made.
    auto api = client::new_mcp_client(config).value();
    state.client = std::make_shared<client::McpClient>(api);
    state.session_manager = std::make_shared<session::SessionManager>(api, config);
  }

  static types::Settings base_settings() {
    // Starts from the settings in force and clears the configured origins, so that a developer's
    // own environment cannot change the outcome of the Origin and Host cases.
    types::Settings s = types::current_settings();
    s.public_mcp_origin.reset();
    s.mcp_allowed_origins.reset();
    s.hosted_mcp_url = "https://mcp.hosted.test";
    return s;
  }

  // By default a POST to the MCP endpoint from this machine, the case that needs no credential
  // unless require_auth is set.
  static HttpRequest request(HttpHeaders headers, std::string path = "/mcp",
                             std::string method = "POST", bool loopback = true) {
    HttpRequest r;
    r.method = std::move(method);
    // path is copied here and moved on the next line; in the other order the copy would be taken
    // from an emptied string.
    r.path = path;
    r.target = std::move(path);
    r.headers = std::move(headers);
    // Every client names the site it asks; the cases on Host name their own.
    if (!find_header(r.headers, "host")) r.headers.push_back({"Host", "127.0.0.1:8787"});
    // The address and the loopback flag are set together so that they cannot contradict each
    // other.
    r.peer.address = loopback ? "127.0.0.1" : "203.0.113.7";
    r.peer.loopback = loopback;
    r.bound_address = "127.0.0.1";
    r.bound_port = 8787;
    return r;
  }

  // Takes the request by value: whatever is done to the record during the run, the caller's copy,
  // such as an entry in a case table, stays as it was.
  HttpResponse run(HttpRequest r) {
    return http_request_middleware(state, r, [this](HttpRequest&) {
      ++seen.calls;
      seen.auth = client::current_request_auth();
      seen.context = client::current_request_context();
      seen.session_id = client::current_request_session_id();
      seen.user_scope = client::current_request_user_scope();
      seen.installation_id = client::current_request_installation_id();
      seen.overrides = client::current_request_config_overrides();
      seen.model = client::current_request_model();
      seen.caller = client::CallerKey::current();
      (void)state.session_manager->snapshot_state();
      // Read after the session's state has been asked for just above, so the request's own session
      // is in the number.
      seen.sessions_during = state.session_manager->session_count();
      // This status and text mark a request that got through; the tables expect "handled" wherever
      // they expect 200.
      return HttpResponse::text(200, "handled");
    });
  }
  HttpResponse run_headers(HttpHeaders headers) { return run(request(std::move(headers))); }

  // The credential text the session layer sees, which is the derived key and not the caller's API
  // key. Valid only after a run whose scope had a credential, since nothing is checked before the
  // dereference.
  std::string partition() const { return seen.auth->credential->text; }

  types::SettingsOverride settings_;
  HttpAppState state;
  Seen seen;
};

// Several rows break more than one rule at once, and the answer shows which check came first. A
// malformed Host is refused even on a public route; a public route is then served whatever its
// Origin or credential; a wrong method on an MCP path gives 405 although the credential is missing
// too.
TEST_F(MiddlewareTest, RefusalsComeInOrder) {
  struct Case {
    std::string name;
    HttpRequest request;
    bool require_auth;
    int status;
    std::string body;
  };
  const std::string origin_refusal =
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Forbidden: Origin is not allowed"}})";
  const std::string host_refusal =
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Forbidden: Host is not allowed"}})";
  const std::string bad_host =
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":)"
      R"("Bad Request: exactly one Host of the form host[:port] is required"}})";
  // request() adds a Host when none is given, so the header has to be taken out afterwards.
  HttpRequest hostless = request({});
  hostless.headers.clear();
  const std::vector<Case> cases = {
      {"no Host at all", hostless, false, 400, bad_host},
      {"unlisted origin before any credential",
       request({{"Origin", "https://evil.test"}, {"x-api-key", "k"}}), false, 403, origin_refusal},
      {"origin of a REST route", request({{"Origin", "null"}}, "/api/v1/tools/call"), false, 403,
       origin_refusal},
      {"rebinding host", request({{"Host", "evil.test:8787"}}, "/api/v1/tools/list"), false, 403,
       host_refusal},
      {"IPv6 loopback with a port", request({{"Host", "[::1]:8787"}}), false, 200, "handled"},
      {"a name under localhost", request({{"Host", "app.localhost:3000"}}), false, 200, "handled"},
      {"private address on a loopback listener", request({{"Host", "192.168.1.5:8787"}}), false,
       403, host_refusal},
      {"non-printable host", request({{"Host", "127.0.0.1\x01"}}), false, 400, bad_host},
      {"user info before the loopback host", request({{"Host", "127.0.0.1:8787@evil.test"}}), false,
       400, bad_host},
      {"port past 65535", request({{"Host", "localhost:99999"}}), false, 400, bad_host},
      {"two Host headers", request({{"Host", "127.0.0.1:8787"}, {"host", "evil.test"}}), false, 400,
       bad_host},
      {"bad Host before the public routes",
       request({{"Host", "localhost:0"}}, "/.well-known/oauth-protected-resource", "GET"), false,
       400, bad_host},
      {"GET on the MCP path", request({}, "/mcp", "GET"), true, 405, ""},
      {"DELETE on another MCP path", request({}, "/claude", "DELETE"), true, 405, ""},
      {"require-auth without credential", request({}), true, 401, ""},
      {"require-auth with an empty key", request({{"x-api-key", ""}}), true, 401, ""},
      {"require-auth with a blank token", request({{"x-quorvelantrix-jwt", "  "}}), true, 401, ""},
      {"trailing slash is not public", request({}, "/health/", "GET"), true, 401, ""},
      {"remote peer without credential", request({}, "/mcp", "POST", false), false, 401, ""},
      {"remote peer with a blank key", request({{"x-api-key", " \t"}}, "/mcp", "POST", false),
       false, 401, ""},
      {"public route ignores everything",
       request({{"Origin", "https://evil.test"}, {"Host", "evil.test"}}, "/metrics", "GET", false),
       true, 200, "handled"},
      {"discovery document", request({}, "/.well-known/openid-configuration", "GET", false), true,
       200, "handled"},
      {"no origin, loopback, no auth", request({{"Host", "127.0.0.1:8787"}}), false, 200,
       "handled"},
      {"remote peer with its own key", request({{"x-api-key", "k"}}, "/mcp", "POST", false), true,
       200, "handled"},
      {"GET on a REST route", request({{"x-api-key", "k"}}, "/api/v1/tools/list", "GET"), true, 200,
       "handled"},
  };
  for (const auto& c : cases) {
    // The state is shared by all rows, so the flag is set anew for each and does not carry over.
    state.require_auth = c.require_auth;
    seen = {};
    const HttpResponse r = run(c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    // A 401 body is longer than the part of interest, so it is searched for the description and
    // the row's own body column stays unused.
    if (c.status == 401) {
      EXPECT_NE(r.body.find(R"("error_description":"Bearer token required")"), std::string::npos)
          << c.name;
      EXPECT_TRUE(r.header("WWW-Authenticate")) << c.name;
    } else {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), "POST") << c.name;
      // Allow is the sole header of a 405, so no content type goes with the empty body.
      EXPECT_EQ(r.headers.size(), 1u) << c.name;
    }
    // The status alone would not show a handler that ran before the refusal, or ran twice.
    EXPECT_EQ(seen.calls, c.status == 200 ? 1 : 0) << c.name;
  }
}

// The request carries a key while credentials are required, yet the handler finds neither
// credential nor context: a public route does not read the caller at all.
TEST_F(MiddlewareTest, PublicRoutesRunWithoutScope) {
  state.require_auth = true;
  ASSERT_EQ(run(request({{"x-api-key", "k"}}, "/health", "GET")).status, 200);
  EXPECT_FALSE(seen.auth);
  EXPECT_FALSE(seen.context);
}

// No secret is set, so this is about which header is taken and as what, not about validity. The
// key column is compared with api_key_override and the token column with bearer_token_override.
TEST_F(MiddlewareTest, CredentialOrder) {
  struct Case {
    std::string name;
    HttpHeaders headers;
    std::optional<std::string> key;
    std::optional<std::string> token;
  };
  // A bearer value counts as a token when it has three non-empty parts between dots, and as an API
  // key otherwise: a.b.c is a token, a..c and opaque-key are keys. Surrounding blanks are dropped
  // first, and the word Bearer has to be written with its capital.
  const std::vector<Case> cases = {
      {"x-api-key first", {{"X-API-Key", "k1"}, {"x-quorvelantrix-api-key", "k2"}}, "k1", {}},
      {"second key header", {{"x-quorvelantrix-api-key", "k2"}}, "k2", {}},
      {"key and token", {{"x-api-key", "k1"}, {"x-quorvelantrix-jwt", "a.b.c"}}, "k1", "a.b.c"},
      {"unusable first key does not fall back",
       {{"x-api-key", "k\xc3\xa9"},
        {"x-quorvelantrix-api-key", "k2"},
        {"Authorization", "Bearer a.b.c"}},
       {},
       "a.b.c"},
      {"bearer with three parts", {{"Authorization", "Bearer  a.b.c "}}, {}, "a.b.c"},
      {"bearer with an empty part", {{"Authorization", "Bearer a..c"}}, "a..c", {}},
      // Without a secret nothing is checked here: an unsigned token keeps
      // the road of any other value with an empty part.
      {"unsigned token, no secret",
       {{"Authorization", "Bearer " + mw_unsigned_token()}},
       mw_unsigned_token(),
       {}},
      {"bearer without a dot", {{"Authorization", "Bearer opaque-key"}}, "opaque-key", {}},
      {"lower-case prefix", {{"Authorization", "bearer a.b.c"}}, {}, {}},
      {"other scheme", {{"Authorization", "Basic dXNlcjpwdw=="}}, {}, {}},
      {"Authorization only when both are absent",
       {{"x-quorvelantrix-jwt", "t.o.k"}, {"Authorization", "Bearer other"}},
       {},
       "t.o.k"},
      {"blank key is absent, so Authorization counts",
       {{"x-api-key", "   "}, {"Authorization", "Bearer k9"}},
       "k9",
       {}},
      {"empty bearer rest", {{"Authorization", "Bearer    "}}, {}, {}},
  };
  for (const auto& c : cases) {
    seen = {};
    // Rows that end with no credential at all still get 200, because the peer is on this machine
    // and credentials are not required.
    ASSERT_EQ(run_headers(c.headers).status, 200) << c.name;
    const auto& ctx = seen.context;
    // A request that yields neither value may have no context at all; that reads the same as an
    // empty override.
    EXPECT_EQ(ctx ? ctx->api_key_override : std::nullopt, c.key) << c.name;
    EXPECT_EQ(ctx ? ctx->bearer_token_override : std::nullopt, c.token) << c.name;
  }
}

// Ids are accepted in more than one spelling, in braces or without dashes and with blanks around
// them, and compared here in the canonical dashed form.
TEST_F(MiddlewareTest, ScopeHeaders) {
  const std::string w = "11111111-1111-4111-8111-111111111111";
  const std::string p = "22222222-2222-4222-8222-222222222222";
  ASSERT_EQ(
      run_headers({{"x-api-key", "k"},
                   {"x-workspace-id", w},
                   {"x-project-id", "{" + p + "}"},
                   {"X-Quorvelantrix-Traffic-Class", "synthetic-probe"},
                   {"x-quorvelantrix-installation-id", "  33333333333343338333333333333333 "}})
          .status,
      200);
  // Stops the test before the dereferences below if no scope was built.
  ASSERT_TRUE(seen.context);
  EXPECT_EQ(seen.context->workspace_id->to_string(), w);
  EXPECT_EQ(seen.context->project_id->to_string(), p);
  EXPECT_TRUE(seen.context->synthetic_probe);
  EXPECT_EQ(seen.installation_id->to_string(), "33333333-3333-4333-8333-333333333333");
  EXPECT_FALSE(seen.model);  // the tools' own slot

  // The first name present decides, even when it cannot be read.
  seen = {};
  ASSERT_EQ(
      run_headers({{"x-quorvelantrix-workspace-id", "nope"},
                   {"x-workspace-id", w},
                   {"x-quorvelantrix-installation-id", "00000000-0000-0000-0000-000000000000"}})
          .status,
      200);
  // The readable id under the second name is not used to make up for "nope" under the first, and
  // the nil installation id counts as none.
  EXPECT_FALSE(seen.context);
  EXPECT_FALSE(seen.installation_id);

  // No credential of its own: the traffic class is not read.
  seen = {};
  ASSERT_EQ(
      run_headers({{"X-Quorvelantrix-Traffic-Class", "synthetic-probe"}, {"x-workspace-id", w}})
          .status,
      200);
  // The workspace id alone is enough for a context, so the flag can be read although the caller
  // sent no credential.
  ASSERT_TRUE(seen.context);
  EXPECT_FALSE(seen.context->synthetic_probe);
  seen = {};
  // The value is compared with its case: capitals turn it into an ordinary request.
  ASSERT_EQ(run_headers({{"x-api-key", "k"}, {"X-Quorvelantrix-Traffic-Class", "Synthetic-Probe"}})
                .status,
            200);
  EXPECT_FALSE(seen.context->synthetic_probe);
}

// Goes through the two value parsers directly first, then through whole requests, to see how
// values that cannot be read are left out.
TEST_F(MiddlewareTest, FeatureOverrides) {
  struct CountCase {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // Blanks around the number and one leading plus are allowed; a minus, other characters or no
  // digits give nothing. Zero gives nothing too, so it cannot ask for a limit of 0. The largest
  // 64-bit value is read, and one more is refused instead of wrapping round to 0.
  for (const auto& c : std::vector<CountCase>{{"0", {}},
                                              {"+0", {}},
                                              {"25", 25},
                                              {" +25 ", 25},
                                              {"-25", {}},
                                              {"25x", {}},
                                              {"+", {}},
                                              {"", {}},
                                              {"18446744073709551615", 18446744073709551615ULL},
                                              {"18446744073709551616", {}}}) {
    EXPECT_EQ(parse_header_count(c.value), c.expected) << c.value;
  }
  // Case and surrounding blanks do not matter. An unknown word gives no value, which is kept apart
  // from false.
  EXPECT_EQ(parse_header_bool(" Yes "), true);
  EXPECT_EQ(parse_header_bool("OFF"), false);
  EXPECT_EQ(parse_header_bool("maybe"), std::nullopt);
  EXPECT_EQ(parse_header_bool(""), std::nullopt);

  // Good and bad values together in one request: "maybe" and "nonsense" leave their own fields
  // empty and do not spoil the others.
  ASSERT_EQ(run_headers({{"x-quorvelantrix-search-limit", "+25"},
                         {"x-quorvelantrix-router-mode", "Yes"},
                         {"x-quorvelantrix-progressive-mode", "maybe"},
                         {"x-quorvelantrix-toolset", "full"},
                         {"x-quorvelantrix-output-format", "nonsense"},
                         {"x-quorvelantrix-vexal-enabled", "0"}})
                .status,
            200);
  ASSERT_TRUE(seen.overrides);
  EXPECT_EQ(seen.overrides->search_limit, 25u);
  EXPECT_EQ(seen.overrides->router_mode, true);
  EXPECT_EQ(seen.overrides->progressive_mode, std::nullopt);
  EXPECT_EQ(seen.overrides->toolset, types::Toolset::Full);
  EXPECT_EQ(seen.overrides->output_format, std::nullopt);
  EXPECT_EQ(seen.overrides->vexal_enabled, false);

  seen = {};
  ASSERT_EQ(
      run_headers({{"x-quorvelantrix-search-limit", "0"}, {"x-quorvelantrix-router-mode", "maybe"}})
          .status,
      200);
  // When no header gives a usable value there is no overrides object at all, not one with empty
  // fields.
  EXPECT_FALSE(seen.overrides);
}

TEST_F(MiddlewareTest, PartitionKeys) {
  const std::string label_key = "api_key";
  // The session id is sent with blanks around it; the expected key is made from the trimmed "s1".
  // The runs in this test need no reset of the record, because a handled request overwrites the
  // fields compared.
  ASSERT_EQ(run_headers({{"x-api-key", "k1"}, {"mcp-session-id", " s1 "}}).status, 200);
  EXPECT_EQ(seen.auth->credential->kind, types::CredentialKind::ApiKey);
  EXPECT_EQ(partition(), expected_partition("api_key", {"api_key", "k1", "session:some", "s1"}));
  EXPECT_EQ(seen.session_id, "s1");
  // The user scope leaves the session out, so it covers the credential alone while the partition
  // is split by session as well.
  EXPECT_EQ(seen.user_scope,
            "qxuc:v2:k:" + expected_digest(types::USER_SCOPE_CACHE_TAG, {"api_key", "k1"}));
  const std::string first = partition();
  ASSERT_EQ(run_headers({{"x-api-key", "k1"}, {"mcp-session-id", "s1"}}).status, 200);
  // Same key and same session give the same partition again, without which a caller's second
  // request would not find its session.
  EXPECT_EQ(partition(), first);
  ASSERT_EQ(run_headers({{"x-api-key", "k1"}, {"mcp-session-id", "s2"}}).status, 200);
  EXPECT_NE(partition(), first);

  ASSERT_EQ(run_headers({{"x-api-key", "k1"}}).status, 200);
  // Without a session the marker changes and no fourth part follows. A session that is really
  // called "none" would be framed as "session:some" and "none", so the two cannot meet.
  EXPECT_EQ(partition(), expected_partition("api_key", {"api_key", "k1", "session:none"}));
  EXPECT_FALSE(seen.session_id);

  // An anonymous caller with a session id of its own.
  ASSERT_EQ(run_headers({{"mcp-session-id", "s1"}}).status, 200);
  EXPECT_EQ(seen.auth->credential->kind, types::CredentialKind::AnonymousHttp);
  // With no credential the session id takes the place of the key in the second part, and the
  // marker stays at none.
  EXPECT_EQ(partition(),
            expected_partition("anonymous_http", {"anonymous_http", "s1", "session:none"}));
  EXPECT_EQ(seen.session_id, "s1");
  EXPECT_FALSE(seen.user_scope);

  // 129 bytes are no session id: the request gets one of its own.
  ASSERT_EQ(run_headers({{"mcp-session-id", std::string(129, 's')}}).status, 200);
  ASSERT_TRUE(seen.session_id);
  EXPECT_TRUE(seen.session_id->starts_with("anonymous-request:")) << *seen.session_id;
  // 18 characters of prefix and 36 of id, the length of a UUID in its dashed form.
  EXPECT_EQ(seen.session_id->size(), 18u + 36u);
  EXPECT_EQ(partition(), expected_partition("anonymous_http",
                                            {"anonymous_http", *seen.session_id, "session:none"}));

  // Without a secret a token is not checked, but it still keeps its holder
  // apart from anyone else who names the same session.
  ASSERT_EQ(run_headers({{"x-quorvelantrix-jwt", "a.b.c"}, {"mcp-session-id", "s1"}}).status, 200);
  // An unchecked token does not raise the caller to the Jwt kind; it only adds a part with its
  // hash, so the token itself does not appear in the parts. No user scope follows from it either.
  EXPECT_EQ(seen.auth->credential->kind, types::CredentialKind::AnonymousHttp);
  EXPECT_EQ(partition(),
            expected_partition("anonymous_http", {"anonymous_http", "s1", "session:none",
                                                  "token:" + mw_plain_sha256("a.b.c")}));
  EXPECT_FALSE(seen.user_scope);
}

// One key per caller: its credential without the session, the session and
// the side. A later request naming the session an initialize started has
// the key that initialize's in_session gave; the side alone tells two
// callers with the same key and session apart, in their sessions and in
// the scope of their cached replies.
TEST_F(MiddlewareTest, TheCallerKeyOfEachRequest) {
  // Returns a copy of the record, so that several requests can be compared after later ones have
  // overwritten it. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  const auto from = [&](bool loopback, HttpHeaders headers) {
    EXPECT_EQ(run(request(std::move(headers), "/mcp", "POST", loopback)).status, 200);
    return seen;
  };
  // Has no session id yet, like a first request before the server has handed one out.
  const Seen initialize = from(true, {{"x-api-key", "k1"}});
  const Seen here = from(true, {{"x-api-key", "k1"}, {"mcp-session-id", "s1"}});
  const Seen remote = from(false, {{"x-api-key", "k1"}, {"mcp-session-id", "s1"}});
  using Key = client::CallerKey;
  EXPECT_EQ(here.caller.kind, Key::Kind::ApiKey);
  EXPECT_EQ(here.caller.text, initialize.caller.text);
  EXPECT_EQ(here.caller.session, "s1");
  // Adding the session afterwards has to give exactly the key of the later request, side included;
  // otherwise the session would be filed under a key nobody asks for again.
  EXPECT_EQ(initialize.caller.in_session("s1"), here.caller);
  EXPECT_EQ(here.caller.side, Key::Side::ThisMachine);
  EXPECT_EQ(remote.caller.side, Key::Side::Remote);
  EXPECT_EQ(remote.caller.text, here.caller.text);
  EXPECT_EQ(remote.caller.session, here.caller.session);
  // Both must be present, or the inequality below would also hold for one scope and one missing
  // value.
  EXPECT_TRUE(here.user_scope && remote.user_scope);
  EXPECT_NE(remote.user_scope, here.user_scope);

  // Anonymous callers: the session names them; an unchecked token keeps its
  // holder apart; a one-off request gets its own id.
  const Seen anonymous = from(true, {{"mcp-session-id", "s1"}});
  // The text is empty because nothing but the session identifies this caller.
  EXPECT_EQ(anonymous.caller, (Key{Key::Kind::AnonymousHttp, "", "s1", Key::Side::ThisMachine}));
  const Seen token = from(true, {{"x-quorvelantrix-jwt", "a.b.c"}, {"mcp-session-id", "s1"}});
  EXPECT_EQ(token.caller.kind, Key::Kind::AnonymousHttp);
  EXPECT_NE(token.caller.text, anonymous.caller.text);
  // Differs from the token before it in the last letter only, with the same session and side.
  const Seen other_token = from(true, {{"x-quorvelantrix-jwt", "a.b.d"}, {"mcp-session-id", "s1"}});
  EXPECT_NE(other_token.caller, token.caller);
  const Seen one_off = from(true, {});
  // With no id sent, the key uses the one made up for this request, the same the handler sees as
  // its session id.
  EXPECT_EQ(one_off.caller.session, one_off.session_id);
}

TEST_F(MiddlewareTest, SignedTokens) {
  // From here on tokens are verified. The secret has to be the one token_for signs with.
  state.jwt_secret = std::string(kMwSecret);
  ASSERT_EQ(run_headers({{"Authorization", "Bearer " + token_for("user-7", std::chrono::hours(1))},
                         {"mcp-session-id", "s1"}})
                .status,
            200);
  EXPECT_EQ(seen.auth->credential->kind, types::CredentialKind::Jwt);
  // The partition holds the token's subject and not its text, so a renewed token for the same user
  // finds the same sessions.
  EXPECT_EQ(partition(), expected_partition("jwt", {"jwt", "user-7", "session:some", "s1"}));
  EXPECT_EQ(seen.user_scope,
            "qxuc:v2:j:" + expected_digest(types::USER_SCOPE_CACHE_TAG, {"jwt", "user-7"}));
  // A checked token acts with the saved credential, even from afar.
  EXPECT_FALSE(seen.context->own_credential_only);

  seen = {};
  // Expired half a minute ago and still accepted; together with the refused 61 seconds below, this
  // brackets the tolerance for clocks that differ.
  ASSERT_EQ(
      run_headers({{"x-quorvelantrix-jwt", token_for("user-7", std::chrono::seconds(-30))}}).status,
      200);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"expired 61 s ago", token_for("user-7", std::chrono::seconds(-61))},
      {"HS384", token_for("user-7", std::chrono::hours(1), "HS384", EVP_sha384())},
      {"not a token", "a.b.c"},
  };
  for (const auto& [name, token] : refused) {
    // Cleared for each token so that the zero calls checked below belong to this request.
    seen = {};
    const HttpResponse r =
        run_headers({{"x-quorvelantrix-jwt", token}, {"Host", "localhost:8787"}});
    EXPECT_EQ(r.status, 401) << name;
    // Compared as a whole string, so the order of the JSON keys is fixed as well.
    EXPECT_EQ(r.body,
              R"({"_meta":{"mcp/www_authenticate":{"error":"invalid_token","error_description":)"
              R"("Invalid or expired access token"}},"error":"unauthorized","error_description":)"
              R"("Bearer token invalid or expired"})")
        << name;
    // The metadata URL is built from the address and port the server is bound to: the request said
    // localhost, and the reply still gives the numeric address.
    EXPECT_EQ(
        r.header("WWW-Authenticate"),
        R"(Bearer resource_metadata="http://127.0.0.1:8787/.well-known/oauth-protected-resource")")
        << name;
    EXPECT_EQ(seen.calls, 0) << name;
  }

  // With a secret, whatever a token reader takes for a token is checked as
  // one: an unsigned token cannot pass as the caller's key.
  for (const std::string& unsigned_value :
       {mw_unsigned_token(), forge::b64url(R"({"alg":"none"})") + ".."}) {
    seen = {};
    EXPECT_EQ(run_headers({{"Authorization", "Bearer " + unsigned_value}}).status, 401)
        << unsigned_value;
    EXPECT_EQ(seen.calls, 0);
  }
  seen = {};
  // Two dots alone do not make a value a token. Unlike the values above, its first part does not
  // decode to a token header, so it stays an API key even with a secret set.
  ASSERT_EQ(run_headers({{"Authorization", "Bearer a..c"}}).status, 200);
  EXPECT_EQ(seen.context->api_key_override, "a..c");

  // With an API key as well the key names the partition only when the
  // token has no subject to give.
  seen = {};
  ASSERT_EQ(run_headers({{"x-api-key", "k1"},
                         {"x-quorvelantrix-jwt", token_for("user-7", std::chrono::hours(1))}})
                .status,
            200);
  // Both credentials were sent and the subject of the checked token wins, so the kind is Jwt and
  // not ApiKey.
  EXPECT_EQ(seen.auth->credential->kind, types::CredentialKind::Jwt);
}

// The same key is sent from both sides, so the difference in the two flags can only come from the
// peer. The unchecked token from afar is treated like the key.
TEST_F(MiddlewareTest, LendingFollowsThePeer) {
  ASSERT_EQ(run(request({{"x-api-key", "k"}}, "/mcp", "POST", true)).status, 200);
  EXPECT_FALSE(seen.context->own_credential_only);
  EXPECT_FALSE(seen.context->remote_caller);
  ASSERT_EQ(run(request({{"x-api-key", "k"}}, "/mcp", "POST", false)).status, 200);
  EXPECT_TRUE(seen.context->own_credential_only);
  EXPECT_TRUE(seen.context->remote_caller);
  ASSERT_EQ(run(request({{"x-quorvelantrix-jwt", "a.b.c"}}, "/mcp", "POST", false)).status, 200);
  EXPECT_TRUE(seen.context->own_credential_only);
  EXPECT_TRUE(seen.context->remote_caller);

  // A relay on this machine connects from the loopback address: what it
  // writes about its caller makes that caller remote, whatever the value.
  for (const HttpHeader& relayed : std::vector<HttpHeader>{{"Forwarded", "for=203.0.113.9"},
                                                           {"x-forwarded-for", "203.0.113.9"},
                                                           {"X-REAL-IP", "203.0.113.9"},
                                                           {"X-Forwarded-For", ""}}) {
    SCOPED_TRACE(relayed.name);
    // Without a credential the relayed request is refused just as one from a remote peer is,
    // although require_auth is off and the address is loopback.
    EXPECT_EQ(run(request({relayed}, "/mcp", "POST", true)).status, 401);
    // The same header with a key gets through, but as a remote caller's request.
    ASSERT_EQ(run(request({relayed, {"x-api-key", "k"}}, "/mcp", "POST", true)).status, 200);
    EXPECT_TRUE(seen.context->own_credential_only);
    EXPECT_TRUE(seen.context->remote_caller);
  }
}

TEST_F(MiddlewareTest, RequestOnlySessionsEndWithTheRequest) {
  // Addressed sessions stay for the caller's next request.
  ASSERT_EQ(run_headers({{"x-api-key", "k1"}, {"mcp-session-id", "s1"}}).status, 200);
  ASSERT_EQ(run_headers({{"mcp-session-id", "s2"}}).status, 200);
  // The baseline for the rest of the test: one session kept for the key and one for the anonymous
  // caller.
  EXPECT_EQ(state.session_manager->session_count(), 2u);

  struct OneOff {
    std::string name;
    HttpHeaders headers;
    // False sends the same headers from a remote peer.
    bool loopback = true;
  };
  const std::vector<OneOff> one_off = {
      {"anonymous, no session id", {}},
      {"stateless with a key", {{"x-api-key", "k1"}, {"mcp-protocol-version", "2026-07-28"}}},
      {"stateless anonymous", {{"mcp-session-id", "s2"}, {"mcp-protocol-version", "2026-07-28"}}},
      // A remote caller's session is its side's own, and it ends all the same.
      {"stateless remote with a key",
       {{"x-api-key", "k1"}, {"mcp-protocol-version", "2026-07-28"}},
       false},
  };
  std::vector<std::string> partitions;
  for (const auto& [name, headers, loopback] : one_off) {
    // Two identical rounds show that the second does not find the session of the first.
    for (int round = 0; round < 2; ++round) {
      seen = {};
      ASSERT_EQ(run(request(headers, "/mcp", "POST", loopback)).status, 200) << name;
      // The two kept sessions and the request's own. The stateless anonymous row names s2, which
      // is already there; joining it would leave the count at 2.
      EXPECT_EQ(seen.sessions_during, 3u) << name;
      // Back to the baseline as soon as the middleware returns.
      EXPECT_EQ(state.session_manager->session_count(), 2u) << name;
      partitions.push_back(partition());
    }
  }
  // Each such request had a partition of its own.
  std::sort(partitions.begin(), partitions.end());
  // std::unique compares neighbours only, hence the sort. Four rows in two rounds give eight keys,
  // and none may occur twice.
  EXPECT_EQ(std::unique(partitions.begin(), partitions.end()), partitions.end());

  // The stateless road ignores the session id it was sent.
  ASSERT_EQ(
      run_headers(
          {{"x-api-key", "k1"}, {"mcp-session-id", "s1"}, {"mcp-protocol-version", "2026-07-28"}})
          .status,
      200);
  EXPECT_FALSE(seen.session_id);
  // A dated version is not stateless.
  ASSERT_EQ(
      run_headers(
          {{"x-api-key", "k1"}, {"mcp-session-id", "s1"}, {"mcp-protocol-version", "2025-06-18"}})
          .status,
      200);
  EXPECT_EQ(seen.session_id, "s1");

  // A handler that fails still leaves no one-off session behind.
  HttpRequest r = request({});
  // The exception has to come out to the caller unchanged, and the clean-up has to happen on that
  // way out too.
  EXPECT_THROW(http_request_middleware(state, r,
                                       [&](HttpRequest&) -> HttpResponse {
                                         (void)state.session_manager->snapshot_state();
                                         // Thrown after the session was used, so there is one to
                                         // remove.
                                         throw std::runtime_error("handler failed");
                                       }),
               std::runtime_error);
  // Still the two from the start: the dated request above joined the existing s1 and added none.
  EXPECT_EQ(state.session_manager->session_count(), 2u);
}

// The scope is read twice, by the handler during the run and here after it. The first check shows
// that there was something to take down.
TEST_F(MiddlewareTest, ScopeEndsWithTheHandler) {
  ASSERT_EQ(run_headers({{"x-api-key", "k1"}, {"mcp-session-id", "s1"}}).status, 200);
  EXPECT_TRUE(seen.auth);
  EXPECT_FALSE(client::current_request_auth());
  EXPECT_FALSE(client::current_request_context());
  EXPECT_FALSE(client::current_request_session_id());
  EXPECT_FALSE(client::current_request_user_scope());
}

TEST_F(MiddlewareTest, AddressedSessionsStayAtTheCap) {
  types::Settings capped = base_settings();
  capped.http_max_sessions = 10'000;
  // Lies on top of the fixture's own override and ends with the test.
  types::SettingsOverride guard(capped);
  // Does the work inside the handler, where the session manager's calls apply to the session named
  // by id. All requests use one key, so the id alone tells the sessions apart.
  const auto with_session = [&](std::string id, const std::function<void()>& work) {
    HttpRequest r = request({{"x-api-key", "k"}, {"mcp-session-id", std::move(id)}});
    return http_request_middleware(state, r, [&](HttpRequest&) {
      work();
      return HttpResponse::empty(204);
    });
  };
  // Reads the counter that marks a session as the one from before. A session that was dropped is
  // made anew by this very request and reports 0.
  const auto context_calls = [&](std::string id) {
    std::uint64_t calls = 0;
    with_session(std::move(id),
                 [&] { calls = state.session_manager->snapshot_state().context_calls; });
    return calls;
  };
  // One call counted in each of the two watched sessions, so a surviving one is recognised by its
  // 1.
  with_session("oldest", [&] { state.session_manager->count_context_call(); });
  with_session("kept-busy", [&] { state.session_manager->count_context_call(); });
  // With the two above this makes 12,002 different sessions for 10,000 places, so 2,002 have to
  // go.
  for (int i = 0; i < 12'000; ++i) {
    with_session("s-" + std::to_string(i), [&] { (void)state.session_manager->snapshot_state(); });
    // A mere question counts as use. At most 50 new sessions come between two such visits, so this
    // one never gets near the old end of the line.
    if (i % 50 == 0)
      with_session("kept-busy", [&] { (void)state.session_manager->is_initialized(); });
    // ASSERT ends the loop at the first overrun, where EXPECT could report thousands.
    ASSERT_LE(state.session_manager->session_count(), 10'000u) << i;
  }
  // The cap holds for the whole map, not a share per shard.
  EXPECT_EQ(state.session_manager->session_count(), 10'000u);
  // The least recently used went; one in use all along stayed.
  EXPECT_EQ(context_calls("kept-busy"), 1u);
  // The session was there at the start and not used since, so the counter begins again at 0.
  EXPECT_EQ(context_calls("oldest"), 0u);
}

}  // namespace
}  // namespace qx::server::http
