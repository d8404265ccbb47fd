/*
 * Checks how account records decode from JSON and which message a bad input yields. User,
 * CreditBalance and PlanInfo share one parameterised table whose rows run in a parsed-value form
 * and a text form, so adding a behaviour there means adding a row. AccountContextSnapshot is
 * decoded from parsed values only, through a helper that parses the text first, and has separate
 * tests for its defaults, failures, positional array form, cache encoding and clone. The tests
 * share no mutable state, only one fixed UUID, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/account.hpp"
#include "mcp-client/records/tagged.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

// Lower case with hyphens is the spelling the table expects when a UUID is written back, so the
// same text can stand in an input and in its expected output.
constexpr const char* kAccountId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Splices the id between two pieces of JSON. The id is a pointer constant, not a literal, so the
// compiler can't join it to neighbouring raw strings. The pieces must bring the quotes around the
// id themselves.
std::string with_id(std::string_view before, std::string_view after) {
  // The first view has to become a std::string, because a string view and a character pointer have
  // no operator+ between them.
  return std::string(before) + kAccountId + std::string(after);
}

// Holds no state of its own and only binds the row type; the one body below runs once per row.
class AccountTable : public ::testing::TestWithParam<Case> {};
TEST_P(AccountTable, BothForms) { testing::check(GetParam()); }

// A row holds a name, the record type, the input and the expected outcome, plus a further string
// where the text form reports something different. In array form an optional member still needs
// its place: {} is a valid CreditBalance, but [5] fails with length 1 of 2 and [5,null] passes. A
// fifth element for User's four positions is counted by the value form, while the text form stops
// at the surplus 1 in column 56. The credits limit is probed with 9223372036854775808, one above
// the largest i64.
const Case kAccountCases[] = {
    // User
    {"user: required fields only", QX_FORMS(User),
     with_id(R"({"id":")", R"(","email":"a@b","created_at":"2024-01-01"})"),
     with_id(R"(ok {"id":")", R"(","email":"a@b","created_at":"2024-01-01"})")},
    {"user: null name is no name", QX_FORMS(User),
     with_id(R"({"name":null,"id":")", R"(","email":"a@b","created_at":"t"})"),
     with_id(R"(ok {"id":")", R"(","email":"a@b","created_at":"t"})")},
    {"user: created_at is any text", QX_FORMS(User),
     with_id(R"({"id":")", R"(","email":"","name":"N","created_at":"yesterday"})"), "ok"},
    {"user: without email", QX_FORMS(User), with_id(R"({"id":")", R"(","created_at":"t"})"),
     "missing field `email`"},
    {"user: without id and email", QX_FORMS(User), R"({"created_at":"t"})", "missing field `id`",
     "missing field `id` at line 1 column 18"},
    {"user: without created_at", QX_FORMS(User), with_id(R"({"id":")", R"(","email":"e"})"),
     "missing field `created_at`"},
    {"user: id not a uuid", QX_FORMS(User), R"({"id":"42","email":"e","created_at":"t"})",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 2"},
    {"user: email a number", QX_FORMS(User), R"({"email":5})",
     "invalid type: integer `5`, expected a string"},
    {"user: a string", QX_FORMS(User), R"("me")",
     "invalid type: string \"me\", expected struct User"},
    {"user: array of 3", QX_FORMS(User), with_id(R"([")", R"(","a@b",null])"),
     "invalid length 3, expected struct User with 4 elements"},
    {"user: array of 4 with null name", QX_FORMS(User), with_id(R"([")", R"(","a@b",null,"t"])"),
     with_id(R"(ok {"id":")", R"(","email":"a@b","created_at":"t"})")},
    {"user: array of 5", QX_FORMS(User), with_id(R"([")", R"(","a@b",null,"t",1])"),
     "invalid length 5, expected fewer elements in array",
     "trailing characters at line 1 column 56"},

    // CreditBalance and its plan
    {"balance: empty object", QX_FORMS(CreditBalance), "{}", "ok {}"},
    {"balance: nulls", QX_FORMS(CreditBalance), R"({"credits":null,"plan":null})", "ok {}"},
    {"balance: unknown members only", QX_FORMS(CreditBalance), R"({"tier":"x","n":[1,{}]})",
     "ok {}"},
    {"balance: negative credits", QX_FORMS(CreditBalance), R"({"credits":-5})",
     R"(ok {"credits":-5})"},
    {"balance: fractional credits", QX_FORMS(CreditBalance), R"({"credits":1.5})",
     "invalid type: floating point `1.5`, expected i64"},
    {"balance: credits beyond i64", QX_FORMS(CreditBalance), R"({"credits":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"balance: plan without name", QX_FORMS(CreditBalance), R"({"plan":{}})",
     "missing field `name`"},
    {"balance: plan a string", QX_FORMS(CreditBalance), R"({"plan":"pro"})",
     "invalid type: string \"pro\", expected struct PlanInfo"},
    {"balance: plan name only", QX_FORMS(CreditBalance), R"({"plan":{"name":"pro"}})",
     R"(ok {"plan":{"name":"pro"}})"},
    {"balance: features kept as sent", QX_FORMS(CreditBalance),
     R"({"credits":3,"plan":{"features":{"b":[1,"x"],"a":{"z":null}},"name":"team","graph_tier":"full"}})",
     R"(ok {"credits":3,"plan":{"name":"team","graph_tier":"full","features":{"a":{"z":null},"b":[1,"x"]}}})"},
    {"balance: features a list of strings", QX_FORMS(CreditBalance),
     R"({"plan":{"name":"p","features":["a","b"]}})",
     R"(ok {"plan":{"name":"p","features":["a","b"]}})"},
    {"balance: features null", QX_FORMS(CreditBalance), R"({"plan":{"name":"p","features":null}})",
     R"(ok {"plan":{"name":"p"}})"},
    {"balance: array of 1", QX_FORMS(CreditBalance), "[5]",
     "invalid length 1, expected struct CreditBalance with 2 elements"},
    {"balance: array of 5 and null", QX_FORMS(CreditBalance), "[5,null]", R"(ok {"credits":5})"},
    {"balance: a number", QX_FORMS(CreditBalance), "5",
     "invalid type: integer `5`, expected struct CreditBalance"},

    // PlanInfo on its own: null is no plan
    {"plan: null", QX_FORMS(std::optional<PlanInfo>), "null", "ok null"},
    {"plan: array of three", QX_FORMS(std::optional<PlanInfo>), R"(["pro",null,null])",
     R"(ok {"name":"pro"})"},
    {"plan: array of two", QX_FORMS(std::optional<PlanInfo>), R"(["pro",null])",
     "invalid length 2, expected struct PlanInfo with 3 elements"},
    {"plan: graph tier a number", QX_FORMS(std::optional<PlanInfo>),
     R"({"name":"p","graph_tier":2})", "invalid type: integer `2`, expected a string"},
    {"plan: a boolean", QX_FORMS(std::optional<PlanInfo>), "true",
     "invalid type: boolean `true`, expected struct PlanInfo"},
};
// Rows become tests numbered from 0 in table order, so a row inserted in the middle shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Records, AccountTable, ::testing::ValuesIn(kAccountCases));

// AccountContextSnapshot is read from parsed values (the response cache).
qx::Result<AccountContextSnapshot, types::DecodeError> snapshot(std::string_view text) {
  // The parse result is unwrapped without a check, so only well-formed JSON belongs here. The
  // returned error comes from matching an already parsed value to the record, which is why the
  // expected messages below have no line or column.
  return types::json::from_value<AccountContextSnapshot>(types::parse_json(text).value());
}

TEST(AccountContextSnapshot, DefaultsForMissingMembers) {
  // These three members are the ones without a default; leaving out one of them is a failure in
  // the table further down.
  auto s = snapshot(R"({"account_type":"personal","has_team_membership":false,)"
                    R"("selected_context":"personal"})");
  // Ends the test on failure, since the checks below reach through s to a value that exists only
  // after a successful decode.
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_FALSE(s->user_id.has_value());
  EXPECT_FALSE(s->team_id.has_value());
  EXPECT_FALSE(s->team_name.has_value());
  EXPECT_FALSE(s->effective_plan.has_value());
  EXPECT_TRUE(s->team_capabilities.empty());
  // Absence is not turned into an empty string here: the decoder fills in a real setting, as it
  // does with Unknown for the source.
  EXPECT_EQ(s->transcript_sharing, "owner_only");
  EXPECT_EQ(s->source, AccountContextSource::Unknown);
}

TEST(AccountContextSnapshot, DecodingTable) {
  // Complete except for the outer braces, so a row can append one member and close the object, and
  // a failure then points at that member.
  const std::string required =
      R"("account_type":"team","has_team_membership":true,"selected_context":"team")";
  // The source may be a bare word or an object with the word as key and null as content, and its
  // case matters. Defaults replace missing members only, so an explicit null for team_capabilities
  // or transcript_sharing is refused. For short arrays the reported length is the index of the
  // first position without a default: three elements give length 4, because position 3, the
  // capabilities, could be defaulted but position 4, selected_context, could not.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + required + R"(,"source":"auth_me"})", "ok"},
      {"{" + required + R"(,"source":{"heuristic":null}})", "ok"},
      {"{" + required + R"(,"source":"Auth_me"})",
       "unknown variant `Auth_me`, expected one of `unknown`, `api`, `auth_me`, `heuristic`"},
      {"{" + required + R"(,"source":null})", "invalid type: null, expected string or map"},
      {"{" + required + R"(,"team_capabilities":null})", "invalid type: null, expected a sequence"},
      {"{" + required + R"(,"team_capabilities":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {"{" + required + R"(,"transcript_sharing":null})", "invalid type: null, expected a string"},
      {"{" + required + R"(,"team_id":"abc"})",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {R"({"has_team_membership":true})", "missing field `account_type`"},
      {R"({"account_type":"a","selected_context":"c"})", "missing field `has_team_membership`"},
      {R"({"account_type":"a","has_team_membership":false})", "missing field `selected_context`"},
      {R"({"account_type":"a","has_team_membership":"true","selected_context":"c"})",
       "invalid type: string \"true\", expected a boolean"},
      // Array form: the first eight are needed, the last two may be left off.
      {R"([null,"a",false,[],"c",null,null,null])", "ok"},
      {R"([null,"a",false,["x"],"c",null,null,"pro","team_only"])", "ok"},
      {R"([null,"a",false,[],"c",null,null,null,"owner_only","api"])", "ok"},
      {R"([null,"a",false])",
       "invalid length 4, expected struct AccountContextSnapshot with 10 "
       "elements"},
      {R"([null,"a",false,[],"c",null,null])",
       "invalid length 7, expected struct AccountContextSnapshot with 10 elements"},
      {R"("snapshot")",
       "invalid type: string \"snapshot\", expected struct AccountContextSnapshot"},
  };
  for (const auto& [input, expected] : cases) {
    auto s = snapshot(input);
    // Success and failure are folded into one string so that a single comparison covers both; the
    // input is printed because the rows have no names.
    EXPECT_EQ(s ? std::string("ok") : s.error().to_string(), expected) << input;
  }
}

TEST(AccountContextSnapshot, ArrayFormFillsPositionsInOrder) {
  const std::string uid = kAccountId;
  // Neighbours such as team_name and effective_plan are both text, so swapping their positions
  // would still decode. Only comparing the values one by one shows that each landed in its own
  // member.
  auto s = snapshot(R"([")" + uid + R"(","team",true,["share"],"team",")" + uid +
                    R"(","Acme","pro","team_visible","api"])");
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_EQ(s->user_id->to_string(), uid);
  EXPECT_EQ(s->account_type, "team");
  EXPECT_TRUE(s->has_team_membership);
  EXPECT_EQ(s->team_capabilities, std::vector<std::string>{"share"});
  EXPECT_EQ(s->selected_context, "team");
  EXPECT_EQ(s->team_name, "Acme");
  EXPECT_EQ(s->effective_plan, "pro");
  EXPECT_EQ(s->transcript_sharing, "team_visible");
  EXPECT_EQ(s->source, AccountContextSource::Api);
}

TEST(AccountContextSnapshot, CacheRoundTripKeepsTheSourceWord) {
  AccountContextSnapshot s;
  s.account_type = "team";
  s.has_team_membership = true;
  s.selected_context = "team";
  s.team_capabilities = {"a", "b"};
  s.source = AccountContextSource::AuthMe;
  nlohmann::json cached;
  types::json::to_value(s, cached);
  // The enum is stored as its lower-case word, the spelling the decoder accepts, and not as a
  // number.
  EXPECT_EQ(cached["source"], "auth_me");
  EXPECT_EQ(cached["transcript_sharing"], "owner_only");
  // An unset optional is left out, not written as null. The check uses contains because operator[]
  // on a mutable object would insert the missing key.
  EXPECT_FALSE(cached.contains("team_id"));
  // The cached value is given away here, so the checks on its members have to come first.
  auto back = types::json::from_value<AccountContextSnapshot>(std::move(cached));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value(), s);
}

TEST(AccountContextSnapshot, CloneSharesNothingWithTheOriginal) {
  // Held on the heap so that the reset below really ends its lifetime and the clone has to stand
  // alone.
  auto original = std::make_unique<AccountContextSnapshot>();
  original->account_type = "team";
  original->team_capabilities = {"share"};
  original->team_name = "Acme";
  original->user_id = types::Uuid::parse(kAccountId).value();
  const AccountContextSnapshot copy = clone_account_context_snapshot(*original);
  // Taken before the source changes, as the state the clone must still have at the end.
  const AccountContextSnapshot expected = copy;
  *original = AccountContextSnapshot{};  // the session replaces its snapshot
  original->team_capabilities.push_back("other");
  original.reset();
  EXPECT_EQ(copy, expected);
  // Compared with literals as well, because two copies sharing storage would change together and
  // still be equal.
  EXPECT_EQ(copy.team_capabilities, std::vector<std::string>{"share"});
  EXPECT_EQ(copy.team_name, "Acme");
}

}  // namespace
}  // namespace qx::client
