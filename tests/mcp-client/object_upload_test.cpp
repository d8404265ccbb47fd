// The object-store client against a second fake host: only the listed
// headers go out, the body streams from its source with its length,
// nothing is followed or retried, uploads to one store share a kept
// connection, and bad addresses or headers are refused before a byte is
// sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake-service/object_store.hpp"
#include "mcp-client/http.hpp"

namespace qx::testing {
namespace {

std::uint64_t object_upload_fnv(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

class ObjectUploadTest : public ::testing::Test {
 protected:
  ObjectUploadTest() {
    // Past the store's kept bytes, with a pattern that shows a shifted chunk.
    for (std::size_t i = 0; content.size() < (3u << 20) + 17; ++i) content += std::to_string(i) + ",";
  }

  // The content from its start, in the fragments the transfer asks for.
  struct Body {
    std::string_view bytes;
    std::size_t at = 0;
  };
  static std::optional<std::size_t> pull(void* context, char* out, std::size_t size) {
    auto* body = static_cast<Body*>(context);
    const std::size_t n = std::min(size, body->bytes.size() - body->at);
    std::memcpy(out, body->bytes.data() + body->at, n);
    body->at += n;
    return n;
  }

  client::ObjectUpload upload(std::string url) {
    body = Body{content};
    client::ObjectUpload u;
    u.url = std::move(url);
    u.headers = {{"Content-Type", "video/mp4"}, {"x-amz-meta-origin", "init"}};
    u.body_source = pull;
    u.body_source_context = &body;
    u.content_length = content.size();
    u.time_limit = std::chrono::seconds(20);
    return u;
  }

  std::string content;
  Body body;
  FakeObjectStore store;
};

TEST_F(ObjectUploadTest, SendsOnlyTheListedHeadersAndTheWholeFile) {
  auto result = client::put_object(upload(store.url_for("c1?X-Sig=a%2Fb&e=1")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 200);

  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), 1u);
  const RecordedRequest& put = puts[0];
  // The pre-signed address's query arrives exactly as it was written.
  EXPECT_EQ(put.target, "/objects/c1?X-Sig=a%2Fb&e=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : put.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "x-amz-meta-origin",
                                             "Content-Length"}));
  EXPECT_EQ(put.header("Content-Type"), "video/mp4");
  EXPECT_EQ(put.header("x-amz-meta-origin"), "init");
  EXPECT_EQ(put.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(put.body_bytes, content.size());
  EXPECT_EQ(put.body_digest, object_upload_fnv(content));
}

TEST_F(ObjectUploadTest, RefusalsAndRedirectsComeBackAsTheirStatus) {
  struct Case {
    Reply reply;
    std::uint16_t status;
  };
  const Case cases[] = {
      {replies::error(403, "signature expired"), 403},
      {replies::error(413, "too large"), 413},
      {Reply{204, {}, ""}, 204},
      {replies::redirect(307, store.url_for("elsewhere")), 307},
  };
  for (const Case& c : cases) {
    store.service().clear_requests();
    store.answer(c.reply);
    auto result = client::put_object(upload(store.url_for("c2")));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, c.status);
    // Sent once: no retry, no redirect followed.
    EXPECT_EQ(store.requests().size(), 1u) << c.status;
  }
}

TEST_F(ObjectUploadTest, AStalledStoreEndsAtTheTimeLimit) {
  store.answer(replies::slow(Reply{200, {}, ""}, std::chrono::seconds(10)));
  client::ObjectUpload u = upload(store.url_for("c3"));
  u.time_limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto result = client::put_object(u);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, client::HttpErrorKind::Timeout);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ObjectUploadTest, AFileShorterThanItsLengthFailsTheTransfer) {
  client::ObjectUpload u = upload(store.url_for("c4"));
  u.content_length = content.size() + 10;
  auto result = client::put_object(u);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, client::HttpErrorKind::Transfer);
  EXPECT_NE(result.error().message.find("ended before"), std::string::npos);
}

TEST_F(ObjectUploadTest, BadAddressesAndHeadersAreRefusedBeforeSending) {
  for (const std::string& url : {std::string("ftp://127.0.0.1/objects/x"), std::string("/objects/x"),
                                std::string("file:///etc/hosts"), std::string("http://"),
                                std::string("not a url")}) {
    auto result = client::put_object(upload(url));
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().kind, client::HttpErrorKind::InvalidRequest);
    EXPECT_EQ(result.error().message, "unsupported upload URL") << url;
  }
  struct HeaderCase {
    client::HttpHeader header;
    std::string message;
  };
  const HeaderCase headers[] = {
      {{"X Bad", "v"}, "invalid upload header X Bad"},
      {{"", "v"}, "invalid upload header "},
      {{"X-Split", "a\r\nAuthorization: Bearer t"}, "invalid upload header X-Split"},
      {{"X-Nul", std::string("a\0b", 3)}, "invalid upload header X-Nul"},
      {{"X-Lf", "a\nb"}, "invalid upload header X-Lf"},
  };
  for (const HeaderCase& c : headers) {
    client::ObjectUpload u = upload(store.url_for("c5"));
    u.headers.push_back(c.header);
    auto result = client::put_object(u);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(result.error().surely_not_sent);
  }
  // A body owed with nowhere to take it from.
  client::ObjectUpload sourceless = upload(store.url_for("c6"));
  sourceless.body_source = nullptr;
  auto result = client::put_object(sourceless);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "the upload has no body source");
  EXPECT_TRUE(store.requests().empty());
}

