// The Q&A reply records against exact reply texts: each required, defaulted
// and optional member, read from the parsed value and from the reply's own
// text; their written forms; the request bodies; and the one-line preview.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "mcp-client/calls/qa.hpp"
#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The identifiers differ in every group, so a reader or writer that swaps two members fails the
// comparison. They are in lower case with hyphens, the form the writer gives, and so can be
// compared with written values directly.
constexpr std::string_view kQaRecWorkspace = "1a1a1a1a-1a1a-41a1-81a1-1a1a1a1a1a1a";
constexpr std::string_view kQaRecProject = "2b2b2b2b-2b2b-42b2-82b2-2b2b2b2b2b2b";
constexpr std::string_view kQaRecItem = "3c3c3c3c-3c3c-43c3-83c3-3c3c3c3c3c3c";
constexpr std::string_view kQaRecUser = "4d4d4d4d-4d4d-44d4-84d4-4d4d4d4d4d4d";

// Decodes an already parsed value. The result is "decoded" on success and the reader's message
// otherwise, so success and failure are compared with the same EXPECT_EQ.
template <class T>
std::string qa_rec_value_outcome(json value) {
  return qx::testing::decode_failure(types::json::from_value<T>(std::move(value)));
}

// Decodes straight from the reply's text. This is tested apart from the value road because text
// can hold things a parsed value has already lost, such as a repeated key.
template <class T>
std::string qa_rec_text_outcome(std::string_view text) {
  return qx::testing::decode_failure(types::json::from_text<T>(text));
}

// One change to a good reply, addressed by a JSON pointer such as "/items/0/answers". An empty
// `value` and one holding json(nullptr) are different cases: the first takes the member away, the
// second leaves it there as null.
struct QaRecCase {
  std::string pointer;
  std::optional<json> value;  // none: the member is removed
  std::string expected;       // "decoded" or the reader's message
};

// Both roads give the same outcome for every case.
template <class T>
void qa_rec_check(const json& base, std::span<const QaRecCase> cases) {
  // Each case starts from the unchanged base, so changes do not add up and a failure points to a
  // single member.
  for (const QaRecCase& c : cases) {
    const json reply = qx::testing::with_member(base, c.pointer, c.value);
    const std::string shown = c.pointer + " = " + (c.value ? c.value->dump() : "(removed)");
    EXPECT_EQ(qa_rec_value_outcome<T>(reply), c.expected) << shown;
    // Dumping keeps the difference between 1 and 1.0, so the cases about floating point numbers
    // mean the same on the text road.
    EXPECT_EQ(qa_rec_text_outcome<T>(reply.dump()), c.expected) << "text: " << shown;
  }
}

// Has each optional member filled in, so that removing one is the sole difference a case makes.
// The two times are deliberately unlike: one carries an offset of two hours, the other a fraction
// of a second.
json qa_rec_kb_item() {
  return {{"id", kQaRecItem},
          {"workspace_id", kQaRecWorkspace},
          {"project_id", kQaRecProject},
          {"title", "No force pushes"},
          {"content", "Use --force-with-lease"},
          {"kind", "guardrail"},
          {"tags", {"git"}},
          {"metadata", {{"source", "review"}}},
          {"created_by", kQaRecUser},
          {"created_at", "2026-03-01T12:00:00+02:00"},
          {"updated_at", "2026-03-01T10:00:00.120Z"}};
}

json qa_rec_question() {
  return {{"id", kQaRecItem},
          {"workspace_id", kQaRecWorkspace},
          {"project_id", kQaRecProject},
          {"session_id", "s-1"},
          {"asked_by_user_id", kQaRecUser},
          {"question_text", "Why?"},
          {"tags", {"a"}},
          {"metadata", {{"k", 1}}},
          {"created_at", "2026-03-01T09:30:00Z"}};
}

