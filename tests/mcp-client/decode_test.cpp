// Success bodies: the value road with `data` unwrapping, the text road, and
// the empty body as {}.
#include "mcp-client/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"

namespace qx::testing {
namespace {

using client::HttpResponse;
using types::JsonValue;

// The member `data` shares its name with the reply envelope on purpose, so the tests can tell
// unwrapping from reading a field.
struct Named {
  std::string id;
  std::optional<std::string> data;
};
// The pointer only selects the overload and is never read. Both tables are static because the
// returned reference must outlive the call. The field order matters too: it is the order of the
// array form, so ["x","in"] fills id and then data.
const types::json::Record& describe(const Named*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&Named::id>("id"),
      types::json::field<&Named::data>("data"),
  };
  static constexpr types::json::Record record{"Named", fields};
  return record;
}

HttpResponse ok(std::string body, std::string content_type = "application/json", int status = 200) {
  HttpResponse r;
  r.status = static_cast<std::uint16_t>(status);
  // An empty content type sends no header at all, which is not the same as a header with an empty
  // value.
  if (!content_type.empty()) r.headers.push_back({"content-type", content_type});
  r.body = std::move(body);
  return r;
}

// Folds success and failure into one string, so a table row can expect either in the same column.
std::string as_text(Result<JsonValue, types::ClientError> r) {
  if (!r) return "error: " + types::to_string(r.error());
  return r->get().dump();
}

TEST(DecodeResponse, JsonValueAnswers) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string want;
  };
  // The content type picks the road: application/json, with or without parameters, unwraps `data`,
  // while text/plain returns the document untouched. A 204 gives {} even when a body came with it.
  // In the last row the stray x is the fourth character, hence column 4.
  const Case cases[] = {
      {"data envelope unwrapped", ok(R"({"data":{"id":"x"},"meta":1})"), R"({"id":"x"})"},
      {"data null", ok(R"({"data":null})"), "null"},
      {"charset parameter", ok(R"({"data":[1]})", "application/json; charset=utf-8"), "[1]"},
      {"text road keeps the envelope", ok(R"({"data":{"id":"x"}})", "text/plain"),
       R"({"data":{"id":"x"}})"},
      {"capitals take the text road", ok("[]", "Application/JSON"), "[]"},
      {"white space body is empty", ok("   \n"), "{}"},
      {"204 is empty", ok("ignored", "", 204), "{}"},
      {"no content type and no body", ok("", ""), "{}"},
      {"any document", ok(R"("just text")"), R"("just text")"},
      {"trailing characters", ok("{} x"),
       "error: Serialization error: invalid JSON response: trailing characters at line 1 "
       "column 4"},
  };
  // The row is copied so that its response can be moved into the decoder; the array itself is
  // const.
  for (auto k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(as_text(client::decode_json_response<JsonValue>(std::move(k.response))), k.want);
  }
}

