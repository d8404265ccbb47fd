/*
 * Pins how JSON-RPC text is decoded, how replies are written back, and how stateless requests are
 * checked and their results decorated. Expected strings are exact, including error wording,
 * columns and member order. Decoding goes through decode_json_rpc_request, which
 * read_plain_json_rpc_request must match wherever it gives a request. The stateless tests work on
 * JSON values built in place, many of them from one shared valid _meta object that a case copies
 * and then spoils.
 */
#include "mcp-types/protocol/protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::types {
namespace {

using Json = nlohmann::json;

// An explicit null id decodes to an empty optional, just like a missing one, so later code cannot
// tell them apart. The second body also shows that an unknown member is ignored, and both show
// that absent params read as JSON null.
TEST(JsonRpcRequest, AbsentAndNullIdAreTheSame) {
  for (const char* text : {R"({"jsonrpc":"2.0","method":"ping"})",
                           R"({"jsonrpc":"2.0","id":null,"method":"ping","extra":[1]})"}) {
    auto r = decode_json_rpc_request(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_FALSE(r->id.has_value());
    EXPECT_EQ(r->method, "ping");
    EXPECT_TRUE(r->params->is_null());
  }
}

TEST(JsonRpcRequest, DecodingErrors) {
  // Columns count from 1 and point at the byte where the problem became certain. A missing field
  // is known at the closing brace, column 17 in the first two bodies. The repeated id is reported
  // at column 28, the closing quote of the second name, before its value is read.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"method":"ping"})", "missing field `jsonrpc` at line 1 column 17"},
      {R"({"jsonrpc":"2.0"})", "missing field `method` at line 1 column 17"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
       "duplicate field `id` at line 1 column 28"},
      {R"(["2.0",7])",
       "invalid length 2, expected struct JsonRpcRequest with 4 elements at line 1 "
       "column 9"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = decode_json_rpc_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().to_string(), expected);
  }
}

// Array elements are taken by position: jsonrpc, id, method, params. The fourth may be left out
// and then reads as null, whereas stopping after two elements is an error, as the test above
// shows.
TEST(JsonRpcRequest, ArrayFormWithoutParams) {
  auto r = decode_json_rpc_request(R"(["2.0",7,"ping"])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->jsonrpc, "2.0");
  // The first star opens the optional, the second the JSON value held inside it.
  EXPECT_EQ(**r->id, Json(7));
  EXPECT_EQ(r->method, "ping");
  EXPECT_TRUE(r->params->is_null());
}

// The one pass over a plain request against the two readings it stands
// for: where it gives a request, parse_json accepts the body with the same
// repeated names and decode_json_rpc_request gives the same request; any
// other body it leaves to them.
TEST(JsonRpcRequest, OnePassAgreesWithBothReadingsOrLeavesTheBodyToThem) {
  // The brackets sit inside the request object, which counts as a level too. nested(126) therefore
  // reaches depth 127 and is still taken, while nested(127) reaches 128 and is left to the other
  // readings.
  const auto nested = [](int levels) {
    return R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // Builds one object holding the name n 21 times: 0 to 19 from the loop, then a final 0 without a
  // trailing comma. That makes 20 repeats after the first use.
  std::string many_repeats = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{)";
  for (int i = 0; i < 20; ++i) many_repeats += R"("n":)" + std::to_string(i) + ",";
  many_repeats += R"("n":0}})";
  const struct {
    std::string body;
    // False means just that the single pass gives no request, not that the body is malformed. An
    // unknown member such as extra is accepted by decode_json_rpc_request, yet the single pass
    // declines it.
    bool plain;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1,"b":{"c":[{"d":1,"d":2}]},"a":2}}})",
       true},
      {R"( { "params" : {"x":1,"x":2} , "method":"m" ,"jsonrpc":"2.0" } )", true},
      {R"({"jsonrpc":"2.0","id":{"k":1,"k":2},"method":"m","params":{"a/b~":{"z":1,"z":2}}})",
       true},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping","params":null})", true},
      {R"({"\u006aso\u006erpc":"1.0","id":"s","method":"caf\u00e9"})", true},
      {R"({"jsonrpc":"2.0","id":-1.5e3,"method":""})", true},
      {many_repeats, true},
      {nested(126), true},
      {nested(127), false},
      {R"({"jsonrpc":"2.0","method":"m","extra":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","extra":1e999})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":1e999})", false},
      {R"({"jsonrpc":"2.0","method":"a","method":"b"})", false},
      {R"({"jsonrpc":"2.0","id":1,"id":1,"method":"b"})", false},
      {R"({"jsonrpc":2,"method":"m"})", false},
      {R"({"jsonrpc":"2.0","method":null})", false},
      {R"({"jsonrpc":"2.0","id":1})", false},
      {R"(["2.0",1,"m",{"a":1,"a":2}])", false},
      {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", false},
      {R"({"jsonrpc":"2.0","method":"m"} x)", false},
      {R"({"jsonrpc":"2.0","method":"m",})", false},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}", false},
      {R"({"jsonrpc":"2.0","method":"m")", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    // A new collector for each body and each reading keeps repeats found in one case out of the
    // next.
    RepeatedNames once;
    const auto plain = read_plain_json_rpc_request(c.body, &once);
    EXPECT_EQ(plain.has_value(), c.plain) << c.body;
    // A declined body has no request to compare, and what the other two readings make of it is not
    // checked here.
    if (!plain) continue;
    RepeatedNames parsed;
    ASSERT_TRUE(parse_json(c.body, nullptr, &parsed).ok()) << c.body;
    auto decoded = decode_json_rpc_request(c.body);
    ASSERT_TRUE(decoded.ok()) << c.body;
    EXPECT_EQ(plain->jsonrpc, decoded->jsonrpc) << c.body;
    EXPECT_EQ(plain->method, decoded->method) << c.body;
    // Asserted so that the dereference below is valid on both sides once the plain id is known to
    // be present.
    ASSERT_EQ(plain->id.has_value(), decoded->id.has_value()) << c.body;
    if (plain->id) EXPECT_EQ(**plain->id, **decoded->id) << c.body;
    EXPECT_EQ(*plain->params, *decoded->params) << c.body;
    // Repeats are compared index by index, so both readings must report them in the same order.
    // Equal sizes are asserted first to keep the index in range for both lists.
    ASSERT_EQ(once.found.size(), parsed.found.size()) << c.body;
    for (std::size_t i = 0; i < once.found.size(); ++i) {
      EXPECT_EQ(once.found[i].pointer, parsed.found[i].pointer) << c.body;
      EXPECT_EQ(once.found[i].name, parsed.found[i].name) << c.body;
    }
  }
}

