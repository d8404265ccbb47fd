/*
 * Checks the curl-backed HttpClient from both ends of an exchange: what a local service recorded
 * and what send returned. A status such as 404 or 502 comes back as a response, while a failed
 * exchange comes back as an error with a kind and the flag surely_not_sent, which tells a caller
 * whether the service may have acted on the request. Tests set their routes first, then send, and
 * clear the records between rounds so that counts belong to one round. Several share one client
 * across requests on purpose, because kept connections, the remembered origin and shared transfers
 * only show that way. Socket helpers supply the connect failures, and an environment guard
 * supplies the proxy settings.
 */
#include "mcp-client/http.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::client {
namespace {

using namespace std::chrono_literals;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;
using ::testing::ElementsAre;
using ::testing::Pair;

// Not a void function, so it cannot use ASSERT; it records the failure and returns null instead.
// Default options matter to some tests, such as the one that expects the 64 MiB body limit.
std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  auto client = make_curl_http_client(options);
  EXPECT_TRUE(client.ok());
  return client.ok() ? std::move(client).value() : nullptr;
}

// Leaves headers, time limits and the stop token at their defaults; a test sets those it is about
// on the result.
HttpRequest request_to(const FakeService& fake, std::string method, std::string path,
                       std::optional<std::string> body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = fake.base_url() + path;
  r.body = std::move(body);
  return r;
}

// Takes a steady clock, so a change of the system time during a test cannot distort the result.
std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A "VmRSS"-style line of /proc/self/status, in KiB.
std::int64_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow at once, so that a field name that is only the start of a longer one
    // does not match.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // stoll skips the padding and stops at the unit: "VmRSS:     5120 kB" gives 5120.
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  ADD_FAILURE() << field << " missing from /proc/self/status";
  return 0;
}

// How far resident memory peaked above its level before `work`. Where the
// kernel will not reset the peak, the rise of the old peak is taken, which
// can only read lower.
template <class F>
std::int64_t peak_rise_kib(F&& work) {
  // On Linux, writing 5 here sets the process's peak, VmHWM, back to its present resident size.
  std::ofstream reset("/proc/self/clear_refs");
  // The flush makes the write happen now. Without it the text would sit in the stream's buffer
  // until after work ran, and the stream would look good even where the kernel refuses.
  reset << "5" << std::flush;
  // A failed open or write leaves the stream in a failed state, which selects the old peak as the
  // base.
  const std::int64_t before = reset ? status_kib("VmRSS") : status_kib("VmHWM");
  work();
  return status_kib("VmHWM") - before;
}

// Covers methods with and without a body, among them the unusual GET and DELETE with one, since
// libcurl by itself ties the choice of method to the presence of a body.
TEST(CurlHttpClient, SendsEachMethodWithItsBody) {
  FakeService fake;
  fake.route("*", "/echo", replies::json("{}"));
  auto client = make_client();

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> content_length;  // as received
  };
  // The third column is the expected Content-Length. Only POST announces an empty body with "0"; a
  // GET or DELETE without a body sends no length at all. With a body it is the byte count: {"x":1}
  // has 7.
  const std::vector<Case> cases = {
      {"GET", std::nullopt, std::nullopt}, {"DELETE", std::nullopt, std::nullopt},
      {"POST", std::nullopt, "0"},         {"POST", R"({"name":"a"})", "12"},
      {"PUT", R"({"x":1})", "7"},          {"PATCH", R"({"y":[1,2]})", "11"},
      {"DELETE", R"({"ids":[]})", "10"},   {"GET", "{}", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.value_or("(no body)"));
    fake.clear_requests();
    auto res = client->send(request_to(fake, c.method, "/echo?a=1&b=2", c.body));
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].path, "/echo");
    EXPECT_EQ(got[0].query, "a=1&b=2");
    // A missing and an empty body look alike here; the Content-Length check below tells them
    // apart.
    EXPECT_EQ(got[0].body, c.body.value_or(""));
    EXPECT_EQ(got[0].header("Content-Length"), c.content_length);
    // No form type slipped in, no 100-continue round trip.
    EXPECT_FALSE(got[0].header("Content-Type").has_value());
    // libcurl can add this header to larger uploads and then waits for an interim answer before it
    // sends the body.
    EXPECT_FALSE(got[0].header("Expect").has_value());
  }
}