// What the store recorded of each PUT, in order: its key and whether its
// body is the content whole.
std::vector<std::pair<std::string, bool>> object_upload_landed(const FakeObjectStore& store,
                                                               std::string_view content) {
  std::vector<std::pair<std::string, bool>> landed;
  for (const RecordedRequest& put : store.puts()) {
    landed.emplace_back(put.path, put.body_bytes == content.size() &&
                                      put.body_digest == object_upload_fnv(content));
  }
  return landed;
}

TEST_F(ObjectUploadTest, UploadsToOneStoreGoOnOneConnection) {
  for (const char* key : {"k1", "k2", "k3"}) {
    auto result = client::put_object(upload(store.url_for(key)));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, 200);
  }
  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[1].connection, puts[0].connection);
  EXPECT_EQ(puts[2].connection, puts[0].connection);
  EXPECT_EQ(store.service().connections_opened(), 1u);
  EXPECT_EQ(object_upload_landed(store, content),
            (std::vector<std::pair<std::string, bool>>{
                {"/objects/k1", true}, {"/objects/k2", true}, {"/objects/k3", true}}));
}

// A connection is kept for the store uploaded to last, not for each one
// ever used: idle connections stay as few as the kept handles.
TEST_F(ObjectUploadTest, OnlyTheLastStoresConnectionIsKept) {
  FakeObjectStore other;
  for (FakeObjectStore* to : {&store, &other, &store}) {
    auto result = client::put_object(upload(to->url_for("turn")));
    ASSERT_TRUE(result.ok()) << result.error().message;
  }
  EXPECT_EQ(store.service().connections_opened(), 2u);
  EXPECT_EQ(other.service().connections_opened(), 1u);
  EXPECT_EQ(object_upload_landed(store, content),
            (std::vector<std::pair<std::string, bool>>{{"/objects/turn", true},
                                                       {"/objects/turn", true}}));
}

TEST_F(ObjectUploadTest, AConnectionTheStoreClosedIsOpenedAgain) {
  Reply unannounced{200, {}, ""};
  unannounced.close_after = true;
  Reply announced{200, {{"Connection", "close"}}, ""};
  announced.close_after = true;
  for (const Reply& closing : {unannounced, announced}) {
    FakeObjectStore closer;
    closer.answer(closing);
    auto first = client::put_object(upload(closer.url_for("before")));
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The close has reached this side before the next upload looks.
    ASSERT_TRUE(closer.service().wait_for_closed_by_fake(1, std::chrono::seconds(10)));
    closer.answer(Reply{200, {}, ""});
    auto second = client::put_object(upload(closer.url_for("after")));
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->status, 200);
    const auto puts = closer.puts();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_NE(puts[1].connection, puts[0].connection);
    EXPECT_EQ(closer.service().connections_opened(), 2u);
    EXPECT_EQ(object_upload_landed(closer, content),
              (std::vector<std::pair<std::string, bool>>{{"/objects/before", true},
                                                         {"/objects/after", true}}));
  }
}

TEST_F(ObjectUploadTest, AKeptConnectionDyingUnderAnUploadIsToldAndNotSentAgain) {
  // The store took the whole body before it closed without an answer, so
  // it may have kept it: sent again, it would hold the object twice over
  // without the caller knowing.
  for (const Reply& dying : {replies::dropped(), replies::reset_connection()}) {
    FakeObjectStore store_here;
    auto kept = client::put_object(upload(store_here.url_for("kept")));
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    store_here.answer(dying);
    auto died = client::put_object(upload(store_here.url_for("died")));
    ASSERT_FALSE(died.ok());
    EXPECT_EQ(died.error().kind, client::HttpErrorKind::Transfer);
    EXPECT_FALSE(died.error().surely_not_sent);
    EXPECT_EQ(died.error().message, "connection closed before any response");
    store_here.answer(Reply{200, {}, ""});
    auto next = client::put_object(upload(store_here.url_for("next")));
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(object_upload_landed(store_here, content),
              (std::vector<std::pair<std::string, bool>>{
                  {"/objects/kept", true}, {"/objects/died", true}, {"/objects/next", true}}));
  }
}

}  // namespace
}  // namespace qx::testing
