// The fake service itself: other tests lean on its routing and replies.
#include "fake-service/fake_service.hpp"

#include <gtest/gtest.h>

#include "mcp-client/http.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using client::HttpRequest;

// Talks to the fake through the real curl client, so a reply is checked as it arrives over the
// wire, not as the fake stores it.
class FakeServiceTest : public ::testing::Test {
 protected:
  // Returns a value, so it cannot use the fatal ASSERT macros. A failed transfer is recorded and
  // yields an empty response, whose status then fails the caller's own checks too.
  client::HttpResponse send(const std::string& method, const std::string& target,
                            std::optional<std::string> body = {}) {
    HttpRequest r;
    r.method = method;
    r.url = fake.base_url() + target;
    r.body = std::move(body);
    auto res = http->send(r);
    EXPECT_TRUE(res.ok());
    return res.ok() ? std::move(res).value() : client::HttpResponse{};
  }

  // Declared before the client, so it is destroyed after it and the service outlives the
  // connections made to it.
  FakeService fake;
  std::shared_ptr<client::HttpClient> http = client::make_curl_http_client().value();
};

// A ":id" stands for exactly one path segment, while a trailing "*" takes any number of them. That
// is why "/workspaces/w1" and ".../projects/extra" miss the pattern and "/files/a/b/c.txt"
// matches. The query plays no part in matching.
TEST_F(FakeServiceTest, RoutesByMethodAndPattern) {
  fake.route("GET", "/api/v1/workspaces/:id/projects", replies::json(R"("projects")"));
  fake.route("*", "/api/v1/files/*", replies::json(R"("files")"));
  fake.route("POST", "/api/v1/workspaces/:id/projects", replies::json(R"("created")", 201));

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/api/v1/workspaces/w1/projects?limit=5", 200, R"("projects")"},
      {"POST", "/api/v1/workspaces/w1/projects", 201, R"("created")"},
      {"DELETE", "/api/v1/files/a/b/c.txt", 200, R"("files")"},
      {"GET", "/api/v1/workspaces/w1", 404, ""},
      {"GET", "/api/v1/workspaces/w1/projects/extra", 404, ""},
      {"PUT", "/api/v1/workspaces/w1/projects", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = send(c.method, c.target, c.method == "GET" ? std::nullopt : std::optional("{}"));
    EXPECT_EQ(res.status, c.status);
    // A request without a route gets a 404 that says so, which lets a test tell a mistyped path
    // from a 404 it asked for.
    if (c.status == 404) {
      EXPECT_NE(res.body.find("no fake route"), std::string::npos);
    } else {
      EXPECT_EQ(res.body, c.body);
    }
  }
  // Unrouted requests are recorded too, so the count equals the number of cases, and path and
  // query are stored apart.
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].path, "/api/v1/workspaces/w1/projects");
  EXPECT_EQ(seen[0].query, "limit=5");
  EXPECT_EQ(seen[1].body, "{}");
}

// The first route would answer "1" with status 200; the 503 in front proves that the later
// registration replaced it.
TEST_F(FakeServiceTest, NewestRouteWinsAndSequencesRepeatTheirLast) {
  fake.route("GET", "/api/v1/status", replies::json("1"));
  fake.route("GET", "/api/v1/status",
             replies::failing_then(503, 2, replies::data_wrapped(R"({"ok":true})")));
  std::vector<int> statuses;
  // The sequence is two failures and then the good reply. The fourth request and the fifth one
  // below go past its end and get the last reply again.
  for (int i = 0; i < 4; ++i) statuses.push_back(send("GET", "/api/v1/status").status);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 200}));
  EXPECT_EQ(send("GET", "/api/v1/status").body, R"({"data":{"ok":true}})");
}