// Two X-Extra headers with another between them show that repeated names are neither merged nor
// grouped. X-Empty is there because libcurl drops a header given as a bare "Name:" unless it is
// passed in a special form.
TEST(CurlHttpClient, KeepsTheOrderOfRequestHeaders) {
  FakeService fake;
  fake.route("POST", "/api/v1/things", replies::json("{}"));
  auto client = make_client();

  auto req = request_to(fake, "POST", "/api/v1/things", "{}");
  req.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "quorvelantrix-mcp/test"},
                 {"X-API-Key", "secret-key"},
                 {"X-Workspace-Id", "0b6f6f4e-5a4e-4c39-9a4b-6f1f5f1c2d3e"},
                 {"X-Extra", "first"},
                 {"X-Quorvelantrix-Model", "model-a"},
                 {"X-Extra", "second"},
                 {"X-Empty", ""}};
  auto res = client->send(req);
  ASSERT_TRUE(res.ok()) << res.error().message;

  auto got = fake.requests();
  ASSERT_EQ(got.size(), 1u);
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : got[0].headers) {
    // Keeps only names the test sent, since the transport adds some of its own, such as Host. The
    // break matters for X-Extra: it is listed twice in req.headers, and each received line would
    // otherwise be recorded twice.
    for (const auto& sent : req.headers) {
      if (name == sent.name) {
        ours.emplace_back(name, value);
        break;
      }
    }
  }
  EXPECT_THAT(ours, ElementsAre(Pair("Content-Type", "application/json"),
                                Pair("User-Agent", "quorvelantrix-mcp/test"),
                                Pair("X-API-Key", "secret-key"),
                                Pair("X-Workspace-Id", "0b6f6f4e-5a4e-4c39-9a4b-6f1f5f1c2d3e"),
                                Pair("X-Extra", "first"), Pair("X-Quorvelantrix-Model", "model-a"),
                                Pair("X-Extra", "second"), Pair("X-Empty", "")));
  // The caller's value must replace the transport's own and not stand beside it.
  EXPECT_EQ(got[0].header_count("User-Agent"), 1u);
}

// Response headers keep their order and their repeats: X-B appears on both sides of X-A with its
// two values. Looking up "content-type" also shows that find_header ignores case.
TEST(CurlHttpClient, ReturnsStatusReasonHeadersAndBody) {
  FakeService fake;
  qx::testing::Reply reply = replies::json(R"({"id":"p1"})", 201);
  reply.headers.emplace_back("X-B", "2");
  reply.headers.emplace_back("X-A", "1");
  reply.headers.emplace_back("X-B", "3");
  fake.route("POST", "/api/v1/projects", reply);
  auto client = make_client();

  auto res = client->send(request_to(fake, "POST", "/api/v1/projects", "{}"));
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->reason, "Created");
  EXPECT_EQ(res->body, R"({"id":"p1"})");
  EXPECT_EQ(find_header(res->headers, "content-type"), "application/json");
  std::vector<std::string> xs;
  for (const auto& h : res->headers) {
    if (h.name.starts_with("X-")) xs.push_back(h.name + "=" + h.value);
  }
  EXPECT_THAT(xs, ElementsAre("X-B=2", "X-A=1", "X-B=3"));
}

// The body has to survive as well, because the error mapping draws its message from it. An option
// that makes curl fail on 4xx and 5xx would lose it.
TEST(CurlHttpClient, ErrorStatusesAreResponsesNotFailures) {
  FakeService fake;
  fake.route("GET", "/missing", replies::error(404, "Project not found"));
  fake.route("GET", "/page", replies::html_error(502, "origin | 502: Bad gateway", "8a1b2c"));
  auto client = make_client();

  auto missing = client->send(request_to(fake, "GET", "/missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":{"message":"Project not found"}})");

  auto page = client->send(request_to(fake, "GET", "/page"));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->status, 502);
  EXPECT_NE(page->body.find("Cloudflare Ray ID: <strong>8a1b2c</strong>"), std::string::npos);
}

// The body arrives decoded, yet Content-Encoding still says gzip. Whoever reads the response must
// not take that header as a reason to inflate it again.
TEST(CurlHttpClient, AcceptsCompressedRepliesAndDecodesThem) {
  FakeService fake;
  const std::string big(20'000, 'q');
  fake.route("GET", "/zipped", replies::gzipped(replies::json("{\"text\":\"" + big + "\"}")));
  auto client = make_client();

  auto res = client->send(request_to(fake, "GET", "/zipped"));
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->body, "{\"text\":\"" + big + "\"}");
  EXPECT_EQ(find_header(res->headers, "Content-Encoding"), "gzip");

  // The offer must name every coding this libcurl build can decode, so the list is asked from the
  // library and not written down here; gzip is the one the test insists on.
  auto offered = fake.requests().at(0).header("Accept-Encoding").value_or("");
  const auto supported = curl_supported_encodings();
  EXPECT_THAT(supported, ::testing::Contains("gzip"));
  for (const auto& coding : supported) EXPECT_NE(offered.find(coding), std::string::npos) << coding;
}

// The service answers with the size it received and the last three bytes, so the expected text is
// "3145728:end". A lost tail or a doubled piece would change it.
TEST(CurlHttpClient, LargeBodiesTravelWhole) {
  FakeService fake;
  fake.route("PUT", "/upload", [](const RecordedRequest& r) {
    return replies::text(std::to_string(r.body.size()) + ":" + r.body.substr(r.body.size() - 3));
  });
  auto client = make_client();
  std::string body(3 * 1024 * 1024, 'a');
  body.replace(body.size() - 3, 3, "end");
  auto res = client->send(request_to(fake, "PUT", "/upload", body));
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->body, std::to_string(body.size()) + ":end");
}