// Uses the user's identifier as the answer's own id, which keeps it apart from question_id.
// project_id is null here, while the question has one, so both forms pass through the search page
// tests.
json qa_rec_answer() {
  return {{"id", kQaRecUser},
          {"question_id", kQaRecItem},
          {"workspace_id", kQaRecWorkspace},
          {"project_id", nullptr},
          {"answer_text", "Because."},
          {"model_name", "m"},
          {"source_refs", json::array()},
          {"confidence", 0.8},
          {"cached", true},
          {"feedback_score", 1},
          {"created_at", "2026-03-01T09:31:00.005Z"}};
}

// The inner braces make `items` a list of one hit and `answers` a list of one answer, which
// pointers such as "/items/0/answers/0/cached" rely on.
json qa_rec_search_page() {
  return {{"items", {{{"question", qa_rec_question()}, {"answers", {qa_rec_answer()}}}}},
          {"total", 1},
          {"page", 1},
          {"per_page", 20}};
}

// Holds the full set of 17 members. The written-form check in AskReplyMembers counts on that
// number even after members have been removed.
json qa_rec_ask() {
  return {{"question_id", kQaRecItem},
          {"answer_id", kQaRecUser},
          {"answer_text", "Yes."},
          {"confidence", 0.8},
          {"source_refs", {{{"id", "decision:abc"}}}},
          {"model_name", "m"},
          {"friendli_request_id", "r"},
          {"prompt_token_count", 10},
          {"completion_token_count", 5},
          {"total_token_count", 15},
          {"embed_latency_ms", 1},
          {"search_latency_ms", 2},
          {"friendli_latency_ms", 3},
          {"total_latency_ms", 6},
          {"tier1_count", 4},
          {"tier2_count", 2},
          {"cached", false}};
}

// Separates three kinds of member. `tags` may be absent but not null, `metadata` and `project_id`
// may be either, and the identifiers and times tried here are required. The kind is not checked
// against the known names when a reply is read, so "playbook" decodes. An id of 32 upper-case
// digits without hyphens decodes too, but a date with no time does not.
TEST(QaRecordsTest, KbItemMembers) {
  const QaRecCase cases[] = {
      {"/extra", json("dropped"), "decoded"},
      {"/tags", std::nullopt, "decoded"},
      {"/tags", json(nullptr), "invalid type: null, expected a sequence"},
      {"/tags", json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {"/metadata", std::nullopt, "decoded"},
      {"/metadata", json(nullptr), "decoded"},
      {"/project_id", json(nullptr), "decoded"},
      {"/project_id", std::nullopt, "decoded"},
      {"/kind", json("playbook"), "decoded"},
      {"/id", json(nullptr), "invalid type: null, expected a formatted UUID string"},
      {"/workspace_id", std::nullopt, "missing field `workspace_id`"},
      {"/created_by", std::nullopt, "missing field `created_by`"},
      {"/updated_at", std::nullopt, "missing field `updated_at`"},
      {"/created_at", json("2026-03-01"), "premature end of input"},
      {"/id", json("3C3C3C3C3C3C43C383C33C3C3C3C3C3C"), "decoded"},
  };
  qa_rec_check<QaKbItem>(qa_rec_kb_item(), cases);

  // A reply that is no object at all has no member to change, so these go to the reader directly
  // instead of through the table.
  EXPECT_EQ(qa_rec_value_outcome<QaKbItem>(json(nullptr)), "invalid type: null, expected struct QaKbItem");
  EXPECT_EQ(qa_rec_value_outcome<QaKbItem>(json("x")),
            "invalid type: string \"x\", expected struct QaKbItem");
}

TEST(QaRecordsTest, KbItemDuplicateFromTextOnly) {
  std::string text = qa_rec_kb_item().dump();
  // Position 1 is just after the opening brace, so this title comes before the real one. The text
  // reader sees both and refuses; json::parse keeps the later one, hence the two different
  // outcomes below.
  text.insert(1, R"("title":"first",)");
  EXPECT_EQ(qa_rec_text_outcome<QaKbItem>(text), "duplicate field `title`");
  // A parsed value keeps the last one.
  auto decoded = types::json::from_value<QaKbItem>(json::parse(text));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->title, "No force pushes");
}

