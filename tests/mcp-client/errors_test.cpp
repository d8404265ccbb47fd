// Error answers of every shape into one ClientError with a short message.
#include "mcp-client/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

using client::HttpHeaders;
using client::HttpResponse;
using types::ApiErrorCode;
using types::ClientError;

// Builds an answer without any network. An empty content_type leaves the header out altogether,
// which is how the tests reach the mapping of a body whose type is not declared.
HttpResponse answer(int status, std::string body, std::string content_type = "application/json",
                    HttpHeaders extra = {}) {
  HttpResponse r;
  r.status = static_cast<std::uint16_t>(status);
  if (!content_type.empty()) r.headers.push_back({"Content-Type", content_type});
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

// The cases fix which part of a body wins. Usable text in the JSON is shown alone after the
// status; without any, the message falls back to "HTTP <status> error", and for bodies that are
// not JSON objects a cleaned excerpt may follow. The body decides whether it is JSON, not the
// declared type, as the JSON served as text/html shows.
TEST(ErrorMapping, MessagesOfEachBodyShape) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string display;
  };
  // 100 characters over the excerpt limit of 500, so the expected text is 500 letters and three
  // dots.
  const std::string long_text(600, 'a');
  // Field errors are all or nothing: one whose value is neither text nor a list of texts, such as
  // 7, makes the mapping pass over the list and take "message". In the edge page the title is
  // split at the bar, so "origin.example" moves into the parentheses behind "502: Bad gateway". A
  // JSON string body adds nothing to the fallback, while a bare null is quoted.
  const Case cases[] = {
      {"nested error message", 404, R"({"error":{"message":"Project not found"}})",
       "application/json", "HTTP error (404): Project not found"},
      {"field errors in name order", 422,
       R"({"details":{"errors":{"slug":"taken","name":["is required","too short"]}}})",
       "application/json", "HTTP error (422): name: is required, too short; slug: taken"},
      {"one unusable field error drops the list", 422,
       R"({"details":{"errors":{"name":7}},"message":"Invalid input"})", "application/json",
       "HTTP error (422): Invalid input"},
      {"detail that is no text", 422, R"({"detail":[{"msg":"x"}]})", "application/json",
       "HTTP error (422): HTTP 422 error"},
      {"detail text", 400, R"({"detail":"bad"})", "application/json", "HTTP error (400): bad"},
      {"JSON string body", 405, R"("Method not allowed")", "application/json",
       "HTTP error (405): HTTP 405 error"},
      {"error text", 400, R"({"error":"quota"})", "application/json", "HTTP error (400): quota"},
      {"message beats error code object", 400, R"({"error":{"code":"X"},"message":"m"})",
       "application/json", "HTTP error (400): m"},
      {"empty body", 502, "", "", "HTTP error (502): HTTP 502 error"},
      {"literal null", 500, "null", "application/json", "HTTP error (500): HTTP 500 error: null"},
      {"JSON served as HTML is still JSON", 503, R"({"message":"Busy"})", "text/html",
       "HTTP error (503): Busy"},
      {"plain text cut at 500 characters", 500, long_text, "text/plain",
       "HTTP error (500): HTTP 500 error: " + std::string(500, 'a') + "..."},
      {"plain text tags and entities", 500, "a>b &amp;lt; c", "text/plain",
       "HTTP error (500): HTTP 500 error: a b < c"},
      {"HTML title in capitals", 503,
       "<HTML><HEAD><TITLE>Down for\n maintenance</TITLE></HEAD></HTML>", "text/html",
       "HTTP error (503): HTTP 503 error: Down for maintenance"},
      {"HTML without title", 503, "<!DOCTYPE html><html><body>x</body></html>", "",
       "HTTP error (503): HTTP 503 error: HTML error response"},
      {"edge page with ray id", 502,
       "<!DOCTYPE html><html><head><title>origin.example | 502: Bad gateway</title></head>"
       "<body>Cloudflare Ray ID: <strong>8a1b2c3d4e5f6a7b</strong> &bull;</body></html>",
       "text/html",
       "HTTP error (502): Cloudflare 502: Bad gateway (origin.example); "
       "ray_id=8a1b2c3d4e5f6a7b"},
      {"unknown status", 418, R"({"message":"teapot"})", "application/json",
       "HTTP error (418): teapot"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const ClientError e = client::map_error_response(answer(k.status, k.body, k.content_type));
    EXPECT_EQ(types::to_string(e), k.display);
  }
}

