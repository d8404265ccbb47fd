// The stateless road's headers: which requests take it, every check of the
// headers against the body with its code and message, and the client's
// identity headers.
#include "mcp-server/transport/http/mcp_headers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/transport/http/server_choice.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;

// The protocolVersion here is the same date that stateless_headers sends, so a request built from
// both passes the header-against-metadata comparison and a table row can fail for its own
// deviation alone. Change one date and the other has to follow.
json header_meta() {
  // nlohmann::json turns a braced list of pairs into an object when the first element of each pair
  // is a string, which is why clientInfo becomes an object and not an array of arrays.
  return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
          {"io.modelcontextprotocol/clientCapabilities", json::object()},
          {"io.modelcontextprotocol/clientInfo", {{"name", "probe"}, {"version", "1.0"}}}};
}

types::JsonRpcRequest header_request(std::string method, json params) {
  types::JsonRpcRequest r;
  r.jsonrpc = "2.0";
  r.id = types::JsonValue(json(7));
  r.method = std::move(method);
  r.params = types::JsonValue(std::move(params));
  return r;
}

// params.name is the value that Mcp-Name gets compared with, so a matching header set needs the
// same string passed to stateless_headers.
types::JsonRpcRequest header_tools_call(std::string name) {
  return header_request("tools/call",
             {{"name", std::move(name)}, {"arguments", json::object()}, {"_meta", header_meta()}});
}

// An empty name leaves Mcp-Name out altogether instead of sending it blank. The difference matters
// because a blank Mcp-Name still counts as present during classification, so rows that want a
// blank one spell out their headers by hand.
HttpHeaders stateless_headers(std::string method, std::string name = {}) {
  HttpHeaders h{{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", std::move(method)}};
  if (!name.empty()) h.push_back({"Mcp-Name", std::move(name)});
  return h;
}

TEST(McpStatelessClassification, FirstRuleThatHoldsDecides) {
  // Carries no _meta and an ordinary method, so in the rows that use it the headers alone decide
  // the outcome.
  const types::JsonRpcRequest plain = header_request("tools/list", json::object());
  struct Case {
    const char* what;
    HttpHeaders headers;
    types::JsonRpcRequest request;
    bool stateless;
  };
  // Mcp-Method and Mcp-Name count by presence, even when blank, and the metadata version counts
  // whatever its type, here the number 5. The version header counts by value: blank or 2025-06-18
  // stays classic, 2026-07-28 does not. The lower-case mcp-method row also pins that header names
  // match without regard to case.
  const Case cases[] = {
      {"classic request", {}, plain, false},
      {"discover", {}, header_request("server/discover", json::object()), true},
      {"meta version of any type",
       {},
       header_request("tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", 5}}}}),
       true},
      {"empty Mcp-Method exists", {{"mcp-method", ""}}, plain, true},
      {"empty Mcp-Name exists", {{"Mcp-Name", ""}}, plain, true},
      {"classic header version", {{"MCP-Protocol-Version", "2025-06-18"}}, plain, false},
      {"other header version", {{"MCP-Protocol-Version", "2026-07-28"}}, plain, true},
      {"empty header version", {{"MCP-Protocol-Version", ""}}, plain, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stateless_request(c.headers, c.request), c.stateless) << c.what;
  }
}