// A record may also come as an array with its members in a fixed order. Moving a member in the
// record changes what such an array means.
TEST(QaRecordsTest, KbItemPositionalForm) {
  json full = json::array();
  // The keys are listed by hand because a json object iterates in alphabetical order, not in the
  // order the positional form needs.
  for (std::string_view key : {"id", "workspace_id", "project_id", "title", "content", "kind", "tags", "metadata",
                               "created_by", "created_at", "updated_at"}) {
    full.push_back(qa_rec_kb_item()[std::string(key)]);
  }
  EXPECT_EQ(qa_rec_value_outcome<QaKbItem>(full), "decoded");
  EXPECT_EQ(qa_rec_text_outcome<QaKbItem>(full.dump()), "decoded");

  // Cut after `kind`: tags and metadata take their defaults, then the
  // creator is missing.
  json cut(full.begin(), full.begin() + 6);
  // The length reported is the position of the first member that is missing and has no default.
  // Six elements are given (positions 0 to 5), tags and metadata at 6 and 7 are defaulted, and
  // created_by at 8 fails, so the message says 8 and not 6.
  const std::string too_short = "invalid length 8, expected struct QaKbItem with 11 elements";
  EXPECT_EQ(qa_rec_value_outcome<QaKbItem>(cut), too_short);
  EXPECT_EQ(qa_rec_text_outcome<QaKbItem>(cut.dump()), too_short);

  // Eleven elements plus one give the 12 in the message.
  json longer = full;
  longer.push_back(1);
  EXPECT_EQ(qa_rec_value_outcome<QaKbItem>(longer), "invalid length 12, expected fewer elements in array");
  // The wording is pinned for the parsed value alone; for text it is enough that the extra element
  // is refused.
  EXPECT_NE(qa_rec_text_outcome<QaKbItem>(longer.dump()), "decoded");
}

// What is written is normalised, not echoed. 12:00 at +02:00 becomes 10:00:00Z, and the fraction
// .120 keeps its trailing zero. Absent optional members come out as null or an empty list, so a
// consumer finds the same eleven keys whatever the reply left out.
TEST(QaRecordsTest, KbItemWrittenFormHoldsAllElevenKeys) {
  auto full = types::json::from_value<QaKbItem>(qa_rec_kb_item());
  ASSERT_TRUE(full.ok()) << full.error().message;
  json written;
  types::json::to_value(*full, written);
  EXPECT_EQ(written["created_at"], "2026-03-01T10:00:00Z");
  EXPECT_EQ(written["updated_at"], "2026-03-01T10:00:00.120Z");
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(written["metadata"], (json{{"source", "review"}}));

  // The barest reply that still decodes, with the id in capitals and braces to show that it is
  // written back in plain form.
  json bare = qa_rec_kb_item();
  bare.erase("tags");
  bare.erase("metadata");
  bare["project_id"] = nullptr;
  bare["id"] = "{3C3C3C3C-3C3C-43C3-83C3-3C3C3C3C3C3C}";
  bare["updated_at"] = "2026-03-01T10:00:00Z";
  auto item = types::json::from_value<QaKbItem>(std::move(bare));
  ASSERT_TRUE(item.ok()) << item.error().message;
  // Writes into the same `written` as before, so the metadata from the first item must be replaced
  // by null; comparing the whole object would show a leftover.
  types::json::to_value(*item, written);
  EXPECT_EQ(written, (json{{"id", kQaRecItem},
                           {"workspace_id", kQaRecWorkspace},
                           {"project_id", nullptr},
                           {"title", "No force pushes"},
                           {"content", "Use --force-with-lease"},
                           {"kind", "guardrail"},
                           {"tags", json::array()},
                           {"metadata", nullptr},
                           {"created_by", kQaRecUser},
                           {"created_at", "2026-03-01T10:00:00Z"},
                           {"updated_at", "2026-03-01T10:00:00Z"}}));
}