// The limit applies to the decoded size. A mebibyte of one letter is tiny when zipped, so a check
// of the wire length alone would let "/zipped/over" pass.
TEST(CurlHttpClient, BodiesUpToTheLimitArriveWholeOneByteMoreDoesNot) {
  FakeService fake;
  fake.route("GET", "/plain/at", replies::text(std::string(kMiB, 'a')));
  fake.route("GET", "/plain/over", replies::text(std::string(kMiB + 1, 'a')));
  fake.route("GET", "/zipped/at", replies::gzipped(replies::text(std::string(kMiB, 'a'))));
  fake.route("GET", "/zipped/over", replies::gzipped(replies::text(std::string(kMiB + 1, 'a'))));
  HttpClientOptions options;
  // The same number sizes the bodies and appears in the message: 1 << 20 is 1048576.
  options.max_response_body_bytes = kMiB;
  auto client = make_client(options);

  for (std::string coding : {"plain", "zipped"}) {
    SCOPED_TRACE(coding);
    auto at = client->send(request_to(fake, "GET", "/" + coding + "/at"));
    ASSERT_TRUE(at.ok()) << at.error().message;
    EXPECT_EQ(at->body.size(), kMiB);

    auto over = client->send(request_to(fake, "GET", "/" + coding + "/over"));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(over.error().message, "response body exceeds the limit of 1048576 bytes");
    // The service had the request and answered it, so a caller must not treat the refusal as if
    // nothing had happened.
    EXPECT_FALSE(over.error().surely_not_sent);
  }
}

TEST(CurlHttpClient, LengthAnnouncedPastTheLimitIsRefusedBeforeTheBody) {
  FakeService fake;
  // 10 GB announced, then a byte a minute: waiting for the body would run
  // into the time limit.
  fake.route("*", "/huge", replies::streamed(10'000'000'000, "x", 60s));
  // No options, so the default limit applies: 67108864 bytes are 64 MiB.
  auto client = make_client();

  auto req = request_to(fake, "GET", "/huge");
  req.timeout = 30s;
  const auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::TooLarge) << res.error().message;
  EXPECT_EQ(res.error().message, "response body exceeds the limit of 67108864 bytes");
  // Well below the request's own 30 seconds, so the refusal came from the announced length and not
  // from the time limit.
  EXPECT_LT(elapsed_since(start), 10s);

  // A HEAD answer only names the length of a body it does not carry.
  req.method = "HEAD";
  res = client->send(req);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(find_header(res->headers, "Content-Length"), "10000000000");
}

// Without an announced length the client can only count what arrives, so the limit has to act in
// the middle of the transfer.
TEST(CurlHttpClient, EndlessBodyIsCutOffAtTheLimit) {
  FakeService fake;
  // No length: the body runs until the client hangs up.
  fake.route("GET", "/endless", replies::streamed(std::nullopt, std::string(64 * 1024, ' ')));
  HttpClientOptions options;
  options.max_response_body_bytes = kMiB;
  // The 1 MiB limit is far below the 64 MiB allowed for the service's count, which leaves room for
  // data already handed to the socket buffers.
  auto client = make_client(options);

  auto req = request_to(fake, "GET", "/endless");
  req.timeout = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::TooLarge) << res.error().message;
  EXPECT_LT(elapsed_since(start), 20s);
  // The client hung up rather than reading on; what the service got out is
  // the limit and the socket buffers' worth.
  ASSERT_TRUE(fake.wait_for_streams_ended(1, 20s));
  EXPECT_LT(fake.streamed_bytes(), 64 * kMiB);
}

TEST(CurlHttpClient, CompressionBombIsCutOffAtTheLimitWithMemoryFlat) {
  FakeService fake;
  // About 1 MB on the wire, 1 GiB once inflated.
  fake.route("GET", "/bomb", replies::gzip_bomb(1024));
  HttpClientOptions options;
  options.max_response_body_bytes = kMiB;
  auto client = make_client(options);

  auto req = request_to(fake, "GET", "/bomb");
  req.timeout = 60s;
  // Optional, because the result is assigned inside the measured lambda and is read after it.
  std::optional<HttpResult> res;
  const auto start = std::chrono::steady_clock::now();
  // Routes and client are set up before, so only the transfer is measured. The fake runs in the
  // same process, so its memory counts too; the 256 MiB allowed is wide, but well below the 1 GiB
  // that holding the inflated body would take.
  const auto rise = peak_rise_kib([&] { res = client->send(req); });
  EXPECT_LT(rise, 256 * 1024) << "KiB";
  EXPECT_LT(elapsed_since(start), 20s);
  ASSERT_FALSE(res->ok());
  EXPECT_EQ(res->error().kind, HttpErrorKind::TooLarge) << res->error().message;
}

// The reply is held for 3 seconds against a limit of 200 ms, so a result in under 2 seconds can
// only come from the limit.
TEST(CurlHttpClient, TimeLimitEndsASlowRequest) {
  FakeService fake;
  fake.route("GET", "/slow", replies::slow(replies::json("{}"), 3s));
  auto client = make_client();

  auto req = request_to(fake, "GET", "/slow");
  req.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout);
  EXPECT_LT(elapsed_since(start), 2s);
  // A request the service read may have been acted on. On a loaded machine
  // the limit can pass before a byte is written: then none arrives.
  if (res.error().surely_not_sent) {
    EXPECT_FALSE(fake.wait_for_requests(1, 500ms));
  } else {
    // The request may still be on its way into the fake's records when send returns, hence a wait
    // and not a plain count.
    EXPECT_TRUE(fake.wait_for_requests(1, 10s));
  }
}

