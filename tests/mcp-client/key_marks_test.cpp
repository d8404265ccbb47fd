#include "mcp-client/key_marks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/key_material.hpp"
#include "support/keys_in_texts.hpp"
#include "support/text_encodings.hpp"

namespace qx::client {
namespace {

using nlohmann::json;
using qx::testing::json_string_of;
using qx::testing::KeyInText;
using qx::testing::keys_in_texts;
using qx::testing::marked_in_place;
using qx::testing::text_repeating;

// A key's lines as the strings of an array, as a notebook's cell keeps them.
json lines_of(std::string_view key) {
  json lines = json::array();
  while (!key.empty()) {
    const std::size_t end = key.find('\n');
    lines.push_back(std::string(key.substr(0, end)));
    key.remove_prefix(end == std::string_view::npos ? key.size() : end + 1);
  }
  return lines;
}

void expect_mark_in_place(const std::string& sent, const KeyInText& form) {
  EXPECT_EQ(sent.find(form.telltale), std::string::npos) << sent;
  EXPECT_NE(sent.find(types::private_key_mark(form.what)), std::string::npos) << sent;
}

TEST(BodyWithoutPrivateKeys, EachFormInAJsonBodyLeavesAsItsMarkAndTheRestWhole) {
  for (const KeyInText& form : keys_in_texts()) {
    SCOPED_TRACE(form.form);
    const std::string head = R"({"title":"Stop checkpoint","message":)";
    const std::string tail = R"(,"tags":["hook","stop"]})";
    const auto sent = body_without_private_keys(head + json_string_of(text_repeating(form)) + tail);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(json::accept(*sent)) << *sent;
    const std::string message = json::parse(*sent).at("message");
    EXPECT_TRUE(marked_in_place(message, form));
    // Byte for byte the body it was, but for the key's place.
    EXPECT_EQ(*sent, head + json_string_of(message) + tail);
  }
}

// A report the hook writes as JSON text, sent inside a JSON string: the key
// lies there escaped twice.
TEST(BodyWithoutPrivateKeys, AKeyInsideJsonTextInsideAStringIsMarkedToo) {
  for (const KeyInText& form : keys_in_texts()) {
    SCOPED_TRACE(form.form);
    const json report = {{"hook", "stop"}, {"last_assistant_message", text_repeating(form)}};
    const std::string body =
        R"({"content":)" + json_string_of(report.dump()) + R"(,"event_type":"operation"})";
    const auto sent = body_without_private_keys(body);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(json::accept(*sent)) << *sent;
    const json value = json::parse(*sent);
    EXPECT_EQ(value.at("event_type"), "operation");
    const std::string content_text = value.at("content");
    ASSERT_TRUE(json::accept(content_text)) << content_text;
    const json content = json::parse(content_text);
    EXPECT_EQ(content.at("hook"), "stop");
    EXPECT_TRUE(marked_in_place(content.at("last_assistant_message").get<std::string>(), form));
  }
}

TEST(BodyWithoutPrivateKeys, AKeyWhoseLinesAreStringsOfAnArrayKeepsTheBodyJson) {
  const KeyInText form = keys_in_texts()[1];
  const std::string body = json{{"source", lines_of(form.key)}, {"cell", 3}}.dump();
  const auto sent = body_without_private_keys(body);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(json::accept(*sent)) << *sent;
  EXPECT_EQ(json::parse(*sent).at("cell"), 3);
  expect_mark_in_place(*sent, form);
}

// Every form a key is kept in that a text can hold (the binary ones are
// files, never a text), inside a JSON string as a hook sends it: the mark
// its refusal names stands where it was and the body stays JSON; a
// look-alike goes as it was.
TEST(BodyWithoutPrivateKeys, EveryTextFormOfAKeyIsMarkedAndNoLookAlike) {
  for (const qx::testing::KeyForm& form : qx::testing::private_key_forms()) {
    if (!types::valid_utf8(form.bytes)) continue;
    SCOPED_TRACE(form.name);
    const auto sent =
        body_without_private_keys(json{{"message", "Read it:\n" + form.bytes + "\nDone."}}.dump());
    ASSERT_TRUE(sent);
    ASSERT_TRUE(json::accept(*sent)) << *sent;
    const std::string message = json::parse(*sent).at("message");
    EXPECT_TRUE(message.starts_with("Read it:\n") && message.ends_with("\nDone.")) << message;
    EXPECT_NE(message.find(types::private_key_mark(form.what)), std::string::npos) << message;
    EXPECT_TRUE(types::private_keys_in(message).empty()) << message;
  }
  for (const qx::testing::KeyForm& control : qx::testing::key_form_controls()) {
    if (!types::valid_utf8(control.bytes)) continue;
    SCOPED_TRACE(control.name);
    EXPECT_FALSE(body_without_private_keys(json{{"message", control.bytes}}.dump()));
  }
}

// A text clipped inside a key (a tool result cut to its length) holds the
// key's start, which a text's rule marks.
TEST(BodyWithoutPrivateKeys, AKeyCutOffInATextIsMarked) {
  const std::string rsa = qx::testing::rsa_private_key(17);
  const std::string cut = rsa.substr(0, rsa.size() / 2);
  const std::string telltale = qx::testing::key_line_after(rsa, "-----BEGIN");
  const std::string cut_body =
      json{{"files", {{{"path", "src/a.txt"}, {"content", "before\n" + cut}}}}}.dump();
  const auto as_text = body_without_private_keys(cut_body);
  ASSERT_TRUE(as_text);
  EXPECT_EQ(as_text->find(telltale), std::string::npos) << *as_text;
  EXPECT_NE(as_text->find(types::private_key_mark("an RSA private key")), std::string::npos);
}

TEST(BodyWithoutPrivateKeys, ABodyWithoutAKeyIsNotTouched) {
  for (const std::string_view body : {
           R"({"message":"nothing secret here","n":1})",
           R"({"message":"a key file starts with -----BEGIN RSA PRIVATE KEY-----"})",
           "",
           "not JSON at all",
       }) {
    EXPECT_FALSE(body_without_private_keys(body)) << body;
  }
}

TEST(BodyWithoutPrivateKeys, ATextThatIsNotJsonIsMarkedAsText) {
  const KeyInText form = keys_in_texts()[0];
  const auto sent = body_without_private_keys(text_repeating(form));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(marked_in_place(*sent, form));
}

// Marks that broke the body's JSON (no shape the scan knows does) give way
// to the body's own strings, each marked.
TEST(MarkedJsonBody, MarksThatBreakTheJsonGiveWayToEachStringMarked) {
  const KeyInText form = keys_in_texts()[0];
  const std::string body =
      R"({"b":"keep","m":)" + json_string_of(text_repeating(form)) + R"(,"n":[1,"two"]})";
  // The span run on past the string's closing quote.
  const std::size_t key_at = body.find("-----BEGIN");
  const std::string broken = body.substr(0, key_at) + types::private_key_mark(form.what) + "}";
  ASSERT_FALSE(json::accept(broken));

  const std::string sent = marked_json_body(body, broken);
  ASSERT_TRUE(json::accept(sent)) << sent;
  json value = json::parse(sent);
  EXPECT_TRUE(marked_in_place(value.at("m").get<std::string>(), form));
  value.erase("m");
  EXPECT_EQ(value, (json{{"b", "keep"}, {"n", {1, "two"}}}));

  // Marks that keep it JSON are no proof that they kept every member: the
  // body's strings are marked all the same. A body that never was JSON
  // stays as given.
  const std::string lost = R"({"m":"[private key removed: x]"})";
  EXPECT_EQ(json::parse(marked_json_body(body, lost)), json::parse(sent));
  EXPECT_EQ(marked_json_body("not JSON " + form.key, "not JSON [mark"), "not JSON [mark");
}

// A key's tail (its last lines and END, its start cut off) in one member
// takes nothing of the members before it, however much they look like key
// text: a checkout's hex locator, ids, a digest.
TEST(BodyWithoutPrivateKeys, AKeysTailTakesOnlyItsOwnString) {
  const std::string key =
      qx::testing::pem_of("RSA PRIVATE KEY", qx::testing::pkcs1_rsa_private_key_der(91001));
  const std::size_t middle = key.find('\n', key.size() / 2) + 1;
  const std::string tail = key.substr(middle);
  const json members = {
      {"checkout_locator", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"installation_id", "0b3c2d4e-5f60-4718-9a2b-3c4d5e6f7081"},
      {"project_id", "prj_Zm9vYmFyYmF6cXV4cXV1eA"},
      {"digest", "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg="},
      {"limit", 10},
  };
  for (const char* kind : {"code", "memory", "docs"}) {
    SCOPED_TRACE(kind);
    json body = members;
    body["kind"] = kind;
    body["query"] = "why does deploy fail after\n" + tail;
    const auto sent = body_without_private_keys(body.dump());
    ASSERT_TRUE(sent.has_value());
    json value = json::parse(*sent);
    const std::string query = value.at("query").get<std::string>();
    EXPECT_TRUE(query.starts_with("why does deploy fail after")) << query;
    EXPECT_NE(query.find("[private key removed: "), std::string::npos) << query;
    EXPECT_EQ(query.find("-----END"), std::string::npos) << query;
    value.erase("query");
    json expected = members;
    expected["kind"] = kind;
    EXPECT_EQ(value, expected);
  }
}

TEST(MarkedJsonBody, AKeyNoStringHoldsWholeIsMarkedInTheWrittenText) {
  const KeyInText form = keys_in_texts()[1];
  const std::string body = lines_of(form.key).dump();
  expect_mark_in_place(marked_json_body(body, "[broken"), form);
}

// A text the key check could not judge whole (key-like base64 with a
// quote escaped six deep after each run, until what its escapes decode to
// passes the budget) leaves with the key before the stretch it stopped at
// marked, what lies between as it was, and everything from that stretch on
// replaced by the mark that says why.
TEST(BodyWithoutPrivateKeys, WhatTheCheckCouldNotJudgeLeavesAsItsMarkAfterTheKeysBeforeIt) {
  std::string decoys;
  for (std::uint32_t i = 0; decoys.size() < (std::size_t{512} << 10); ++i) {
    decoys += types::base64_standard(qx::testing::made_up_bytes(48, 96001 + i)) +
              std::string(63, '\\') + "\" ";
  }
  std::string prose;
  while (prose.size() < 20000) prose += "the build step reads this value from cache on start\n";
  const std::string rsa = qx::testing::rsa_private_key(96000);
  const std::string head = "Read it:\n" + rsa + prose;
  const auto sent = body_without_private_keys(head + decoys + "\nDone.");
  ASSERT_TRUE(sent);
  const std::string removed =
      "[text removed: the key check could not judge it (what its encodings decode to passes four "
      "times its size and 1 MiB)]";
  ASSERT_TRUE(sent->ends_with(removed)) << sent->substr(sent->size() - removed.size() - 200);
  EXPECT_EQ(sent->find(removed), sent->size() - removed.size());
  const std::string kept =
      "Read it:\n" + types::private_key_mark("an RSA private key") + "\n" + prose;
  EXPECT_TRUE(sent->starts_with(kept)) << sent->substr(0, 200);
  // From where the check stopped on, nothing of the text is left.
  EXPECT_FALSE(sent->ends_with("\nDone." + removed));
}

// A JSON body whose text the check could not judge whole, where every
// string alone can be: what is sent is JSON still, with every member, each
// key marked where it lies, and only values' text removed from where the
// whole body's judging stopped, never a member's name or a closing quote.
TEST(BodyWithoutPrivateKeys, ABodyTheCheckCouldNotJudgeWholeLeavesAsJson) {
  const auto decoys = [](std::uint32_t seed) {
    std::string out;
    for (std::uint32_t i = 0; out.size() < (std::size_t{160} << 10); ++i) {
      out += types::base64_standard(qx::testing::made_up_bytes(48, seed + i)) +
             std::string(63, '\\') + "\" ";
    }
    return out;
  };
  const std::string rsa = qx::testing::rsa_private_key(96100);
  for (const std::size_t strings : {std::size_t{4}, std::size_t{8}}) {
    SCOPED_TRACE(std::to_string(strings) + " strings of decoys");
    json body = {{"event_type", "operation"}, {"key", rsa}};
    for (std::size_t k = 0; k < strings; ++k) {
      body["part" + std::to_string(k)] = decoys(97000 + static_cast<std::uint32_t>(k) * 4000);
    }
    body["tail"] = "Done.";
    const auto sent = body_without_private_keys(body.dump());
    ASSERT_TRUE(sent);
    const json parsed = json::parse(*sent, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << sent->substr(sent->size() - std::min<std::size_t>(
                                                                         sent->size(), 300));
    // Each value is as it was, or holds a mark in place of what the check
    // did not judge or found to be a key.
    std::size_t removed = 0;
    for (const auto& [name, value] : body.items()) {
      ASSERT_TRUE(parsed.contains(name)) << name;
      ASSERT_TRUE(parsed[name].is_string()) << name;
      const std::string& now = parsed[name].get_ref<const std::string&>();
      if (value == now) continue;
      ++removed;
      EXPECT_TRUE(now.find("[text removed: the key check could not judge it") != std::string::npos ||
                  now.find(types::private_key_mark("an RSA private key")) != std::string::npos)
          << name << ": " << now.substr(0, 200);
    }
    EXPECT_GT(removed, 0u);
    EXPECT_EQ(sent->find("PRIVATE KEY-----"), std::string::npos);
  }
}

TEST(UrlWithoutPrivateKeys, AKeyInAQueryValueOrASegmentLeavesAsItsMark) {
  const std::string base = "http://127.0.0.1:4100";
  for (const KeyInText& form : keys_in_texts()) {
    SCOPED_TRACE(form.form);
    const std::string text = percent_encode_component(text_repeating(form));
    const struct {
      std::string head;
      std::string tail;
    } places[] = {{base + "/api/v1/docs?query=", "&limit=5"},
                  {base + "/api/v1/search/", "/hits?limit=5"}};
    for (const auto& place : places) {
      const auto sent = url_without_private_keys(place.head + text + place.tail);
      ASSERT_TRUE(sent) << place.head;
      ASSERT_TRUE(sent->starts_with(place.head) && sent->ends_with(place.tail)) << *sent;
      const std::string_view value = std::string_view(*sent).substr(
          place.head.size(), sent->size() - place.head.size() - place.tail.size());
      EXPECT_TRUE(marked_in_place(percent_decode(value), form));
      // Encoded again as one value.
      EXPECT_EQ(value, percent_encode_component(percent_decode(value)));
    }
  }
}

TEST(UrlWithoutPrivateKeys, AKeySplitOverTwoValuesTakesThePathWithIt) {
  const KeyInText form = keys_in_texts()[1];
  const std::size_t half = form.key.size() / 2;
  const std::string url =
      "http://127.0.0.1:4100/api/v1/docs?a=" + percent_encode_component(form.key.substr(0, half)) +
      "&b=" + percent_encode_component(form.key.substr(half));
  const auto sent = url_without_private_keys(url);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->starts_with("http://127.0.0.1:4100/")) << *sent;
  const std::string decoded = percent_decode(*sent);
  EXPECT_EQ(decoded.find(form.telltale), std::string::npos) << decoded;
  EXPECT_NE(decoded.find(types::private_key_mark(form.what)), std::string::npos) << decoded;
}

// Only the key's bytes change: the prose in its own value, the other
// values and the segments keep their escapes and their "+", which a query
// reads as a space; encoded again as "%2B" it would read as a "+".
TEST(UrlWithoutPrivateKeys, AMarkedUrlKeepsEveryOtherByteAPlusInAQueryToo) {
  const std::string rsa = qx::testing::rsa_private_key(19);
  const std::string key = rsa.substr(0, rsa.size() - 1);
  const std::string head =
      "http://127.0.0.1:4100/api/v1/docs/a+b%2Bc?q=deploy+keys&tag=c%2B%2B&text=Before+the+key.%0A";
  const std::string tail = "%0AAfter+the+key.&sort=date+desc&limit=5";
  const struct {
    const char* label;
    std::string key;
  } cases[] = {
      {"the key encoded as a URI component", qx::testing::uri_component_escaped(key)},
      {"the key form-encoded", qx::testing::form_escaped(key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto sent = url_without_private_keys(head + c.key + tail);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->starts_with(head) && sent->ends_with(tail)) << *sent;
    const std::string_view mark =
        std::string_view(*sent).substr(head.size(), sent->size() - head.size() - tail.size());
    EXPECT_EQ(qx::testing::form_unescaped(mark), types::private_key_mark("an RSA private key"))
        << *sent;
  }
}

TEST(UrlWithoutPrivateKeys, AUrlWithoutAKeyIsNotTouched) {
  for (const std::string_view url : {
           "http://127.0.0.1:4100/api/v1/docs?query=deploy%20keys&limit=5",
           "http://127.0.0.1:4100",
           "/relative/only?q=%zz%4",
       }) {
    EXPECT_FALSE(url_without_private_keys(url)) << url;
  }
}

TEST(PercentDecode, EscapesOfEitherCaseAndStrayPercents) {
  EXPECT_EQ(percent_decode("a%20b%2fc%2F%0A"), "a b/c/\n");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode(percent_encode_component("-----BEGIN X-----\r\n+/=")),
            "-----BEGIN X-----\r\n+/=");
}

}  // namespace
}  // namespace qx::client