// The counts are read as signed integers with no check of their sign, so a total of -3 decodes. A
// floating point number is refused even when it is whole, as with 1.0. 2147483648 is one more than
// a 32-bit signed integer can hold. An error inside an item surfaces with the item's own message
// and no mention of its position.
TEST(QaRecordsTest, ListPageMembers) {
  const json page = {{"items", {qa_rec_kb_item()}}, {"total", 1}, {"page", 1}, {"per_page", 20}};
  const QaRecCase cases[] = {
      {"/total", json(-3), "decoded"},
      {"/items", json::array(), "decoded"},
      {"/page", json(1.0), "invalid type: floating point `1.0`, expected i32"},
      {"/per_page", json(2147483648LL), "invalid value: integer `2147483648`, expected i32"},
      {"/items", json(nullptr), "invalid type: null, expected a sequence"},
      {"/items/0/created_by", std::nullopt, "missing field `created_by`"},
      {"/total", std::nullopt, "missing field `total`"},
  };
  qa_rec_check<QaListKbResult>(page, cases);

  // The array form gives the items and nothing else. `total`, at position 1, has no default, which
  // is why the length reported is 1.
  EXPECT_EQ(qa_rec_value_outcome<QaListKbResult>(json::array({json::array()})),
            "invalid length 1, expected struct QaListKbResult with 4 elements");
  EXPECT_EQ(qa_rec_value_outcome<QaListKbResult>(json(1)), "invalid type: integer `1`, expected struct QaListKbResult");
}

// The score is held in 16 bits with a highest value of 32767, so 40000 is refused instead of
// wrapping round, while -1 is an ordinary score. No member has a default, so an empty object
// already fails at the first one.
TEST(QaRecordsTest, FeedbackReplyMembers) {
  const json reply = {{"answer_id", kQaRecUser}, {"feedback_score", 1}, {"updated_at", "2026-03-01T10:00:00Z"}};
  const QaRecCase cases[] = {
      {"/feedback_score", json(-1), "decoded"},
      {"/feedback_score", json(40000), "invalid value: integer `40000`, expected i16"},
      {"/feedback_score", json(nullptr), "invalid type: null, expected i16"},
      {"/answer_id", std::nullopt, "missing field `answer_id`"},
      {"/updated_at", std::nullopt, "missing field `updated_at`"},
  };
  qa_rec_check<QaFeedbackResult>(reply, cases);

  // Both roads must report the same length: two elements are there, and updated_at at position 2
  // is missing.
  const json two = json::array({kQaRecUser, 1});
  const std::string expected = "invalid length 2, expected struct QaFeedbackResult with 3 elements";
  EXPECT_EQ(qa_rec_value_outcome<QaFeedbackResult>(two), expected);
  EXPECT_EQ(qa_rec_text_outcome<QaFeedbackResult>(two.dump()), expected);
  // Neither an empty object nor null stands for an empty reply.
  EXPECT_EQ(qa_rec_value_outcome<QaFeedbackResult>(json::object()), "missing field `answer_id`");
  EXPECT_EQ(qa_rec_value_outcome<QaFeedbackResult>(json(nullptr)),
            "invalid type: null, expected struct QaFeedbackResult");
}