TEST(CurlHttpClient, DeadlineShorterThanTheTimeLimitWins) {
  FakeService fake;
  fake.route("GET", "/slow", replies::slow(replies::json("{}"), 3s));
  auto client = make_client();

  auto req = request_to(fake, "GET", "/slow");
  // Long enough that only the deadline can explain an end within 2 seconds. Both bounds apply
  // together, and the earlier one ends the request.
  req.timeout = 20s;
  req.deadline = types::Deadline::after(250ms);
  auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout);
  EXPECT_LT(elapsed_since(start), 2s);

  // An expired deadline sends nothing at all.
  fake.clear_requests();
  // A deadline already in the past: send must notice it before it opens a connection or writes a
  // byte.
  req.deadline = types::Deadline::after(-1ms);
  res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout);
  EXPECT_TRUE(res.error().surely_not_sent);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(CurlHttpClient, StopTokenAbortsAWaitingTransferPromptly) {
  FakeService fake;
  fake.route("GET", "/slow", replies::slow(replies::json("{}"), 5s));
  auto client = make_client();

  std::stop_source stop;
  auto req = request_to(fake, "GET", "/slow");
  req.stop = stop.get_token();
  // Stops only after the service has seen the request, so the stop meets a transfer that is
  // waiting for its answer. If none is seen within 2 seconds it stops anyway, so the test cannot
  // hang.
  std::thread stopper([&] {
    fake.wait_for_requests(1, 2s);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  stopper.join();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Cancelled);
  // Well before curl's once-a-second idle progress call.
  EXPECT_LT(elapsed_since(start), 900ms);

  // Stopped before it starts: nothing is sent.
  fake.clear_requests();
  // The same request again: a stop token, once triggered, stays so, and this send finds it set
  // from the start.
  res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Cancelled);
  EXPECT_TRUE(res.error().surely_not_sent);
  EXPECT_EQ(fake.request_count(), 0u);
}

// A request the service may act on once it has all of it: stopped after
// it went out in full, its answer is waited for and returned; without the
// switch the same stop cuts it off.
TEST(CurlHttpClient, AStopAfterTheWholeRequestWentOutWaitsForTheAnswerWhenAsked) {
  FakeService fake;
  fake.route("POST", "/batch", replies::slow(replies::json(R"({"taken":true})"), 400ms));
  auto client = make_client();
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    fake.clear_requests();
    // A stop source cannot be reset, so each round needs a fresh one.
    std::stop_source stop;
    auto req = request_to(fake, "POST", "/batch");
    req.body = std::string(200000, 'b');
    req.stop = stop.get_token();
    // The one difference between the rounds. With it set, a stop no longer cuts off a request that
    // is out in full, so the caller learns what the service did with it.
    req.answered_once_sent = answered;
    // The request is recorded while its reply is still held for 400 ms, so the stop falls between
    // the two.
    std::thread stopper([&] {
      fake.wait_for_requests(1, 5s);
      stop.request_stop();
    });
    auto res = client->send(req);
    stopper.join();
    // Holds in both rounds: even the cancelled request reached the service, so Cancelled alone
    // does not mean unsent.
    ASSERT_EQ(fake.request_count(), 1u);
    if (answered) {
      ASSERT_TRUE(res.ok()) << res.error().message;
      EXPECT_EQ(res->body, R"({"taken":true})");
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().kind, HttpErrorKind::Cancelled);
    }
  }
}

// A 307 repeats method and body, so following it would hand the login body and both credential
// headers to another origin. The client returns the redirect itself as the response and leaves the
// decision to the caller.
TEST(CurlHttpClient, RedirectToAnotherOriginIsNotFollowed) {
  FakeService api;
  FakeService elsewhere;
  elsewhere.route("*", "*", replies::json("{}"));
  auto client = make_client();

  struct Case {
    std::string name;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"other port", elsewhere.base_url() + "/steal"},
      {"other host name", "http://localhost:" + std::to_string(api.port()) + "/steal"},
      {"other scheme", "https://127.0.0.1:" + std::to_string(api.port()) + "/steal"},
      {"scheme-relative", "//localhost:" + std::to_string(elsewhere.port()) + "/steal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.route("POST", "/api/v1/login", replies::redirect(307, c.location));
    api.clear_requests();
    auto req = request_to(api, "POST", "/api/v1/login", R"({"k":1})");
    req.headers = {{"X-API-Key", "secret-key"}, {"Authorization", "Bearer token"}};
    auto res = client->send(req);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->status, 307);
    // One request shows that the redirect was not followed back to the same service under its
    // other name either.
    EXPECT_EQ(api.request_count(), 1u);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Inside one origin, redirects are followed as HTTP clients commonly do: 307 keeps method and
// body, 303 turns into a GET without body, and 301 does that to a POST only, so a PUT stays a PUT.
TEST(CurlHttpClient, RedirectWithinTheOriginIsFollowed) {
  FakeService api;
  // Answers with the method it saw, so the response body alone tells how the second request was
  // made.
  api.route("*", "/new", [](const RecordedRequest& r) { return replies::json(r.method); });
  api.route("*", "/temporary", replies::redirect(307, "/new"));
  api.route("*", "/see-other", replies::redirect(303, "/new"));
  // An absolute address of the same origin, next to the relative ones above; both forms have to be
  // recognised as staying inside.
  api.route("*", "/moved", replies::redirect(301, api.base_url() + "/new"));
  auto client = make_client();

  struct Case {
    std::string method;
    std::string path;
    std::string final_method;
    bool body_kept;
  };
  const std::vector<Case> cases = {
      {"POST", "/temporary", "POST", true}, {"PATCH", "/temporary", "PATCH", true},
      {"POST", "/see-other", "GET", false}, {"POST", "/moved", "GET", false},
      {"PUT", "/moved", "PUT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    api.clear_requests();
    auto req = request_to(api, c.method, c.path, R"({"v":1})");
    req.headers = {{"Content-Type", "application/json"}, {"X-API-Key", "secret-key"}};
    auto res = client->send(req);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.final_method);
    auto got = api.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].path, "/new");
    EXPECT_EQ(got[1].method, c.final_method);
    EXPECT_EQ(got[1].body, c.body_kept ? R"({"v":1})" : "");
    // Credentials go along here, in contrast to a redirect that leaves the origin.
    EXPECT_EQ(got[1].header("X-API-Key"), "secret-key");
  }
}