TEST_F(FakeServiceTest, CannedRepliesCarryTheirShapes) {
  fake.route("GET", "/limited", replies::rate_limited("Too many requests", 7));
  // The third argument leaves out X-RateLimit-Limit, the header without which the client's error
  // mapping ignores Retry-After.
  fake.route("GET", "/ungated", replies::rate_limited("Slow down", 7, false));
  fake.route("GET", "/credits", replies::insufficient_credits("Not enough credits", 50, 3));
  fake.route("GET", "/page", replies::html_error(502, "origin | 502: Bad gateway", "8c1f"));
  fake.route("GET", "/text", replies::text("upstream exploded", 500));
  fake.route("DELETE", "/gone", replies::no_content());

  auto limited = send("GET", "/limited");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(client::find_header(limited.headers, "Retry-After"), "7");
  EXPECT_TRUE(client::find_header(limited.headers, "X-RateLimit-Limit").has_value());
  EXPECT_EQ(limited.body, R"({"error":{"message":"Too many requests"}})");
  EXPECT_FALSE(client::find_header(send("GET", "/ungated").headers, "X-RateLimit-Limit"));

  auto credits = send("GET", "/credits");
  EXPECT_EQ(credits.status, 402);
  EXPECT_EQ(
      credits.body,
      R"({"error":{"message":"Not enough credits","details":{"required":50,"available":3}}})");

  auto page = send("GET", "/page");
  EXPECT_EQ(page.status, 502);
  EXPECT_EQ(client::find_header(page.headers, "Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(page.body.find("<title>origin | 502: Bad gateway</title>"), std::string::npos);

  auto text = send("GET", "/text");
  EXPECT_EQ(text.status, 500);
  EXPECT_EQ(text.body, "upstream exploded");

  auto gone = send("DELETE", "/gone");
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
}

// 1001 is odd on purpose: the two-byte chunk "ab" goes out 500 times and then once cut to its
// first letter, so the body must end in 'a'.
TEST_F(FakeServiceTest, StreamedBodiesAndBombsArriveAsDeclared) {
  fake.route("GET", "/stream", replies::streamed(1001, "ab"));
  fake.route("GET", "/bomb", replies::gzip_bomb(3));

  // The last chunk is cut to the announced length, and the connection
  // serves the next request.
  auto streamed = send("GET", "/stream");
  EXPECT_EQ(streamed.status, 200);
  ASSERT_EQ(streamed.body.size(), 1001u);
  EXPECT_EQ(streamed.body.substr(0, 4), "abab");
  EXPECT_EQ(streamed.body.back(), 'a');
  // The client can have the last byte before the service has marked the stream as ended, so the
  // counter is read only after this wait.
  EXPECT_TRUE(fake.wait_for_streams_ended(1, 5s));
  EXPECT_EQ(fake.streamed_bytes(), 1001u);

  // Inflates whole, trailer checks included, to exactly that much.
  auto bomb = send("GET", "/bomb");
  EXPECT_EQ(client::find_header(bomb.headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(bomb.body, std::string(std::size_t{3} << 20, ' '));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The same connection number shows that the stream was framed correctly: one byte too many or
  // too few would have spoiled the next answer.
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  // The 3 MiB travel as less than 8 KiB, so it was the client that inflated them.
  EXPECT_LT(std::stoul(std::string(client::find_header(bomb.headers, "Content-Length").value())),
            std::size_t{8} << 10);
}

// A handler gets the recorded request and finds headers whatever their case: "X-Probe" is sent and
// "x-probe" is looked up.
TEST_F(FakeServiceTest, HandlersSeeTheRequestAndWaitingTimesOut) {
  fake.route("POST", "/echo/:what", [](const RecordedRequest& r) {
    return replies::text(r.method + " " + r.path + " " + r.body + " " +
                         r.header("x-probe").value_or("-"));
  });
  HttpRequest r;
  r.method = "POST";
  r.url = fake.base_url() + "/echo/this";
  r.body = "payload";
  r.headers = {{"X-Probe", "yes"}};
  auto res = http->send(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body, "POST /echo/this payload yes");

  // The request was already answered, so the wait succeeds at once; the next one asks for a second
  // request that never comes and must give up by itself.
  EXPECT_TRUE(fake.wait_for_requests(1, 10ms));
  EXPECT_FALSE(fake.wait_for_requests(2, 50ms));
  fake.clear_requests();
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::testing