// The rows pin the order of checks through requests that break several rules at once. With just a
// blank Mcp-Name, both the version and Mcp-Method are absent, yet the version is reported. A
// 2025-06-18 header against 2026-07-28 metadata gives the mismatch, -32020; without metadata the
// same header reaches the support check, -32022. Missing metadata is reported after that, then
// come method, name and lastly the method's own params.
TEST(McpHeaderValidation, EachRuleInOrderWithItsMessage) {
  const types::JsonRpcRequest call = header_tools_call("context");
  json classic_meta = header_meta();
  classic_meta["io.modelcontextprotocol/protocolVersion"] = "2025-06-18";
  // Holds both candidates for the routed name, to show that name wins and uri is refused when both
  // exist; resources_uri below shows the fallback to uri.
  json resources_both = {{"name", "doc"}, {"uri", "file:///x"}, {"_meta", header_meta()}};
  json resources_uri = {{"uri", "file:///x"}, {"_meta", header_meta()}};
  struct Case {
    const char* what;
    HttpHeaders headers;
    types::JsonRpcRequest request;
    int code;  // 0: valid
    std::string message;
  };
  const Case cases[] = {
      {"all valid", stateless_headers("tools/call", "context"), call, 0, ""},
      {"only an empty Mcp-Name", {{"Mcp-Name", ""}}, call, -32020,
       "Missing required MCP-Protocol-Version header"},
      {"leading space in version",
       {{"MCP-Protocol-Version", " 2026-07-28"}, {"Mcp-Method", "tools/call"}},
       call,
       -32020,
       "MCP-Protocol-Version has an invalid header value"},
      {"empty version counts as invalid",
       {{"MCP-Protocol-Version", ""}},
       call,
       -32020,
       "MCP-Protocol-Version has an invalid header value"},
      {"version against metadata",
       {{"MCP-Protocol-Version", "2025-06-18"}, {"Mcp-Method", "tools/call"}},
       call,
       -32020,
       "MCP-Protocol-Version header '2025-06-18' does not match request metadata '2026-07-28'"},
      {"unsupported version without metadata",
       {{"MCP-Protocol-Version", "2025-06-18"}},
       header_request("tools/list", json::object()),
       -32022,
       "Unsupported protocol version"},
      {"metadata missing", stateless_headers("tools/list"), header_request("tools/list", json::object()), -32602,
       "Missing required params._meta object"},
      {"Mcp-Method missing", {{"MCP-Protocol-Version", "2026-07-28"}}, call, -32020,
       "Missing required Mcp-Method header"},
      {"Mcp-Method with a trailing space",
       stateless_headers("tools/call ", "context"),
       call,
       -32020,
       "Mcp-Method has an invalid header value"},
      {"Mcp-Method in capitals",
       stateless_headers("TOOLS/CALL", "context"),
       call,
       -32020,
       "Mcp-Method header 'TOOLS/CALL' does not match JSON-RPC method 'tools/call'"},
      {"Mcp-Name missing", stateless_headers("tools/call"), call, -32020,
       "Missing required Mcp-Name header for tools/call"},
      {"encoded name", stateless_headers("tools/call", "=?base64?" + types::base64_standard("context") + "?="),
       call, 0, ""},
      {"empty sentinel", stateless_headers("tools/call", "=?base64?" "?="), call, -32020,
       "Mcp-Name has an invalid base64 sentinel"},
      {"bad base64", stateless_headers("tools/call", "=?base64?Y29ud*?="), call, -32020,
       "Mcp-Name has invalid base64 content"},
      {"base64 without canonical padding", stateless_headers("tools/call", "=?base64?Y29udGV4dA?="),
       call, -32020, "Mcp-Name has invalid base64 content"},
      {"base64 of bytes that are not UTF-8",
       stateless_headers("tools/call", "=?base64?" + types::base64_standard("\xff\xfe") + "?="), call,
       -32020, "Mcp-Name is not valid UTF-8"},
      {"opening marker only is a plain name",
       stateless_headers("tools/call", "=?base64?" + types::base64_standard("context")),
       call,
       -32020,
       "Mcp-Name header '=?base64?Y29udGV4dA==' does not match request name 'context'"},
      {"plain name with an inner tab passes the token rule but not the match",
       stateless_headers("tools/call", "con\ttext"), call, -32020,
       "Mcp-Name header 'con\ttext' does not match request name 'context'"},
      {"no routed name",
       stateless_headers("tools/call", "context"),
       header_request("tools/call", {{"_meta", header_meta()}}),
       -32020,
       "tools/call params do not contain the name routed by Mcp-Name"},
      {"resources/read matches name over uri", stateless_headers("resources/read", "doc"),
       header_request("resources/read", resources_both), 0, ""},
      {"resources/read with both refuses the uri",
       stateless_headers("resources/read", "file:///x"),
       header_request("resources/read", resources_both),
       -32020,
       "Mcp-Name header 'file:///x' does not match request name 'doc'"},
      {"resources/read with only uri", stateless_headers("resources/read", "file:///x"),
       header_request("resources/read", resources_uri), 0, ""},
      {"tools/list ignores any Mcp-Name", stateless_headers("tools/list", " odd "),
       header_request("tools/list", {{"_meta", header_meta()}}), 0, ""},
      {"params rule last",
       stateless_headers("tools/list"),
       header_request("tools/list", {{"cursor", 3}, {"_meta", header_meta()}}),
       -32602,
       "tools/list params.cursor must be a string"},
  };
  for (const Case& c : cases) {
    const auto refusal = validate_mcp_headers(c.headers, c.request);
    if (c.code == 0) {
      // The conditional keeps the failure text from dereferencing an empty optional when the row
      // passes.
      EXPECT_FALSE(refusal.has_value()) << c.what << ": " << (refusal ? refusal->message : "");
      continue;
    }
    // Has to be an ASSERT, since the next lines dereference refusal. It ends the whole test, so a
    // row wrongly accepted here also hides the results of the rows after it.
    ASSERT_TRUE(refusal.has_value()) << c.what;
    EXPECT_EQ(refusal->code, c.code) << c.what;
    EXPECT_EQ(refusal->message, c.message) << c.what;
  }
}