// Whichever road built a request, a key in its text reaches the service as
// its mark: in the body, in a query value, and in the body a redirect
// within the origin sends again.
TEST(CurlHttpClient, APrivateKeyLeavesOnlyAsItsMark) {
  FakeService api;
  api.route("*", "/api/v1/memory/events", replies::json("{}"));
  api.route("*", "/api/v1/docs", replies::json("{}"));
  api.route("*", "/old-events", replies::redirect(307, "/api/v1/memory/events"));
  auto client = make_client();
  using qx::testing::marked_in_place;
  for (const qx::testing::KeyInText& form : qx::testing::keys_in_texts()) {
    SCOPED_TRACE(form.form);
    const std::string text = qx::testing::text_repeating(form);
    const std::string body =
        R"({"title":"Stop checkpoint","content":)" + qx::testing::json_string_of(text) + "}";
    api.clear_requests();
    // The second path redirects with 307, so its request leaves two records, and the body is sent
    // twice.
    for (const char* path : {"/api/v1/memory/events", "/old-events"}) {
      auto res = client->send(request_to(api, "POST", path, body));
      ASSERT_TRUE(res.ok()) << res.error().message;
      EXPECT_EQ(res->status, 200);
    }
    auto res = client->send(request_to(
        api, "GET", "/api/v1/docs?query=" + percent_encode_component(text) + "&limit=5"));
    ASSERT_TRUE(res.ok()) << res.error().message;

    const auto got = api.requests();
    // In order: the direct POST, the POST to "/old-events", its repeat at the new address, and the
    // GET. Indexes 0 and 2 are therefore the two bodies that reached the events path.
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i : {0u, 2u}) {
      EXPECT_EQ(got[i].path, "/api/v1/memory/events");
      // Parses without exceptions, so a body broken by the replacement fails the next check with
      // its text shown.
      const nlohmann::json sent = nlohmann::json::parse(got[i].body, nullptr, false);
      ASSERT_TRUE(sent.is_object()) << got[i].body;
      EXPECT_EQ(sent.value("title", ""), "Stop checkpoint");
      EXPECT_TRUE(marked_in_place(sent.value("content", ""), form));
      // The mark and the key differ in length, so the length has to be computed after the
      // replacement. A stale one would cut the body or leave the service waiting for more.
      EXPECT_EQ(got[i].header("Content-Length"), std::to_string(got[i].body.size()));
    }
    const std::string query = got[3].query;
    ASSERT_TRUE(query.starts_with("query=") && query.ends_with("&limit=5")) << query;
    // Cuts off "query=" with 6 characters and "&limit=5" with 8, then decodes. The client must
    // find the key through the percent-encoding and leave the other parameter alone.
    EXPECT_TRUE(marked_in_place(percent_decode(query.substr(6, query.size() - 6 - 8)), form));
  }
}

// A file's bytes read to be uploaded are judged as a file is: a key's start
// without its end is none and goes up as read, while in a text it is
// marked.
TEST(CurlHttpClient, FilesBytesGoAsReadWhereATextsKeyStartIsMarked) {
  FakeService api;
  api.route("POST", "/api/v1/ingest", replies::json("{}"));
  auto client = make_client();
  // Only the first 900 characters are used below, so the text has the start of a key and no end.
  const std::string rsa = qx::testing::rsa_private_key(19);
  const std::string body =
      nlohmann::json{{"files", {{{"path", "a.txt"}, {"content", rsa.substr(0, 900)}}}}}.dump();
  for (const bool files : {true, false}) {
    SCOPED_TRACE(files);
    api.clear_requests();
    auto req = request_to(api, "POST", "/api/v1/ingest", body);
    // The switch tells the client that the body carries contents read from files, and only then is
    // the unfinished key left as it is.
    req.body_holds_read_files = files;
    ASSERT_TRUE(client->send(req).ok());
    ASSERT_EQ(api.request_count(), 1u);
    const std::string got = api.requests()[0].body;
    // Both checks turn with the switch: with it the body arrives byte for byte and without a mark,
    // without it the body is changed and bears the mark.
    EXPECT_EQ(got == body, files) << got;
    EXPECT_EQ(got.find("[private key removed: an RSA private key]") != std::string::npos, !files);
  }
}

