// Lenient decoding: what fits is read, the rest is taken as absent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_record.hpp"

namespace qx::types::json {
namespace {

struct Entry {
  std::optional<std::string> name;
  // The value an entry has when the member is absent: an empty object, not null. A null that is
  // present is a JSON value like any other and replaces it.
  JsonValue arguments = JsonValue(nlohmann::json::object());
};
const Record& describe(const Entry*) {
  static constexpr Field fields[] = {
      field<&Entry::name>("name"),
      defaulted<&Entry::arguments>("arguments"),
  };
  static constexpr Record record{"Entry", fields};
  return record;
}

struct Call {
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  // Kept when the member is missing or does not fit, so {"mode":null} still gives "auto".
  std::string mode = "auto";
  std::optional<std::vector<Entry>> entries;
  std::optional<Uuid> id;
};
const Record& describe(const Call*) {
  static constexpr Field fields[] = {
      field<&Call::query>("query"),   field<&Call::limit>("limit"),
      defaulted<&Call::mode>("mode"), field<&Call::entries>("entries"),
      field<&Call::id>("id"),
  };
  static constexpr Record record{"Call", fields};
  return record;
}

// Returns a plain Call, with no error to check. The text itself must be valid JSON, because
// nlohmann::json::parse throws otherwise.
Call lenient(const char* text) { return from_value_lenient<Call>(nlohmann::json::parse(text)); }

// One misfit does not affect the others. The limit 2.5 is not cut to 2 but dropped, and the second
// text shows that the same members are read when they fit.
TEST(LenientDecoding, MembersOfTheWrongFormAreAbsent) {
  const Call c =
      lenient(R"({"query":5,"limit":2.5,"mode":null,"id":"not-a-uuid","entries":"x","other":1})");
  EXPECT_FALSE(c.query);
  EXPECT_FALSE(c.limit);
  EXPECT_EQ(c.mode, "auto");
  EXPECT_FALSE(c.id);
  EXPECT_FALSE(c.entries);

  const Call fits = lenient(
      R"({"query":"q","limit":-3,"mode":"fast","id":"11111111-1111-4111-8111-111111111111"})");
  EXPECT_EQ(fits.query, "q");
  EXPECT_EQ(fits.limit, -3);
  EXPECT_EQ(fits.mode, "fast");
  ASSERT_TRUE(fits.id);
  // An integer past the field's range does not fit either.
  EXPECT_FALSE(lenient(R"({"limit":18446744073709551615})").limit);
}

// A misfit inside a list does not drop the list or shift its elements: 5 and [] become entries
// with default members, so four elements stay four.
TEST(LenientDecoding, ListElementsThatDoNotFitKeepTheirPlace) {
  const Call c = lenient(R"({"entries":[5,{"name":7,"arguments":null},{"name":"a"},[]]})");
  ASSERT_TRUE(c.entries);
  ASSERT_EQ(c.entries->size(), 4u);
  EXPECT_FALSE((*c.entries)[0].name);
  EXPECT_EQ(*(*c.entries)[0].arguments, nlohmann::json::object());
  EXPECT_FALSE((*c.entries)[1].name);
  EXPECT_TRUE((*c.entries)[1].arguments->is_null());  // present: kept as given
  EXPECT_EQ((*c.entries)[2].name, "a");
  EXPECT_FALSE((*c.entries)[3].name);  // no positional form when lenient
}

TEST(LenientDecoding, AValueThatIsNoObjectGivesTheDefaults) {
  // The list would fit query and limit by position, so it shows that the array form is not tried
  // here.
  for (const char* text : {"null", "[\"q\", 5]", "\"q\"", "7"}) {
    const Call c = lenient(text);
    EXPECT_FALSE(c.query) << text;
    EXPECT_EQ(c.mode, "auto") << text;
  }
}

}  // namespace
}  // namespace qx::types::json