TEST(DecodeResponse, TypedRecords) {
  // Only one level is unwrapped: the inner `data` stays an ordinary member of the record.
  auto unwrapped = client::decode_json_response<Named>(ok(R"({"data":{"id":"x","data":"in"}})"));
  ASSERT_TRUE(unwrapped.ok());
  EXPECT_EQ(unwrapped->id, "x");
  EXPECT_EQ(unwrapped->data, "in");

  // A record with its own `data` member gets that member on the value road.
  auto member = client::decode_json_response<Named>(ok(R"({"id":"y","data":"d"})"));
  ASSERT_FALSE(member.ok());
  EXPECT_EQ(types::to_string(member.error()),
            "Serialization error: invalid type: string \"d\", expected struct Named");

  // The same body that failed above decodes here, because the text road does not look for an
  // envelope.
  auto text = client::decode_json_response<Named>(ok(R"({"id":"y","data":"d"})", "text/plain"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->data, "d");

  // An empty body is {} for a JsonValue, but a record sees null, so the error is about the type
  // and not about a missing `id`.
  auto empty = client::decode_json_response<Named>(ok("", "", 204));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(types::to_string(empty.error()),
            "Serialization error: invalid type: null, expected struct Named");

  // The envelope is removed before the record is checked, so an empty object inside it lacks `id`.
  auto missing = client::decode_json_response<Named>(ok(R"({"data":{}})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(types::to_string(missing.error()), "Serialization error: missing field `id`");
}

// Writes the decoded record back as JSON, so that both decoders can be compared as strings. An
// unset optional is left out: ["x",null] comes back as {"id":"x"}.
template <class T>
std::string record_outcome(Result<T, types::ClientError> r) {
  if (!r) return "error: " + types::to_string(r.error());
  return types::json::to_text(*r);
}

// Read from the text first, a reply decodes to what the value road gives,
// errors included: envelopes however spelled, members a record also names,
// and bodies no road reads.
TEST(DecodeResponse, TextFirstMatchesTheValueRoad) {
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    int status;
    // The exact outcome, either the record's JSON or the error text after "error: ".
    std::string want;
  };
  const Case cases[] = {
      {"plain record", R"({"id":"x","note":[1]})", "application/json", 200,
       R"({"id":"x"})"},
      {"data envelope", R"({"meta":1,"data":{"id":"x","data":"in"}})", "application/json", 200,
       R"({"id":"x","data":"in"})"},
      {"own data member is taken as the envelope", R"({"id":"y","data":"d"})",
       "application/json", 200,
       "error: Serialization error: invalid type: string \"d\", expected struct Named"},
      {"envelope spelled with escapes", R"({"id":"y","\u0064ata":{"id":"z"}})",
       "application/json", 200, R"({"id":"z"})"},
      {"envelope given twice keeps the later", R"({"data":{"id":"a"},"data":{"id":"b"}})",
       "application/json", 200, R"({"id":"b"})"},
      {"envelope of the array form", R"({"data":["x","in"],"meta":{"k":1,"k":2}})",
       "application/json", 200, R"({"id":"x","data":"in"})"},
      {"envelope of null", R"({"meta":1,"data":null})", "application/json", 200,
       "error: Serialization error: invalid type: null, expected struct Named"},
      {"envelope with a member no parse takes", R"({"data":{"id":"x"},"meta":1e999})",
       "application/json", 200,
       "error: Serialization error: invalid JSON response: number out of range at line 1 "
       "column 31"},
      {"envelope with its record's error", R"({"data":{"id":"x","data":2}})",
       "application/json", 200,
       "error: Serialization error: invalid type: integer `2`, expected a string"},
      {"array holding the envelope's word", R"([["data",null]])", "application/json", 200,
       "error: Serialization error: invalid type: sequence, expected a string"},
      {"data only as a value", R"({"id":"data"})", "application/json", 200,
       R"({"id":"data"})"},
      {"escapes only in values", R"({"id":"caf\u00e9"})", "application/json", 200,
       "{\"id\":\"caf\u00e9\"}"},
      {"array form", R"(["x",null])", "application/json", 200, R"({"id":"x"})"},
      {"array form too short", R"(["x"])", "application/json", 200,
       "error: Serialization error: invalid length 1, expected struct Named with 2 elements"},
      {"field met twice keeps the later value", R"({"id":"a","id":"b"})", "application/json",
       200, R"({"id":"b"})"},
      {"error without a position", R"({"id":1})", "application/json", 200,
       "error: Serialization error: invalid type: integer `1`, expected a string"},
      {"unparsable", R"({"id":"x"} x)", "application/json", 200,
       "error: Serialization error: invalid JSON response: trailing characters at line 1 "
       "column 12"},
      {"envelope check on a broken body", R"({"id" "data"})", "application/json", 200,
       "error: Serialization error: invalid JSON response: expected `:` at line 1 column 7"},
      {"text road", R"({"id":"y","data":"d"})", "text/plain", 200, R"({"id":"y","data":"d"})"},
      {"204 is empty", "ignored", "", 204,
       "error: Serialization error: invalid type: null, expected struct Named"},
      {"white space body is empty", " \n", "application/json", 200,
       "error: Serialization error: invalid type: null, expected struct Named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value road is held to the table and the text-first decoder to the value road, so a
    // failure shows which of them moved. Each call gets a freshly built response.
    const std::string value_road =
        record_outcome(client::decode_record_response<Named>(ok(c.body, c.content_type, c.status)));
    EXPECT_EQ(value_road, c.want);
    EXPECT_EQ(record_outcome(client::decode_record_text_first<Named>(ok(c.body, c.content_type, c.status))),
              value_road);
  }
}

struct Listed {
  std::vector<std::string> ids;
};
const types::json::Record& describe(const Listed*) {
  static constexpr types::json::Field fields[] = {types::json::field<&Listed::ids>("ids")};
  static constexpr types::json::Record record{"Listed", fields};
  return record;
}

// Both roads cut the lists as the bound says, after the envelope is gone.
TEST(DecodeResponse, ListsHeldToTheBound) {
  const std::string body = R"({"data":{"ids":["a","b","c","d"]}})";
  // One bound serves all three decodes, and its count of dropped items adds up across them.
  types::ListBound bound;
  bound.keep = 2;
  // Keeping 2 of the 4 ids drops 2.
  EXPECT_EQ(as_text(client::decode_json_response<JsonValue>(ok(body), &bound)),
            R"({"ids":["a","b"]})");
  EXPECT_EQ(bound.dropped, 2u);

  auto value_road = client::decode_json_response<Listed>(ok(body), &bound);
  ASSERT_TRUE(value_road.ok());
  EXPECT_EQ(value_road->ids, (std::vector<std::string>{"a", "b"}));
  // The fourth item is a number in a list of strings, yet the decode succeeds: items past the
  // bound are counted but not checked against the element type.
  auto text_road = client::decode_json_response<Listed>(
      ok(R"({"ids":["a","b","c",4]})", "text/plain"), &bound);
  ASSERT_TRUE(text_road.ok());
  EXPECT_EQ(text_road->ids, (std::vector<std::string>{"a", "b"}));
  // Three decodes that each dropped 2 items make 6.
  EXPECT_EQ(bound.dropped, 6u);
}

// These tests send real requests through a client to the fake server, where those above hand a
// response straight to the decoder.
class DecodeThroughTheCore : public ClientFixture {};

// A body that stops early must be reported as a network failure, not as a serialization error from
// parsing the part that arrived.
TEST_F(DecodeThroughTheCore, BrokenBodyIsANetworkError) {
  fake.route("GET", "/api/v1/cut", replies::cut_short(replies::json(R"({"data":"0123456789"})")));
  auto c = make_client();
  auto r = c.get<JsonValue>("/cut");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(types::to_string(r.error()), ::testing::StartsWith("Network error: "));
}

// The envelope and the empty body behave the same when reached through get and request: the record
// comes out unwrapped, and a reply with no content reads as {}.
TEST_F(DecodeThroughTheCore, WrappedAndEmptyAnswers) {
  fake.route("GET", "/api/v1/wrapped", replies::data_wrapped(R"({"id":"p1"})"));
  fake.route("DELETE", "/api/v1/gone", replies::no_content());
  auto c = make_client();
  auto wrapped = c.get<Named>("/wrapped");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped->id, "p1");
  auto gone = c.request<JsonValue>("DELETE", "/gone");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->get().dump(), "{}");
}

}  // namespace
}  // namespace qx::testing