// The tier counts and `cached` default when absent, but a null `cached` is refused; `confidence`
// takes either form. Latencies and the model name are required. A tier count is unsigned, so -1
// has the right type but a bad value, whereas 1.5 for a latency is reported as the wrong type.
TEST(QaRecordsTest, AskReplyMembers) {
  const QaRecCase cases[] = {
      {"/tier1_count", std::nullopt, "decoded"},
      {"/cached", std::nullopt, "decoded"},
      {"/cached", json(nullptr), "invalid type: null, expected a boolean"},
      {"/confidence", json(nullptr), "decoded"},
      {"/confidence", std::nullopt, "decoded"},
      {"/source_refs", std::nullopt, "decoded"},
      {"/prompt_token_count", std::nullopt, "decoded"},
      {"/friendli_request_id", json(nullptr), "decoded"},
      {"/embed_latency_ms", std::nullopt, "missing field `embed_latency_ms`"},
      {"/model_name", std::nullopt, "missing field `model_name`"},
      {"/tier1_count", json(-1), "invalid value: integer `-1`, expected usize"},
      {"/total_latency_ms", json(1.5), "invalid type: floating point `1.5`, expected i32"},
  };
  qa_rec_check<QaAskResult>(qa_rec_ask(), cases);

  // Takes out seven members at once to see that their defaults do not depend on one another.
  json lean = qa_rec_ask();
  for (const char* key : {"tier1_count", "tier2_count", "cached", "confidence", "source_refs",
                          "friendli_request_id", "prompt_token_count"}) {
    lean.erase(key);
  }
  lean["answer_id"] = "4D4D4D4D4D4D44D484D44D4D4D4D4D4D";
  auto ask = types::json::from_value<QaAskResult>(std::move(lean));
  ASSERT_TRUE(ask.ok()) << ask.error().message;
  EXPECT_EQ(ask->tier1_count, 0u);
  EXPECT_EQ(ask->tier2_count, 0u);
  EXPECT_FALSE(ask->cached);
  EXPECT_FALSE(ask->confidence);
  json written;
  types::json::to_value(*ask, written);
  // Ten members were left in the reply and yet 17 are written. Unset optionals come out as null,
  // and the counts and flag as 0 and false, so no key disappears.
  EXPECT_EQ(written.size(), 17u);
  EXPECT_EQ(written["answer_id"], kQaRecUser);
  EXPECT_EQ(written["confidence"], nullptr);
  EXPECT_EQ(written["friendli_request_id"], nullptr);
  EXPECT_EQ(written["prompt_token_count"], nullptr);
  EXPECT_EQ(written["source_refs"], nullptr);

  // An integer is accepted where a float is wanted, the reverse of what the integer members allow.
  json whole = qa_rec_ask();
  whole["confidence"] = 1;
  auto integer_confidence = types::json::from_value<QaAskResult>(std::move(whole));
  ASSERT_TRUE(integer_confidence.ok()) << integer_confidence.error().message;
  EXPECT_EQ(integer_confidence->confidence, 1.0F);

  // The float is held at 32 bits and written as its exact widened value.
  auto from_text = types::json::from_text<QaAskResult>(qa_rec_ask().dump());
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  types::json::to_value(*from_text, written);
  // 0.8 has no exact 32-bit form. The nearest float, once widened to a double, prints as
  // 0.800000011920929, so a comparison with 0.8 would fail here.
  EXPECT_EQ(types::json::dump(written["confidence"]), "0.800000011920929");
  EXPECT_EQ(written["source_refs"], (json::array({{{"id", "decision:abc"}}})));
}