TEST(CurlHttpClient, EndlessRedirectsEndInAnError) {
  FakeService api;
  api.route("GET", "/loop", replies::redirect(302, "/loop"));
  HttpClientOptions options;
  options.max_redirects = 3;
  auto client = make_client(options);
  auto res = client->send(request_to(api, "GET", "/loop"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer);
  // The first request and three followed redirects; the fourth redirect exceeds max_redirects and
  // ends in an error instead of being returned as a 302.
  EXPECT_EQ(api.request_count(), 4u);
}

// A port that is bound but not listening refuses connections at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname then tells which one it chose.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The port refuses only as long as the socket holds it. Once closed, another program could take
  // it, so the object has to outlive the requests sent to its url.
  ~RefusingPort() { ::close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A listener that never accepts, with its queue filled: the kernel drops
// further connection attempts, so a connect hangs until its time limit.
class FullBacklog {
 public:
  // With a backlog of 0 the kernel still holds a completed connection or so, hence several
  // fillers.
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a filler that finds the queue full would otherwise hang in connect
      // just as the tested client is meant to.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor, so that each goes on holding its place in the queue.
      fillers_.push_back(fd);
    }
    // The queue is full once a filler's handshake completes.
    std::vector<pollfd> polled;
    // poll returns once a filler has become writable, which is when its handshake is done, or
    // after 2 seconds at the latest.
    for (int fd : fillers_) polled.push_back({fd, POLLOUT, 0});
    ::poll(polled.data(), polled.size(), 2000);
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// The same kind as a slow answer, Timeout, but with the opposite flag: no connection came about,
// so not a byte of the request can have gone out, and even this POST may be repeated.
TEST(CurlHttpClient, ConnectTimeoutIsSurelyNotSent) {
  FullBacklog backlog;
  HttpClientOptions options;
  // Only the connect phase is shortened; the bound of 3 seconds below shows that this limit ended
  // the request.
  options.connect_timeout = 300ms;
  auto client = make_client(options);
  HttpRequest req;
  req.method = "POST";
  req.url = backlog.url("/api/v1/projects");
  req.body = "{}";
  auto start = std::chrono::steady_clock::now();
  auto res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout) << res.error().message;
  EXPECT_TRUE(res.error().surely_not_sent);
  EXPECT_LT(elapsed_since(start), 3s);
}

// Two POSTs that fail without any answer. The refused one never had a connection, while the
// dropped one was read first, and repeating it could create the project twice.
TEST(CurlHttpClient, TellsRequestsSurelyNotSentFromOtherFailures) {
  auto client = make_client();

  RefusingPort refusing;
  HttpRequest refused;
  refused.method = "POST";
  refused.url = refusing.url("/api/v1/projects");
  refused.body = "{}";
  auto res = client->send(refused);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(res.error().surely_not_sent);

  // The service read the request and hung up: it may have acted on it.
  FakeService fake;
  fake.route("GET", "/api/v1/ping", replies::json("{}"));
  fake.route("*", "/api/v1/projects", replies::dropped());
  res = client->send(request_to(fake, "POST", "/api/v1/projects", "{}"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer);
  EXPECT_FALSE(res.error().surely_not_sent);
}

// Each round first sends a ping, which leaves a kept connection for the request under test. That
// is the situation in which libcurl may repeat a request by itself when the connection dies before
// an answer.
TEST(CurlHttpClient, NonIdempotentRequestsAreNeverSentTwiceByTheTransport) {
  // A kept-alive connection that dies after the request went out, before
  // any answer: the transport must not quietly send a creation again.
  FakeService fake;
  fake.route("GET", "/api/v1/ping", replies::json("{}"));
  fake.route("*", "/api/v1/projects", replies::dropped());
  auto client = make_client();

  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  const Case cases[] = {{"POST", R"({"name":"p"})"}, {"POST", std::nullopt}, {"PATCH", "{}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.body ? " with body" : " without body"));
    ASSERT_TRUE(client->send(request_to(fake, "GET", "/api/v1/ping")).ok());
    // Drops the ping from the records, so the count of 1 below is about the creation alone. A
    // count of 2 would mean a silent repeat.
    fake.clear_requests();
    auto res = client->send(request_to(fake, c.method, "/api/v1/projects", c.body));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer);
    EXPECT_FALSE(res.error().surely_not_sent);
    EXPECT_EQ(fake.request_count(), 1u);
  }

  // A creation that succeeds still goes over a kept connection, with a body
  // or without.
  fake.route("POST", "/api/v1/things", replies::json("{}", 201));
  fake.clear_requests();
  // Alternates POSTs with and without a body, so neither form may avoid the repeat by giving up
  // connection reuse.
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> body =
        i % 2 == 0 ? std::optional<std::string>("{}") : std::nullopt;
    auto res = client->send(request_to(fake, "POST", "/api/v1/things", body));
    ASSERT_TRUE(res.ok()) << res.error().message;
  }
  // The service numbers its connections; a single number among four requests means that all of
  // them shared one.
  std::set<std::uint64_t> connections;
  for (const auto& r : fake.requests()) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), 1u);
}