// Each answer carries the code "NOT_FOUND" in its body, so a mapping that trusted the body would
// fail on every row but the 404.
TEST(ErrorMapping, CodesFollowTheStatusAlone) {
  struct Case {
    int status;
    ApiErrorCode code;
  };
  // The last three are real HTTP statuses without a code of their own; they become UnknownError,
  // but the number is still kept in status.
  const Case cases[] = {
      {400, ApiErrorCode::BadRequest},         {401, ApiErrorCode::Unauthorized},
      {403, ApiErrorCode::Forbidden},          {404, ApiErrorCode::NotFound},
      {409, ApiErrorCode::Conflict},           {422, ApiErrorCode::ValidationError},
      {500, ApiErrorCode::InternalError},      {502, ApiErrorCode::BadGateway},
      {503, ApiErrorCode::ServiceUnavailable}, {504, ApiErrorCode::GatewayTimeout},
      {405, ApiErrorCode::UnknownError},       {408, ApiErrorCode::UnknownError},
      {501, ApiErrorCode::UnknownError}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    const ClientError e =
        client::map_error_response(answer(k.status, R"({"error":{"code":"NOT_FOUND"}})"));
    const auto* http = e.get<ClientError::Http>();
    // get yields a pointer to the asked-for alternative, so this stops the test before the lines
    // below would read through null.
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, k.status);
    EXPECT_EQ(http->code, k.code);
    EXPECT_FALSE(http->source.has_value());
  }
}