// The same rules hold at each depth: a missing or ill-typed member in a question or an answer
// makes the whole page fail, with the message of the innermost record. `answers` and the
// question's `tags` may be absent but not null.
TEST(QaRecordsTest, SearchPageMembers) {
  const QaRecCase cases[] = {
      {"/total", json(-1), "decoded"},
      {"/page", json(2.0), "invalid type: floating point `2.0`, expected i32"},
      {"/per_page", std::nullopt, "missing field `per_page`"},
      {"/items/0/answers", std::nullopt, "decoded"},
      {"/items/0/answers", json(nullptr), "invalid type: null, expected a sequence"},
      {"/items/0/question", std::nullopt, "missing field `question`"},
      {"/items/0/question/tags", std::nullopt, "decoded"},
      {"/items/0/question/tags", json(nullptr), "invalid type: null, expected a sequence"},
      {"/items/0/question/metadata", json(nullptr), "decoded"},
      {"/items/0/question/metadata", std::nullopt, "decoded"},
      {"/items/0/question/session_id", json(nullptr), "decoded"},
      {"/items/0/question/question_text", std::nullopt, "missing field `question_text`"},
      {"/items/0/answers/0/feedback_score", json(40000), "invalid value: integer `40000`, expected i16"},
      {"/items/0/answers/0/feedback_score", std::nullopt, "decoded"},
      {"/items/0/answers/0/cached", json(nullptr), "invalid type: null, expected a boolean"},
      {"/items/0/answers/0/source_refs", json(nullptr), "decoded"},
      {"/items/0/answers/0/model_name", std::nullopt, "missing field `model_name`"},
  };
  qa_rec_check<QaSearchResult>(qa_rec_search_page(), cases);

  // Array forms nested in one another. In the second entry the page holds a list with one hit, the
  // hit holds one question, and the question holds just its id, so the question fails at length 1
  // of 9 before the hit is judged. In the third the hit itself is empty and fails at 0 of 2.
  const std::pair<json, std::string> arrays[] = {
      {json::array({json::array()}), "invalid length 1, expected struct QaSearchResult with 4 elements"},
      {json::array({json::array({json::array({json::array({kQaRecItem})})}), 1, 1, 1}),
       "invalid length 1, expected struct QaQuestionShape with 9 elements"},
      {json::array({json::array({json::array()}), 1, 1, 1}),
       "invalid length 0, expected struct QaSearchHit with 2 elements"},
      {json(nullptr), "invalid type: null, expected struct QaSearchResult"},
  };
  for (const auto& [value, expected] : arrays) {
    EXPECT_EQ(qa_rec_value_outcome<QaSearchResult>(value), expected) << value.dump();
    EXPECT_EQ(qa_rec_text_outcome<QaSearchResult>(value.dump()), expected) << value.dump();
  }
}

// Builds three hits: one with an answer stripped of its optional members, one with no `answers`
// key and a stripped question, and one in array form. They are decoded together and then written
// back to check the defaults.
TEST(QaRecordsTest, SearchPageDefaultsAndWrittenForm) {
  json page = qa_rec_search_page();
  page["items"].push_back({{"question", qa_rec_question()}});
  // Taken by reference so that the edits land in `page`. Neither this nor `answer` may be used
  // after `page` is moved into the reader.
  json& bare = page["items"][1]["question"];
  for (const char* key : {"project_id", "session_id", "asked_by_user_id", "tags", "metadata"}) bare.erase(key);
  // One fractional digit and an offset: this has to be written as 10:00:00.500Z, moved to UTC and
  // with the fraction filled up to three digits.
  bare["created_at"] = "2026-03-01T12:00:00.5+02:00";
  json& answer = page["items"][0]["answers"][0];
  answer.erase("feedback_score");
  answer.erase("cached");
  answer.erase("confidence");

  // The array form of a hit takes the default list of answers.
  page["items"].push_back(json::array({qa_rec_question()}));

  auto result = types::json::from_value<QaSearchResult>(std::move(page));
  ASSERT_TRUE(result.ok()) << result.error().message;
  // Checked with ASSERT because the lines below index up to the third hit.
  ASSERT_EQ(result->items.size(), 3u);
  EXPECT_TRUE(result->items[1].answers.empty());
  EXPECT_TRUE(result->items[2].answers.empty());
  EXPECT_TRUE(result->items[1].question.tags.empty());
  // Absent metadata is held as a JSON null, not as an empty object, and is written as null further
  // down.
  EXPECT_TRUE(result->items[1].question.metadata.get().is_null());
  EXPECT_EQ(result->items[0].answers[0].feedback_score, 0);
  EXPECT_FALSE(result->items[0].answers[0].cached);

  json written;
  types::json::to_value(*result, written);
  EXPECT_EQ(written["items"][1]["question"],
            (json{{"id", kQaRecItem},
                  {"workspace_id", kQaRecWorkspace},
                  {"project_id", nullptr},
                  {"session_id", nullptr},
                  {"asked_by_user_id", nullptr},
                  {"question_text", "Why?"},
                  {"tags", json::array()},
                  {"metadata", nullptr},
                  {"created_at", "2026-03-01T10:00:00.500Z"}}));
  EXPECT_EQ(written["items"][1]["answers"], json::array());
  // The optional members that were removed reappear with their defaults: null for the confidence,
  // false for `cached` and 0 for the score. An absent score therefore cannot be told from a score
  // of 0 once written.
  EXPECT_EQ(written["items"][0]["answers"][0],
            (json{{"id", kQaRecUser},
                  {"question_id", kQaRecItem},
                  {"workspace_id", kQaRecWorkspace},
                  {"project_id", nullptr},
                  {"answer_text", "Because."},
                  {"model_name", "m"},
                  {"source_refs", json::array()},
                  {"confidence", nullptr},
                  {"cached", false},
                  {"feedback_score", 0},
                  {"created_at", "2026-03-01T09:31:00.005Z"}}));
  EXPECT_EQ(written["total"], 1);
  EXPECT_EQ(written["per_page"], 20);
}