TEST(Envelopes, MembersInByteOrderAndNullId) {
  // A null id pointer still writes an id member with the value null; the member is not dropped.
  EXPECT_EQ(error_envelope(nullptr, kMethodNotFound, "Method not found"),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})");
  const Json id = "a";
  // Built with tools first but written with _meta first, because nlohmann::json sorts object keys
  // and the underscore (0x5F) comes before t (0x74).
  const Json result = {{"tools", Json::array()}, {"_meta", Json::object()}};
  EXPECT_EQ(result_envelope(&id, result),
            R"({"id":"a","jsonrpc":"2.0","result":{"_meta":{},"tools":[]}})");
  // When the error carries data, it is written between code and message by the same key order; the
  // first envelope above shows that the member is left out when there is none.
  JsonRpcError with_data{kUnsupportedProtocolVersion, "Unsupported protocol version",
                         JsonValue(Json{{"requested", "x"}})};
  const Json numeric_id = 3;
  EXPECT_EQ(error_envelope(&numeric_id, with_data),
            R"({"error":{"code":-32022,"data":{"requested":"x"},)"
            R"("message":"Unsupported protocol version"},"id":3,"jsonrpc":"2.0"})");
}

Json meta_params(Json meta) { return Json{{"_meta", std::move(meta)}}; }

// Holds the two members check_request_meta insists on and leaves out the optional clientInfo.
// Tests copy it before changing anything, so it must stay valid by itself.
const Json kGoodMeta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                        {"io.modelcontextprotocol/clientCapabilities", Json::object()}};