// Retry-After counts only when X-RateLimit-Limit is there and parses as a whole number. Whatever
// the headers hold, a 429 stays a RateLimited error with the same message; just the waiting time
// is lost.
TEST(ErrorMapping, RateLimitHeaders) {
  struct Case {
    const char* name;
    HttpHeaders headers;
    std::optional<std::uint64_t> retry_after;
  };
  // The number rules show in pairs: "+100" passes but "100.5" does not, a leading blank spoils "
  // 30", and "-5" is clamped to 0 instead of being dropped. An HTTP date is not converted and
  // gives no time.
  const Case cases[] = {
      {"both valid", {{"X-RateLimit-Limit", "100"}, {"Retry-After", "30"}}, 30},
      {"gate missing", {{"Retry-After", "30"}}, {}},
      {"gate with a fraction", {{"X-RateLimit-Limit", "100.5"}, {"Retry-After", "30"}}, {}},
      {"gate with a sign", {{"X-RateLimit-Limit", "+100"}, {"Retry-After", "30"}}, 30},
      {"date form",
       {{"X-RateLimit-Limit", "1"}, {"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
       {}},
      {"blank inside", {{"X-RateLimit-Limit", "1"}, {"Retry-After", " 30"}}, {}},
      {"negative means now", {{"X-RateLimit-Limit", "1"}, {"Retry-After", "-5"}}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const ClientError e = client::map_error_response(
        answer(429, R"({"message":"Too many"})", "application/json", k.headers));
    const auto* limited = e.get<ClientError::RateLimited>();
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(limited->retry_after, k.retry_after);
    EXPECT_EQ(types::to_string(e), "Rate limited: Too many");
  }
}

// A 402 becomes InsufficientCredits even when its counts are unusable, and each count is judged by
// itself: "required" as 5.0 is dropped while "available" keeps its 2.
TEST(ErrorMapping, CreditCountsOf402) {
  struct Case {
    const char* name;
    std::string details;
    std::optional<std::int32_t> required, available;
  };
  // 5000000000 fits in 64 bits and is clamped to INT32_MAX. 99999999999999999999 does not, so the
  // JSON parser stores it as a floating-point number, and it then counts as little as 5.0 does.
  const Case cases[] = {
      {"both counts", R"({"required":5,"available":2})", 5, 2},
      {"fraction is no count", R"({"required":5.0,"available":2})", {}, 2},
      {"above 32 bits saturates", R"({"required":5000000000,"available":-5000000000})", INT32_MAX,
       INT32_MIN},
      {"above 64 bits is none", R"({"required":99999999999999999999})", {}, {}},
      {"details not an object", R"([5,2])", {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // details is spliced in as raw JSON text, because building it through a JSON value would not
    // keep the oversized number as written.
    const ClientError e = client::map_error_response(
        answer(402, R"({"error":{"message":"Not enough credits","details":)" + k.details + "}}"));
    const auto* credits = e.get<ClientError::InsufficientCredits>();
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->required, k.required);
    EXPECT_EQ(credits->available, k.available);
    // Only the start is compared: the blank line that closes the quoted message is followed by
    // fixed advice.
    EXPECT_THAT(credits->message, ::testing::StartsWith("Not enough credits\n\n"));
    EXPECT_EQ(types::wire_code(e), "PAYMENT_REQUIRED");
  }
}

// The cap counts bytes, but the cut never splits a UTF-8 character: it moves back to the last
// whole one. The ellipsis that marks a cut is added on top of the cap and not counted in it.
TEST(ErrorMapping, ServiceMessagesQuotedUpToTheCap) {
  const ScopedSettings defaults;  // 4096 bytes
  const std::size_t cap = types::current_settings().service_message_max_bytes;
  // The bodies below are built around this value. In particular the two-byte case needs an even
  // cap, or the cut would fall between two characters and prove nothing.
  ASSERT_EQ(cap, 4096u);
  const std::size_t huge = std::size_t{8} << 20;
  // With 4096 bytes the last character would lie on bytes 4095 and 4096, half of it past the cut,
  // so 4095 bytes remain.
  std::string two_byte_off_by_one = "a";  // every "é" then sits on bytes 1-2, 3-4, ...
  while (two_byte_off_by_one.size() < huge) two_byte_off_by_one += "\u00e9";
  // 4094 letters leave room for two of the emoji's four bytes, so it is dropped whole and the text
  // ends after the letters.
  std::string four_byte_at_cap(cap - 2, 'b');  // an emoji across bytes cap-2 .. cap+1
  four_byte_at_cap += "\U0001F600";
  four_byte_at_cap += std::string(huge, 'c');
  struct Case {
    const char* name;
    nlohmann::json body;
    std::string message;
  };
  // The body shapes differ on purpose, so the cap is shown to hold for each source of a message.
  // For field errors it covers the composed text: "name: " takes 6 bytes, which leaves 4090 for
  // the value. The case of exactly 4096 bytes guards against marking a text that lost nothing.
  const Case cases[] = {
      {"ASCII error.message of 8 MiB",
       {{"error", {{"message", std::string(huge, 'x')}}}},
       std::string(cap, 'x') + "\u2026"},
      {"two-byte characters across the cut",
       {{"message", two_byte_off_by_one}},
       two_byte_off_by_one.substr(0, cap - 1) + "\u2026"},
      {"four-byte character across the cut",
       {{"detail", four_byte_at_cap}},
       std::string(cap - 2, 'b') + "\u2026"},
      {"field errors of 8 MiB",
       {{"details", {{"errors", {{"name", std::string(huge, 'f')}}}}}},
       "name: " + std::string(cap - 6, 'f') + "\u2026"},
      {"exactly the cap is kept whole", {{"error", std::string(cap, 'y')}}, std::string(cap, 'y')},
      {"a short message is kept whole", {{"message", "Project not found"}}, "Project not found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const ClientError e = client::map_error_response(answer(500, k.body.dump()));
    EXPECT_EQ(types::to_string(e), "HTTP error (500): " + k.message);
  }

  // The 402 advice follows the quoted part, whole.
  const ClientError credits = client::map_error_response(
      answer(402, nlohmann::json{{"message", std::string(huge, 'z')}}.dump()));
  EXPECT_EQ(types::to_string(credits),
            std::string(cap, 'z') + "\u2026\n\n" + std::string(client::kInsufficientCreditsAdvice));

  // Overrides the still living defaults within this test, and shows that the cap is read when a
  // message is made.
  const ScopedSettings small(
      std::map<std::string, std::string>{{"QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES", "5"}});
  EXPECT_EQ(client::extract_error_body_message(nlohmann::json{{"message", "abcdefgh"}}, 500),
            "abcde\u2026");
}

// The three steps that clean a plain text or HTML excerpt, each by itself.
TEST(ErrorMapping, TextOperations) {
  // A tag turns into a blank rather than nothing, so the words on its two sides do not run
  // together; a stray ">" does too.
  EXPECT_EQ(client::strip_html_tags("a<b>c</b>d>e"), "a c d e");
  // "&amp;" is resolved before "&lt;", so the doubly escaped "&amp;lt;" comes out as "<" and not
  // as "&lt;". The no-break space becomes an ordinary blank.
  EXPECT_EQ(client::decode_html_entities("&amp;lt; &nbsp;&quot;&#39;&gt;"), "<  \"'>");
  // Unicode blanks count as well: the no-break space and the em space between b and c shrink to
  // one ordinary blank.
  EXPECT_EQ(client::collapse_whitespace("  a \t\n b\u00a0\u2003c  "), "a b c");
}

class ErrorShapesThroughTheCore : public ClientFixture {};

// Sends the fake's replies through a real client, so the mapping is checked on headers and bodies
// that came over HTTP and not on structs built by hand.
TEST_F(ErrorShapesThroughTheCore, CannedRepliesOfTheFake) {
  auto c = make_client();
  client::RequestOptions once;
  // Without retries the first answer is the result, so the 500 and 502 cases do not wait for
  // further attempts.
  once.max_retries = 0;
  struct Case {
    const char* name;
    Reply reply;
    std::string display;
  };
  const Case cases[] = {
      {"edge page", replies::html_error(502, "origin | 502: Bad gateway", "7f00aa11"),
       "HTTP error (502): Cloudflare 502: Bad gateway (origin); ray_id=7f00aa11"},
      {"plain text", replies::text("upstream hiccup", 500),
       "HTTP error (500): HTTP 500 error: upstream hiccup"},
      {"credits", replies::insufficient_credits("Out of credits", 10, 3),
       "Out of credits\n\n" + std::string(client::kInsufficientCreditsAdvice)},
      {"not found", replies::error(404, "Project not found"),
       "HTTP error (404): Project not found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each round registers the same method and path again; the newest route wins, so the earlier
    // reply no longer counts. The client is asked for "/e" and adds the "/api/v1" itself.
    fake.route("GET", "/api/v1/e", k.reply);
    auto r = c.request<types::JsonValue>("GET", "/e", nullptr, once);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(types::to_string(r.error()), k.display);
  }
}

}  // namespace
}  // namespace qx::testing
