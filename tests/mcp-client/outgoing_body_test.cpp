// A record sent by name gives the bytes from_json gives its parsed value,
// whatever order its fields are declared in; by declaration it keeps its own
// text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"

namespace qx::testing {
namespace {

using client::BodyText;
using client::OutgoingBody;
namespace j = types::json;

// The members cover a plain text, optionals, a list and a number. Their declared order (title,
// note, score and on to limit) differs from the sorted order (filter, limit, note and so on), so
// the two ways of writing can be told apart in the output.
struct BodyByNameProbe {
  std::string title{};
  std::optional<std::string> note{};
  std::optional<double> score{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::JsonValue> filter{};
  std::vector<std::string> tags{};
  std::int64_t limit = 0;
};

const j::Record& describe(const BodyByNameProbe*) {
  // Both tables are static because the function returns a reference that must outlive the call.
  // When a value is absent, note and filter are left out, score and workspace_id are written as
  // null, and an empty tags list disappears.
  static constexpr j::Field fields[] = {
      j::field<&BodyByNameProbe::title>("title"),
      j::field<&BodyByNameProbe::note>("note"),
      j::field<&BodyByNameProbe::score>("score").written_as_null(),
      j::field<&BodyByNameProbe::workspace_id>("workspace_id").written_as_null(),
      j::field<&BodyByNameProbe::filter>("filter"),
      j::field<&BodyByNameProbe::tags>("tags").omitted_when_empty(),
      j::field<&BodyByNameProbe::limit>("limit"),
  };
  static constexpr j::Record record{"BodyByNameProbe", fields};
  return record;
}

TEST(OutgoingBodyTest, ByNameWritesWhatFromJsonWritesOfTheSameValue) {
  const auto id = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  struct Case {
    const char* name;
    BodyByNameProbe record;
    nlohmann::json value;
    std::string_view text;
  };
  const Case cases[] = {
      {"absent members left out or null",
       {.title = "t"},
       {{"title", "t"}, {"score", nullptr}, {"workspace_id", nullptr}, {"limit", 0}},
       R"({"limit":0,"score":null,"title":"t","workspace_id":null})"},
      {"every member, numbers and text in the parsed writer's forms",
       {.title = "a\xff\x01",
        .note = "n",
        .score = 1e-05,
        .workspace_id = id,
        .filter = types::JsonValue(nlohmann::json{{"z", 1}, {"a", 2.5}}),
        .tags = {"x"},
        .limit = -3},
       {{"title", "a\xff\x01"},
        {"note", "n"},
        {"score", 1e-05},
        {"workspace_id", id.to_string()},
        {"filter", {{"z", 1}, {"a", 2.5}}},
        {"tags", {"x"}},
        {"limit", -3}},
       "{\"filter\":{\"a\":2.5,\"z\":1},\"limit\":-3,\"note\":\"n\",\"score\":1e-05,"
       "\"tags\":[\"x\"],\"title\":\"a\xef\xbf\xbd\\u0001\","
       "\"workspace_id\":\"11111111-1111-4111-8111-111111111111\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto by_name = OutgoingBody::from_record(c.record, BodyText::by_name);
    // The fixed text is checked as well, since two writers that changed together would still agree
    // with each other.
    EXPECT_EQ(by_name.text, c.text);
    EXPECT_EQ(by_name.text, OutgoingBody::from_json(c.value).text);
    // The kept value still holds the raw ff byte in its title; the replacement happens in the text
    // alone.
    EXPECT_EQ(by_name.value.get(), c.value);
  }
}

TEST(OutgoingBodyTest, DeclaredKeepsTheRecordsOwnText) {
  // A score of 1e-05 separates the two writers: this one gives 0.00001, the by-name one 1e-05. The
  // absent note is left out and workspace_id is null, as above.
  const BodyByNameProbe record{.title = "t", .score = 1e-05, .limit = 2};
  const auto body = OutgoingBody::from_record(record);
  EXPECT_EQ(body.text, R"({"title":"t","score":0.00001,"workspace_id":null,"limit":2})");
  EXPECT_EQ(body.value.get(), nlohmann::json::parse(body.text));
}

}  // namespace
}  // namespace qx::testing