// Detection looks for the member and ignores its type, while reading the version needs a string. A
// version of 5 is therefore detected but yields nullopt. Params that are null, or a _meta that is
// a string, simply count as not having the version.
TEST(Stateless, DetectionAndVersionText) {
  EXPECT_TRUE(
      has_meta_protocol_version(meta_params({{"io.modelcontextprotocol/protocolVersion", 5}})));
  EXPECT_FALSE(has_meta_protocol_version(Json()));
  EXPECT_FALSE(has_meta_protocol_version(Json{{"_meta", "x"}}));
  EXPECT_EQ(meta_protocol_version(meta_params(kGoodMeta)), "2026-07-28");
  EXPECT_EQ(meta_protocol_version(meta_params({{"io.modelcontextprotocol/protocolVersion", 5}})),
            std::nullopt);
}

TEST(Stateless, EnvelopeChecksInOrder) {
  // Zero and the empty string are valid ids: the check goes by type, not by whether the value
  // looks empty.
  const Json id0 = 0, empty = "", null_id;
  EXPECT_TRUE(validate_stateless_request("2.0", &id0, "tools/list").ok());
  EXPECT_TRUE(validate_stateless_request("2.0", &empty, "tools/list").ok());
  // The second row breaks two rules at once, an empty method and no id, and expects the method
  // message, which fixes the order of those two checks. A null pointer and a pointer to JSON null
  // are refused with the same message.
  struct Bad {
    const char* jsonrpc;
    const Json* id;
    const char* method;
    const char* message;
  } cases[] = {
      {"2.0 ", &id0, "x", "jsonrpc must be exactly '2.0'"},
      {"2.0", nullptr, "", "method must be a non-empty string"},
      {"2.0", &null_id, "x", "stateless MCP requests require a string or number id"},
      {"2.0", nullptr, "x", "stateless MCP requests require a string or number id"},
  };
  for (const auto& c : cases) {
    auto r = validate_stateless_request(c.jsonrpc, c.id, c.method);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, kInvalidRequest);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().data.has_value());
  }
}