TEST(CurlHttpClient, IdempotentRequestOnADroppedKeptConnectionMayHaveBeenSent) {
  // libcurl may send these again on a new connection by itself; whichever
  // copy was the last, the service read the request, so the caller must not
  // take it as unsent.
  FakeService fake;
  fake.route("GET", "/api/v1/ping", replies::json("{}"));
  fake.route("*", "/api/v1/projects", replies::dropped());
  auto client = make_client();
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    // These methods may be repeated without a different outcome, so the count is only bounded from
    // below; the flag must be false either way.
    SCOPED_TRACE(method);
    ASSERT_TRUE(client->send(request_to(fake, "GET", "/api/v1/ping")).ok());
    fake.clear_requests();
    const std::optional<std::string> body =
        std::string_view(method) == "PUT" ? std::optional<std::string>("{}") : std::nullopt;
    auto res = client->send(request_to(fake, method, "/api/v1/projects", body));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer);
    EXPECT_FALSE(res.error().surely_not_sent);
    EXPECT_GE(fake.request_count(), 1u);
  }
}

// A request on a reused connection has no connect step of its own. The lack of one must not be
// taken as proof that nothing was sent.
TEST(CurlHttpClient, TimeoutOnAKeptConnectionMayHaveBeenSent) {
  FakeService fake;
  fake.route("GET", "/api/v1/ping", replies::json("{}"));
  auto client = make_client();
  fake.route("POST", "/api/v1/slow", replies::slow(replies::json("{}"), 2s));
  auto slow = request_to(fake, "POST", "/api/v1/slow", "{}");
  slow.timeout = 200ms;
  // Opens the connection that the slow request then reuses.
  ASSERT_TRUE(client->send(request_to(fake, "GET", "/api/v1/ping")).ok());
  auto res = client->send(slow);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Timeout);
  EXPECT_FALSE(res.error().surely_not_sent);
}