// Unlike the reply records, which write null for what is unset, request bodies leave the key out.
// The bodies are compared as text, so the order of the keys is fixed as well.
TEST(QaRecordsTest, RequestBodiesLeaveOutWhatIsUnset) {
  client::QaKbCreateRequest create{"T", "C", "faq", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(types::json::to_text(create), R"({"title":"T","content":"C","kind":"faq"})");
  create.workspace_id = types::Uuid::parse(kQaRecWorkspace).value();
  create.project_id = types::Uuid::parse(kQaRecProject).value();
  // An empty list that has been set is still sent, as "tags":[], which differs from leaving the
  // tags unset.
  create.tags = std::vector<std::string>{};
  // Metadata may be any JSON value; a plain string goes out without an object around it.
  create.metadata = types::JsonValue(json("note"));
  EXPECT_EQ(types::json::to_text(create), R"({"title":"T","content":"C","kind":"faq","workspace_id":")" +
                                              std::string(kQaRecWorkspace) + R"(","project_id":")" +
                                              std::string(kQaRecProject) + R"(","tags":[],"metadata":"note"})");

  // With nothing set the body is an empty object, not null or empty text.
  client::QaKbUpdateRequest update;
  EXPECT_EQ(types::json::to_text(update), "{}");
  // The body carries the kind exactly as given; it is not lower-cased at this level.
  update.kind = "Runbook";
  EXPECT_EQ(types::json::to_text(update), R"({"kind":"Runbook"})");
  update.project_id = types::Uuid::parse(kQaRecProject).value();
  update.tags = std::vector<std::string>{"a"};
  // Here the tags come before project_id, the reverse of the create body, although project_id was
  // set first. The order follows the record, not the assignments.
  EXPECT_EQ(types::json::to_text(update),
            R"({"kind":"Runbook","tags":["a"],"project_id":")" + std::string(kQaRecProject) + R"("})");

  // The temperature goes out as the float's own shortest text, not the
  // double it widens to.
  client::QaAskRequest ask;
  ask.question = "q";
  ask.temperature = 0.2F;
  // Widened to a double, 0.2F would print as 0.20000000298023224. The unset members of the request
  // are left out here too.
  EXPECT_EQ(types::json::to_text(ask), R"({"question":"q","temperature":0.2})");
}