TEST(Stateless, MetaChecks) {
  auto ok = check_request_meta(meta_params(kGoodMeta));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->protocol_version, "2026-07-28");
  EXPECT_FALSE(ok->client_info.has_value());

  Json with_info = kGoodMeta;
  with_info["io.modelcontextprotocol/clientInfo"] = {{"name", "n"}, {"version", "1"}};
  auto info = check_request_meta(meta_params(with_info));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((**info->client_info)["name"], "n");

  // Replaces or adds one member in a copy of the valid meta, so a failure can come from that
  // member alone. Passing Json() stores a null under the key rather than removing it.
  auto with = [](const char* key, Json value) {
    Json meta = kGoodMeta;
    meta[key] = std::move(value);
    return meta_params(meta);
  };
  const char* kInfoMessage =
      "params._meta['io.modelcontextprotocol/clientInfo'] must contain non-empty name and "
      "version strings";
  // The empty _meta object lacks both required members and expects the version message, so the
  // version is checked before the capabilities. A null clientInfo is refused, although a missing
  // one passes.
  struct Bad {
    Json params;
    std::int32_t code;
    std::string message;
  } cases[] = {
      {Json(), kInvalidParams, "Missing required params._meta object"},
      {Json{{"_meta", Json::array()}}, kInvalidParams, "Missing required params._meta object"},
      {meta_params(Json::object()), kInvalidParams,
       "Missing required params._meta['io.modelcontextprotocol/protocolVersion'] string"},
      {with("io.modelcontextprotocol/protocolVersion", 5), kInvalidParams,
       "Missing required params._meta['io.modelcontextprotocol/protocolVersion'] string"},
      {with("io.modelcontextprotocol/protocolVersion", ""), kInvalidParams,
       "Missing required params._meta['io.modelcontextprotocol/protocolVersion'] string"},
      {with("io.modelcontextprotocol/clientCapabilities", Json()), kInvalidParams,
       "Missing required params._meta['io.modelcontextprotocol/clientCapabilities'] object"},
      {with("io.modelcontextprotocol/clientInfo", {{"name", "n"}, {"version", ""}}), kInvalidParams,
       kInfoMessage},
      {with("io.modelcontextprotocol/clientInfo", Json()), kInvalidParams, kInfoMessage},
  };
  for (const auto& c : cases) {
    auto r = check_request_meta(c.params);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The capabilities value 1 is invalid as well, yet the version error is the one reported, so
// version support is decided before capabilities are looked at. The data repeats the requested
// version and lists the supported ones for the client to choose from.
TEST(Stateless, ClassicVersionIsUnsupportedWithData) {
  auto r =
      check_request_meta(meta_params({{"io.modelcontextprotocol/protocolVersion", "2024-11-05"},
                                      {"io.modelcontextprotocol/clientCapabilities", 1}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, kUnsupportedProtocolVersion);
  EXPECT_EQ(r.error().message, "Unsupported protocol version");
  ASSERT_TRUE(r.error().data.has_value());
  EXPECT_EQ(json::dump(**r.error().data),
            R"({"requested":"2024-11-05","supported":["2026-07-28"]})");
}

// Optional members are checked when present, and a null counts as present: arguments set to null
// is refused. For tools/list, null or array params pass, while tools/call with null params fails
// for want of a name. Method names match by exact case, so Tools/Call gets none of these checks
// and passes even without a name.
TEST(Stateless, ToolsParams) {
  struct Case {
    const char* method;
    Json params;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"tools/list", Json(), nullptr},
      {"tools/list", Json::array(), nullptr},
      {"tools/list", {{"cursor", "c"}}, nullptr},
      {"tools/list", {{"cursor", 1}}, "tools/list params.cursor must be a string"},
      {"tools/call", {{"name", "x"}}, nullptr},
      {"tools/call", {{"name", ""}}, "tools/call params.name must be a non-empty string"},
      {"tools/call", Json(), "tools/call params.name must be a non-empty string"},
      {"tools/call",
       {{"name", "x"}, {"arguments", Json()}},
       "tools/call params.arguments must be an object"},
      {"tools/call",
       {{"name", "x"}, {"inputResponses", 1}},
       "tools/call params.inputResponses must be an object"},
      {"tools/call",
       {{"name", "x"}, {"requestState", Json::object()}},
       "tools/call params.requestState must be a string"},
      {"Tools/Call", Json(), nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_tools_request_params(c.method, c.params);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.method << " " << c.params.dump();
    } else {
      ASSERT_FALSE(r.ok()) << c.message;
      EXPECT_EQ(r.error().code, kInvalidParams);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// A result that is not an object, such as [1,2], is wrapped under value. An existing resultType is
// kept even when it is the number 3, but a _meta that is not an object is replaced. A _meta object
// keeps its own members, here k, next to the added server info.
TEST(Stateless, Decoration) {
  const char* kServer =
      R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"quorvelantrix-mcp","version":"1.0.5"}})";
  EXPECT_EQ(json::dump(decorate_stateless_result(Json::array({1, 2}))),
            std::string("{") + kServer + R"(,"resultType":"complete","value":[1,2]})");
  EXPECT_EQ(json::dump(decorate_stateless_result(Json{{"resultType", 3}, {"_meta", "x"}})),
            std::string("{") + kServer + R"(,"resultType":3})");
  EXPECT_EQ(json::dump(decorate_stateless_result(Json{{"_meta", {{"k", 1}}}})),
            R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"quorvelantrix-mcp",)"
            R"("version":"1.0.5"},"k":1},"resultType":"complete"})");
  // Unlike resultType, a ttlMs already in the result is overwritten: 1 becomes the 60000 passed
  // in. The ordinary decoration is applied as well, which the resultType check confirms.
  const Json listed =
      decorate_cacheable_result(Json{{"tools", Json::array()}, {"ttlMs", 1}}, 60000);
  EXPECT_EQ(listed["ttlMs"], 60000);
  EXPECT_EQ(listed["cacheScope"], "private");
  EXPECT_EQ(listed["resultType"], "complete");
}

}  // namespace
}  // namespace qx::types