// The status and headers arrived intact, but a body shorter than announced must not be passed on
// as a complete response.
TEST(CurlHttpClient, BodyBrokenOffIsATransferFailure) {
  FakeService fake;
  fake.route("GET", "/api/v1/big", replies::cut_short(replies::json(std::string(10'000, ' '))));
  auto client = make_client();
  auto res = client->send(request_to(fake, "GET", "/api/v1/big"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Transfer);
  EXPECT_FALSE(res.error().surely_not_sent);
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, since the pointer from getenv may not
  // outlive it. Only the name's pointer is kept, so it has to outlive the object, as a literal
  // does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Tells a variable that was unset from one that was empty, and puts back exactly that state.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CurlHttpClient, TakesTheProxyFromTheEnvironment) {
  FakeService proxy;
  proxy.route("*", "*", replies::json(R"({"via":"proxy"})"));
  RefusingPort origin;  // refuses anything that comes to it directly
  // curl reads this variable in lower case only. The others are unset for the test, so settings of
  // the machine it runs on can neither redirect the request nor exempt the host.
  ScopedEnv http_proxy("http_proxy", proxy.base_url());
  ScopedEnv all_proxy("ALL_PROXY", std::nullopt);
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  // Held in an optional so that it can be replaced halfway: emplace first destroys the old guard,
  // which restores the original value, and the new guard then saves that one.
  std::optional<ScopedEnv> no_proxy(std::in_place, "NO_PROXY", std::nullopt);
  auto client = make_client();

  HttpRequest req;
  req.url = origin.url("/api/v1/me");
  auto res = client->send(req);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->body, R"({"via":"proxy"})");
  ASSERT_EQ(proxy.request_count(), 1u);
  // A proxy is sent the whole address and not just the path, which proves that the request was
  // meant for the origin.
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/api/v1/me"));

  // A host named in NO_PROXY is reached directly.
  no_proxy.emplace("NO_PROXY", "127.0.0.1");
  // The same client sees the new value, so the environment is consulted for each request and not
  // once when the client is made. Refused by the origin, the request leaves the proxy's count at
  // 1.
  res = client->send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpErrorKind::Connect);
  EXPECT_EQ(proxy.request_count(), 1u);
}

// Malformed input is caught before any connection is made, so the flag is true for each case and
// the service sees nothing.
TEST(CurlHttpClient, RefusesMalformedRequestsWithoutSending) {
  FakeService fake;
  fake.route("*", "*", replies::json("{}"));
  auto client = make_client();

  struct Case {
    std::string name;
    HttpRequest request;
  };
  std::vector<Case> cases;
  cases.push_back({"method with a blank", request_to(fake, "GE T", "/x")});
  cases.push_back({"empty method", request_to(fake, "", "/x")});
  auto injected = request_to(fake, "GET", "/x");
  // Sent as it stands, the line break would end this header and begin a second one, X-API-Key, of
  // the value's choosing.
  injected.headers = {{"X-Note", "a\r\nX-API-Key: stolen"}};
  cases.push_back({"line break in a value", injected});
  auto bad_name = request_to(fake, "GET", "/x");
  bad_name.headers = {{"X Note", "a"}};
  cases.push_back({"blank in a name", bad_name});
  HttpRequest no_url;
  no_url.url = "not a url";
  cases.push_back({"no URL", no_url});
  HttpRequest file_url;
  // libcurl can read files by such addresses, so the scheme has to be checked before the address
  // gets that far.
  file_url.url = "file:///etc/passwd";
  cases.push_back({"not HTTP", file_url});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client->send(c.request);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpErrorKind::InvalidRequest);
    EXPECT_TRUE(res.error().surely_not_sent);
    // The message may name the problem but must not repeat the offending value, which could be a
    // secret and would land in logs.
    EXPECT_EQ(res.error().message.find("stolen"), std::string::npos);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// The origin of the service's address is remembered between requests; an
// address that shares its scheme and authority but is itself malformed is
// still refused, and one on another port is still a different origin.
TEST(CurlHttpClient, KnownOriginDoesNotLetMalformedAddressesThrough) {
  FakeService fake;
  fake.route("*", "*", replies::json("{}"));
  auto client = make_client();
  // Makes the client remember the origin; the cases below then start with a scheme and authority
  // it already knows.
  ASSERT_TRUE(client->send(request_to(fake, "GET", "/api/v1/ping")).ok());

  const std::string base = fake.base_url();
  const std::string port_less = base.substr(0, base.rfind(':'));
  const std::pair<std::string, std::string> cases[] = {
      {"blank in the path", base + "/api/v1/a b"},
      {"line break in the path", base + "/api/v1/a\r\nX-API-Key: stolen"},
      {"control byte in the query", base + "/api/v1/x?q=\x01"},
      {"port out of range", port_less + ":99999/api/v1/ping"},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    HttpRequest r;
    r.url = url;
    auto res = client->send(r);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpErrorKind::InvalidRequest);
    // A fixed text, so nothing of the refused address shows up in it.
    EXPECT_EQ(res.error().message, "invalid URL");
    EXPECT_TRUE(res.error().surely_not_sent);
  }
  // The one request is the ping at the top.
  EXPECT_EQ(fake.request_count(), 1u);
  // The remembered origin still serves the next well-formed address.
  EXPECT_TRUE(client->send(request_to(fake, "GET", "/api/v1/ping?x=1#top")).ok());
  EXPECT_EQ(fake.request_count(), 2u);
}

// The request driving the transfers may finish before one that joined it:
// the transfer left running goes on without it, on the client's own
// thread, instead of waiting for a driver that never comes.
TEST(CurlHttpClient, ATransferOutlivingTheRequestThatDroveItStillCompletes) {
  FakeService fake;
  std::atomic<bool> second_arrived{false};
  std::atomic<bool> first_done{false};
  fake.route("GET", "/api/v1/first", [&](const RecordedRequest&) {
    qx::testing::Reply reply = replies::json("{\"first\":true}");
    // Holds the first reply until the second request has arrived, so the two transfers are sure to
    // overlap.
    reply.release_when = [&] { return second_arrived.load(); };
    return reply;
  });
  fake.route("GET", "/api/v1/second", [&](const RecordedRequest&) {
    second_arrived = true;
    qx::testing::Reply reply = replies::json("{\"second\":true}");
    // Holds the second reply until send has returned for the first, so the second transfer is
    // still open when the thread that drove both is gone.
    reply.release_when = [&] { return first_done.load(); };
    return reply;
  });
  auto client = make_client();

  std::thread first([&] {
    auto res = client->send(request_to(fake, "GET", "/api/v1/first"));
    EXPECT_TRUE(res.ok() && res->body == "{\"first\":true}");
    first_done = true;
  });
  // The first request must be under way before the second starts; otherwise the second might
  // become the driver and the test would show nothing.
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(5)));
  const auto start = std::chrono::steady_clock::now();
  auto second = client->send(request_to(fake, "GET", "/api/v1/second"));
  first.join();
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->body, "{\"second\":true}");
  // Completion alone is not enough: a transfer picked up only by some late timeout would pass the
  // checks above but not this bound.
  EXPECT_LT(elapsed_since(start), std::chrono::seconds(5));
}

TEST(CurlHttpClient, ConcurrentRequestsShareConnections) {
  FakeService fake;
  fake.route("GET", "/api/v1/items/:id", [](const RecordedRequest& r) {
    return replies::json("{\"path\":\"" + r.path + "\"}");
  });
  auto client = make_client();

  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each request a path of its own: thread 3 asks for items 300 to 324. An answer
        // handed to the wrong thread then fails the comparison of the body.
        const std::string path = "/api/v1/items/" + std::to_string(t * 100 + i);
        auto res = client->send(request_to(fake, "GET", path));
        if (res.ok() && res->body == "{\"path\":\"" + path + "\"}") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kPerThread);

  // 200 requests may use at most 16 connections, two per thread. The slack allows for threads that
  // start at the same moment and find no idle connection yet.
  std::set<std::uint64_t> connections;
  for (const auto& r : fake.requests()) connections.insert(r.connection);
  // Kept-alive connections are reused across handles and threads.
  EXPECT_LE(connections.size(), static_cast<std::size_t>(2 * kThreads));
}

}  // namespace
}  // namespace qx::client