// Absent, empty and blank input all mean "no project" and are not errors, and the blanks include
// the ideographic space U+3000. Around a real identifier white space is trimmed, and the urn:uuid:
// form in capitals gives the same value as the plain one.
TEST(QaRecordsTest, OptionalProjectId) {
  const auto project = types::Uuid::parse(kQaRecProject).value();
  struct Case {
    std::optional<std::string> given;
    std::optional<types::Uuid> expected;
  };
  const Case accepted[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"  " + std::string(kQaRecProject) + "\n", project},
      {"urn:uuid:2B2B2B2B-2B2B-42B2-82B2-2B2B2B2B2B2B", project},
  };
  for (const Case& c : accepted) {
    auto parsed = parse_optional_project_id(c.given);
    ASSERT_TRUE(parsed.ok()) << c.given.value_or("(none)");
    EXPECT_EQ(*parsed, c.expected) << c.given.value_or("(none)");
  }
  // Only a whole identifier will do: a truncated one fails, and so does a good one with other text
  // before it, since the parser does not search within the text.
  for (std::string_view bad : {"abc", "2b2b2b2b-2b2b", "x 2b2b2b2b-2b2b-42b2-82b2-2b2b2b2b2b2b"}) {
    auto parsed = parse_optional_project_id(std::string(bad));
    ASSERT_FALSE(parsed.ok()) << bad;
    // The refusal must be a validation error, so the type is checked before its text is read
    // through the pointer.
    const auto* validation = parsed.error().get<types::ClientError::Validation>();
    ASSERT_NE(validation, nullptr) << bad;
    EXPECT_EQ(validation->text, "Invalid project_id");
  }
}

// Runs of white space become one blank and those at the ends vanish. What is left is counted in
// characters, and if it exceeds the limit, one character less than the limit is kept and an
// ellipsis added. "ab cdef" has 7 characters against a limit of 5, so "ab c" and the ellipsis
// remain, 5 in all. Text of exactly the limit is left uncut.
TEST(QaRecordsTest, CompactPreview) {
  struct Case {
    std::string text;
    std::size_t max_chars;
    std::string expected;
  };
  // Edges worth knowing: a limit of 0 still gives an ellipsis for text that is not empty, so the
  // result is then longer than the limit. Bytes that are not valid UTF-8 pass through and count as
  // one each, so "ab" with two of them is 4 against a limit of 3. The literal with \xff is split
  // in two because a hex escape would otherwise take in the "cd" that follows.
  const Case cases[] = {
      {" \t two  \n\t words \n", 100, "two words"},
      {" \t\n\r ", 10, ""},
      {"", 10, ""},
      // Folded before it is counted: four blanks are one character.
      {"ab    cd", 5, "ab cd"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026"},
      {"ab cdef", 5, "ab c\u2026"},
      // The cut may fall just after a blank, which is kept.
      {"abc defg", 5, "abc \u2026"},
      // Characters, not bytes: each of these is one.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9\u2026"},
      {"\U0001F600 \u65e5\u672c\u8a9e", 4, "\U0001F600 \u65e5\u2026"},
      // Unicode white space folds too.
      {"a\u3000\u2003b\u00a0c", 10, "a b c"},
      {"ab", 1, "\u2026"},
      {"abc   ", 3, "abc"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      // ASCII white space beyond the blank and tab folds as well.
      {"a\vb\fc\r\nd", 10, "a b c d"},
      // Text that turns to other characters partway reads as a whole: the
      // fold and the count span both parts.
      {"ab \u00a0 cd", 10, "ab cd"},
      {"abc\u00a0", 10, "abc"},
      {"abcd \u00e9\u00e9\u00e9", 7, "abcd \u00e9\u2026"},
      {"abcdef\u00e9", 5, "abcd\u2026"},
      {"abcde\u00e9", 5, "abcd\u2026"},
      {"ab\xff" "cd", 10, "ab\xff" "cd"},
      {"ab\xff\xfe", 3, "ab\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_preview(c.text, c.max_chars), c.expected) << c.text << " / " << c.max_chars;
  }

  std::string long_answer;
  // Each round adds 8 bytes that fold to the 5 characters "word ", so the limit is reached after
  // about 32 of the 5000 rounds and most of the input lies beyond the cut.
  for (int i = 0; i < 5000; ++i) long_answer += "word\n\t  ";
  const std::string preview = compact_preview(long_answer, 160);
  // 159 characters of text and the ellipsis make exactly 160.
  EXPECT_EQ(types::count_scalar_values(preview), 160u);
  EXPECT_EQ(preview.substr(0, 15), "word word word ");
  // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes.
  EXPECT_EQ(preview.substr(preview.size() - 3), "\u2026");
}

}  // namespace
}  // namespace qx::tools