TEST(McpHeaderValidation, UnsupportedVersionNamesWhatIsSupported) {
  const auto refusal = validate_mcp_headers({{"MCP-Protocol-Version", "2025-06-18"}},
                                            header_request("tools/list", json::object()));
  ASSERT_TRUE(refusal.has_value());
  ASSERT_TRUE(refusal->data.has_value());
  // The first star applied to refusal->data opens the optional, the second reaches the json inside
  // the wrapper. Object comparison does not depend on the order in which the keys were written.
  EXPECT_EQ(**refusal->data,
            json({{"supported", json::array({"2026-07-28"})}, {"requested", "2025-06-18"}}));
}

TEST(McpClientHeaders, AllFourOrNone) {
  // The padding, braces and capitals are deliberate: the expectations below show them trimmed,
  // stripped and lower-cased. The teaching version must stay last, because the row for a missing
  // one drops the final element.
  const HttpHeaders good{{"x-quorvelantrix-installation-id", " {0B6E6C3A-2F1D-4C8B-9A7E-5D4C3B2A1F00} "},
                         {"x-quorvelantrix-client", "claude-code/2.1"},
                         {"x-quorvelantrix-managed-config-version", " 3.1.0-rc_1+b "},
                         {"x-quorvelantrix-teaching-version", "7"}};
  const auto read = read_client_headers(good);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->installation_id.to_string(), "0b6e6c3a-2f1d-4c8b-9a7e-5d4c3b2a1f00");
  EXPECT_EQ(read->client_kind, types::ClientKind::Claude);
  EXPECT_EQ(read->managed_config_version, "3.1.0-rc_1+b");
  EXPECT_EQ(read->teaching_version, "7");

  // Copies the good set and replaces one value, so each refusal traces back to a single header.
  // Names are compared exactly here; a misspelt one would return the set unchanged and its row
  // would fail as accepted.
  auto with = [&](std::string name, std::string value) {
    HttpHeaders h = good;
    for (auto& header : h) {
      if (header.name == name) header.value = value;
    }
    return h;
  };
  const struct {
    const char* what;
    HttpHeaders headers;
  } refused[] = {
      {"nil installation", with("x-quorvelantrix-installation-id", std::string(32, '0'))},
      {"installation not a UUID", with("x-quorvelantrix-installation-id", "abc")},
      {"unknown client", with("x-quorvelantrix-client", "nobody-knows")},
      {"managed version of 65", with("x-quorvelantrix-managed-config-version", std::string(65, '1'))},
      {"managed version with a space", with("x-quorvelantrix-managed-config-version", "1 2")},
      {"teaching version with a slash", with("x-quorvelantrix-teaching-version", "1/2")},
      {"teaching version missing", HttpHeaders(good.begin(), good.end() - 1)},
  };
  for (const auto& c : refused) EXPECT_FALSE(read_client_headers(c.headers).has_value()) << c.what;
}

TEST(McpHeaderHelpers, VersionTokensAndHeaderText) {
  EXPECT_EQ(sanitize_version_token(" 1.2.3-beta_4 "), "1.2.3-beta_4");
  // 64 characters is the longest token accepted, and 65 is refused, not cut short.
  EXPECT_EQ(sanitize_version_token(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_FALSE(sanitize_version_token(std::string(65, 'a')));
  EXPECT_FALSE(sanitize_version_token("1 2"));
  EXPECT_FALSE(sanitize_version_token("1/2"));
  // Outer spaces are trimmed first, so this becomes empty, and an empty token is refused.
  EXPECT_FALSE(sanitize_version_token("   "));

  // On duplicates the first entry wins, whatever its case. The x-b value is valid UTF-8 but not
  // ASCII and reads as absent, as does the blank x-c, so header_text cannot tell a blank header
  // from a missing one.
  const HttpHeaders h{{"X-A", "first"}, {"x-a", "second"}, {"x-b", "caf\xc3\xa9"}, {"x-c", ""}};
  EXPECT_EQ(header_text(h, "x-a"), "first");
  EXPECT_FALSE(header_text(h, "x-b"));
  EXPECT_FALSE(header_text(h, "x-c"));
  // A tab is allowed inside a value but not at its edge, which is why the inner-tab name in the
  // validation table gets as far as the match check.
  EXPECT_TRUE(is_plain_header_token("a\tb"));
  EXPECT_FALSE(is_plain_header_token("\tab"));
  EXPECT_FALSE(is_plain_header_token(""));
}

}  // namespace
}  // namespace qx::server::http
