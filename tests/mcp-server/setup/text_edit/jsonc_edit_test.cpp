// Hand-edited editor settings: lenient reading, and top-level edits that
// leave every byte the edit does not own where the user put it.
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::server::setup {
namespace {

using nlohmann::json;

// Checks the lenient JSON reader, the scanner that locates top-level members, and the editor that
// writes changes back into the user's own text. An edit takes three things: the original text, the
// value parsed from it, and the wanted value; the difference between the two values decides which
// bytes change. The old value must therefore come from the same text, which is why the tests call
// parsed on it and alter a copy. Many cases then parse the result again, to show that a text with
// the right look also has the right meaning. A failure in parsed is recorded without ending the
// test, and a null value is returned in its place.
json parsed(std::string_view text) {
  auto value = parse_json_like(text);
  EXPECT_TRUE(value) << (value ? "" : value.error());
  return value ? *value : json();
}

// The edit of `text` that sets or adds the members of `changes`, removing
// none.
std::string edited(std::string_view text, const json& changes) {
  // A blank file reads as an empty object (the edit record's rule).
  const json old_root =
      text.find_first_not_of(" \t\r\n") == std::string_view::npos ? json::object() : parsed(text);
  // Starting from a copy keeps the keys that `changes` does not mention. Left out of the new root,
  // they would count as deletions, which the editor refuses for keys not listed as removable.
  json new_root = old_root;
  // A value is replaced whole, with no merging into the old one: an object given here for
  // `mcpServers` drops the members it had before.
  for (const auto& [key, value] : changes.items()) new_root[key] = value;
  auto out = replace_top_level_json_keys(text, old_root, new_root);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : std::string();
}

TEST(JsonLike, CommentsTrailingCommasAndMarksReadAsThePlainValue) {
  const std::string commented =
      "{\n"
      "  \"url\": \"http://a//b\", // where it lives\n"
      "  /* block\n   comment */ \"list\": [1, 2,],\n"
      "}\n";
  // The `//` inside the address is string content and must not start a comment. The comma before
  // `]` is dropped too, so the strict parser can take the rest.
  EXPECT_EQ(parsed(commented), json::parse(R"({"url": "http://a//b", "list": [1, 2]})"));
  EXPECT_EQ(parsed("\xEF\xBB\xBF{}"), json::object());
  EXPECT_EQ(parsed("{\r\n  \"a\": 1 // note\r\n}"), json::parse(R"({"a": 1})"));

  struct Bad {
    std::string text;
    std::string message;
  };
  // Messages are compared by their beginning because the last one continues with the parser's own
  // text. The first two are found while comments are being stripped, before that parser could give
  // its account.
  const std::vector<Bad> bad = {
      {"{\"a\": \"open", "Unterminated string in JSON-like configuration"},
      {"{\"a\": 1 /* no end", "Unterminated block comment in JSON-like configuration"},
      {"{\"a\": }", "Failed to parse JSON: "},
  };
  for (const Bad& c : bad) {
    auto value = parse_json_like(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_TRUE(value.error().starts_with(c.message)) << value.error();
  }
  // The strict reader's position survives the stripping: line 3.
  auto late = parse_json_like("{\n// one\n\"a\": nope\n}");
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("line 3"), std::string::npos) << late.error();
}

TEST(JsonLike, StrippingKeepsLineBreaksAndStrings) {
  // The block comment leaves one space and its line break, so later positions keep their line
  // number. The line comment vanishes together with the carriage return after it, but the line
  // feed remains. `//x` is untouched because it lies in a string.
  auto stripped = strip_json_comments("{\"a\": \"//x\", /* one\ntwo */ \"b\": 1 // tail\r\n}");
  ASSERT_TRUE(stripped);
  EXPECT_EQ(*stripped, "{\"a\": \"//x\",  \n \"b\": 1 \n}");
}

TEST(JsoncScan, FindsTheTopLevelMembersAndTheirSpans) {
  // The text combines what could mislead a scanner: a byte order mark, a comment between colon and
  // value, a `]` inside a string, and a comma after the last member.
  const std::string text =
      "\xEF\xBB\xBF// head\n{ \"a\" : /* c */ 1, \"b\": {\"x\": [1, \"]\"]},\n}";
  auto scan = scan_jsonc_top_level(text);
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->entries.size(), 2u);
  EXPECT_EQ(scan->entries[0].key, "a");
  // The offsets count from the start of the original text, byte order mark included, and value_end
  // is one past the last byte. The span for `a` is therefore just `1`, without the comment before
  // it.
  EXPECT_EQ(text.substr(scan->entries[0].value_start,
                        scan->entries[0].value_end - scan->entries[0].value_start),
            "1");
  EXPECT_EQ(text.substr(scan->entries[1].value_start,
                        scan->entries[1].value_end - scan->entries[1].value_start),
            "{\"x\": [1, \"]\"]}");
  EXPECT_EQ(text[scan->close_brace], '}');
  // Nothing follows the brace here, so its offset is the last one in the text. The trailing comma
  // before it does not produce a third entry.
  EXPECT_EQ(scan->close_brace, text.size() - 1);
}

TEST(JsoncScan, RefusesWhatItCannotEditSafely) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Offsets in the messages are zero-based bytes: in `{"a": 1} extra` the brace is at 7, the space
  // at 8 and the `e` at 9. A repeated key is refused because the parsed value holds one member for
  // it, while the text holds two spans.
  const std::vector<Case> cases = {
      {"[1]", "expected a JSON object at the top level"},
      {"{\"a\": 1, \"a\": 2}", "refusing to edit a JSON object with duplicate top-level key 'a'"},
      {"{\"a\": 1} extra", "unexpected trailing content at offset 9"},
      {"{\"a\" 1}", "expected ':' after key 'a'"},
      {"{\"a\": 1", "unterminated top-level object"},
      {"{\"a\": [1}", "mismatched closing delimiter '}' at offset 8 (expected ']')"},
      {"{\"a\": [1, 2", "unterminated object or array"},
      {"{\"a\": 1 2}", "expected ',' or '}' after top-level value, found '2' at offset 8"},
      {"{1: 2}", "unexpected byte '1' at offset 1"},
      {"{\"a\": ", "unexpected end of input while reading value"},
      {"{\"a\": 1 /*", "unterminated block comment at offset 8"},
  };
  for (const Case& c : cases) {
    auto scan = scan_jsonc_top_level(c.text);
    ASSERT_FALSE(scan) << c.text;
    EXPECT_EQ(scan.error(), c.message) << c.text;
  }
}

TEST(JsoncEdit, ReplacingAValueKeepsEveryOtherByte) {
  const std::string text =
      "// user settings\n"
      "{\n"
      "  \"editor.fontSize\": 14, // big\n"
      "\n"
      "  \"mcpServers\": {\"old\": true},\n"
      "  /* keep me */\n"
      "  \"zeta\": [1,2]\n"
      "}\n";
  // The old object under `mcpServers` is replaced whole, and `old` disappears without a refusal,
  // since the rule against implicit deletion concerns top-level keys. `zeta` keeps its tight
  // `[1,2]`, which a fresh rendering of the document would have changed.
  const std::string out =
      edited(text, json{{"mcpServers", {{"quorvelantrix", {{"command", "q"}}}}}});
  EXPECT_EQ(out,
            "// user settings\n"
            "{\n"
            "  \"editor.fontSize\": 14, // big\n"
            "\n"
            "  \"mcpServers\": {\n"
            "    \"quorvelantrix\": {\n"
            "      \"command\": \"q\"\n"
            "    }\n"
            "  },\n"
            "  /* keep me */\n"
            "  \"zeta\": [1,2]\n"
            "}\n");
  // A second run with the same document changes nothing, whatever the
  // member order in the file.
  EXPECT_EQ(edited(out, parsed(out)), out);
}

TEST(JsoncEdit, AddsMembersInTheFilesOwnLayout) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The new comma belongs directly after the last value, not at the end of the line: `1 // one`
  // becomes `1, // one`, as a comma placed after the comment would be part of it. Where a trailing
  // comma is already present, the added member gets one as well. The blank text is replaced by a
  // complete object.
  const std::vector<Case> cases = {
      {"one-line object", "{\"a\": 1}", "{\"a\": 1, \"k\": true}"},
      {"tab indentation", "{\n\t\"a\": 1\n}\n", "{\n\t\"a\": 1,\n\t\"k\": true\n}\n"},
      {"trailing comma already there", "{\n  \"a\": 1,\n}\n",
       "{\n  \"a\": 1,\n  \"k\": true,\n}\n"},
      {"comment after the last value", "{\n  \"a\": 1 // one\n}\n",
       "{\n  \"a\": 1, // one\n  \"k\": true\n}\n"},
      {"empty object", "{}\n", "{\n  \"k\": true\n}\n"},
      {"blank file", "  \n", "{\n  \"k\": true\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edited(c.text, json{{"k", true}}), c.expected) << c.name;
  }
}

// A member added to an object inside the file, as setup adds its entry to
// an editor's server table: it takes the indentation, line breaks, colon
// and comma style of the members beside it, and the closing brace stays
// where it was.
TEST(JsoncEdit, ANestedMemberAddedLooksLikeItsSiblings) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // nlohmann::json keeps object members sorted by key, so the expected texts show `headers`,
  // `type`, `url` and not the order written here.
  const json entry = {{"type", "remote"}, {"url", "http://x"}, {"headers", {{"k", "v"}}}};
  // Depth follows from the sibling's indentation and the file's step. In the four-space case
  // `other` stands at 8, so the new key is at 8, `headers` at 12 and `k` at 16. The empty table
  // has no sibling to copy, so the step comes from `mcp` itself: 4 gives 8. Where the closing
  // brace directly follows the last member, it ends up directly after the new entry's brace.
  const std::vector<Case> cases = {
      {"two spaces",
       "{\n  \"$schema\": \"s\",\n  \"mcp\": {\n    \"other\": {\n      \"type\": \"local\"\n"
       "    }\n  }\n}\n",
       "{\n  \"$schema\": \"s\",\n  \"mcp\": {\n    \"other\": {\n      \"type\": \"local\"\n"
       "    },\n    \"quorvelantrix\": {\n      \"headers\": {\n        \"k\": \"v\"\n      },\n"
       "      \"type\": \"remote\",\n      \"url\": \"http://x\"\n    }\n  }\n}\n"},
      {"four spaces", "{\n    \"mcp\": {\n        \"other\": 1\n    }\n}\n",
       "{\n    \"mcp\": {\n        \"other\": 1,\n        \"quorvelantrix\": {\n"
       "            \"headers\": {\n                \"k\": \"v\"\n            },\n"
       "            \"type\": \"remote\",\n            \"url\": \"http://x\"\n        }\n    "
       "}\n}\n"},
      {"tabs", "{\n\t\"mcp\": {\n\t\t\"other\": 1\n\t}\n}\n",
       "{\n\t\"mcp\": {\n\t\t\"other\": 1,\n\t\t\"quorvelantrix\": {\n\t\t\t\"headers\": {\n"
       "\t\t\t\t\"k\": \"v\"\n\t\t\t},\n\t\t\t\"type\": \"remote\",\n\t\t\t\"url\": \"http://x\"\n"
       "\t\t}\n\t}\n}\n"},
      {"carriage returns", "{\r\n  \"mcp\": {\r\n    \"other\": 1\r\n  }\r\n}\r\n",
       "{\r\n  \"mcp\": {\r\n    \"other\": 1,\r\n    \"quorvelantrix\": {\r\n"
       "      \"headers\": {\r\n        \"k\": \"v\"\r\n      },\r\n      \"type\": \"remote\",\r\n"
       "      \"url\": \"http://x\"\r\n    }\r\n  }\r\n}\r\n"},
      {"members on one line", "{\n  \"mcp\": {\"other\": {\"type\": \"local\"}}\n}\n",
       "{\n  \"mcp\": {\"other\": {\"type\": \"local\"}, \"quorvelantrix\": {\"headers\": "
       "{\"k\": \"v\"}, \"type\": \"remote\", \"url\": \"http://x\"}}\n}\n"},
      {"tight one line", "{\"mcp\":{\"a\":1,\"b\":2}}",
       "{\"mcp\":{\"a\":1,\"b\":2,\"quorvelantrix\":{\"headers\":{\"k\":\"v\"},"
       "\"type\":\"remote\",\"url\":\"http://x\"}}}"},
      {"brace after the last member", "{\n  \"mcp\": {\n    \"other\": 1}\n}\n",
       "{\n  \"mcp\": {\n    \"other\": 1,\n    \"quorvelantrix\": {\n      \"headers\": {\n"
       "        \"k\": \"v\"\n      },\n      \"type\": \"remote\",\n      \"url\": \"http://x\"\n"
       "    }}\n}\n"},
      {"brace indented its own way", "{\n  \"mcp\": {\n    \"other\": 1\n      }\n}\n",
       "{\n  \"mcp\": {\n    \"other\": 1,\n    \"quorvelantrix\": {\n      \"headers\": {\n"
       "        \"k\": \"v\"\n      },\n      \"type\": \"remote\",\n      \"url\": \"http://x\"\n"
       "    }\n      }\n}\n"},
      {"trailing commas", "{\n  \"mcp\": {\n    \"other\": 1,\n  },\n}\n",
       "{\n  \"mcp\": {\n    \"other\": 1,\n    \"quorvelantrix\": {\n      \"headers\": {\n"
       "        \"k\": \"v\"\n      },\n      \"type\": \"remote\",\n      \"url\": \"http://x\"\n"
       "    },\n  },\n}\n"},
      {"a comment after the last member", "{\n  \"mcp\": {\n    \"other\": 1 // mine\n  }\n}\n",
       "{\n  \"mcp\": {\n    \"other\": 1, // mine\n    \"quorvelantrix\": {\n"
       "      \"headers\": {\n        \"k\": \"v\"\n      },\n      \"type\": \"remote\",\n"
       "      \"url\": \"http://x\"\n    }\n  }\n}\n"},
      {"an empty table", "{\n    \"mcp\": {}\n}\n",
       "{\n    \"mcp\": {\n        \"quorvelantrix\": {\n            \"headers\": {\n"
       "                \"k\": \"v\"\n            },\n            \"type\": \"remote\",\n"
       "            \"url\": \"http://x\"\n        }\n    }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json old_root = parsed(c.before);
    json new_root = old_root;
    // The change lies one level below the top, so the top-level key that differs is `mcp`. The
    // editor has to descend into its value rather than write it anew, or the bytes of `other`
    // would be lost.
    new_root["mcp"]["quorvelantrix"] = entry;
    auto out = replace_top_level_json_keys(c.before, old_root, new_root);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.after);
    EXPECT_EQ(parsed(*out), new_root);
    // Applying the result to itself must give the same bytes, so running setup twice leaves the
    // settings as they were after the first run.
    EXPECT_EQ(edited(*out, parsed(*out)), *out);
  }
}

// An element added to an array inside the file, as setup adds its hook
// group beside the user's: laid out as the last element is, on its line
// and in its spacing when the elements share one, else on a line of its
// own at that element's indentation, a level deeper by the file's own step
// inside it.
TEST(JsoncEdit, AnElementAddedLooksLikeItsNeighbours) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // json::array states the type outright, because nlohmann reads nested braces as an object when
  // each item is a pair that starts with a string.
  const json group = {{"hooks", json::array({{{"type", "command"}, {"command", "q"}}})}};
  // A plain number serves as a neighbour as well as an object does, since what counts is where it
  // stands. With four spaces the `1` is at 12, so the new brace is at 12, `hooks` at 16, the inner
  // brace at 20 and `command` at 24. In the one-line cases the spacing after commas and colons is
  // copied too.
  const std::vector<Case> cases = {
      {"one line",
       "{\n  \"hooks\": {\n    \"Stop\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": "
       "\"command\", \"command\": \"echo user-own\"}]}]\n  }\n}\n",
       "{\n  \"hooks\": {\n    \"Stop\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": "
       "\"command\", \"command\": \"echo user-own\"}]}, {\"hooks\": [{\"command\": \"q\", "
       "\"type\": \"command\"}]}]\n  }\n}\n"},
      {"tight one line", "{\"hooks\":{\"Stop\":[{\"matcher\":\"\"},{\"matcher\":\"x\"}]}}",
       "{\"hooks\":{\"Stop\":[{\"matcher\":\"\"},{\"matcher\":\"x\"},"
       "{\"hooks\":[{\"command\":\"q\",\"type\":\"command\"}]}]}}"},
      {"two spaces",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"matcher\": \"\"\n      }\n    ]\n"
       "  }\n}\n",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"matcher\": \"\"\n      },\n"
       "      {\n        \"hooks\": [\n          {\n            \"command\": \"q\",\n"
       "            \"type\": \"command\"\n          }\n        ]\n      }\n    ]\n  }\n}\n"},
      {"four spaces",
       "{\n    \"hooks\": {\n        \"Stop\": [\n            1\n        ]\n    }\n}\n",
       "{\n    \"hooks\": {\n        \"Stop\": [\n            1,\n            {\n"
       "                \"hooks\": [\n                    {\n"
       "                        \"command\": \"q\",\n"
       "                        \"type\": \"command\"\n                    }\n"
       "                ]\n            }\n        ]\n    }\n}\n"},
      {"tabs", "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t1\n\t\t]\n\t}\n}\n",
       "{\n\t\"hooks\": {\n\t\t\"Stop\": [\n\t\t\t1,\n\t\t\t{\n\t\t\t\t\"hooks\": [\n\t\t\t\t\t{\n"
       "\t\t\t\t\t\t\"command\": \"q\",\n\t\t\t\t\t\t\"type\": \"command\"\n\t\t\t\t\t}\n"
       "\t\t\t\t]\n\t\t\t}\n\t\t]\n\t}\n}\n"},
      {"carriage returns",
       "{\r\n  \"hooks\": {\r\n    \"Stop\": [\r\n      1\r\n    ]\r\n  }\r\n}\r\n",
       "{\r\n  \"hooks\": {\r\n    \"Stop\": [\r\n      1,\r\n      {\r\n        \"hooks\": [\r\n"
       "          {\r\n            \"command\": \"q\",\r\n            \"type\": \"command\"\r\n"
       "          }\r\n        ]\r\n      }\r\n    ]\r\n  }\r\n}\r\n"},
      // The last element shows the layout, not the first beside the bracket.
      {"the last one on a line of its own",
       "{\n  \"hooks\": {\n    \"Stop\": [1,\n      2\n    ]\n  }\n}\n",
       "{\n  \"hooks\": {\n    \"Stop\": [1,\n      2,\n      {\n        \"hooks\": [\n"
       "          {\n            \"command\": \"q\",\n            \"type\": \"command\"\n"
       "          }\n        ]\n      }\n    ]\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json old_root = parsed(c.before);
    json new_root = old_root;
    // new_root is a deep copy, so the append leaves old_root as it was parsed. The editor needs
    // that difference to see that one element was added at the end.
    new_root["hooks"]["Stop"].push_back(group);
    auto out = replace_top_level_json_keys(c.before, old_root, new_root);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.after);
    EXPECT_EQ(parsed(*out), new_root);
    // Here the wanted value already equals what the text says. The editor must return the text
    // byte for byte, without adding the hook group a second time.
    auto again = replace_top_level_json_keys(*out, parsed(*out), new_root);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *out);
  }
}

TEST(JsoncEdit, CommentsInsideEditedValuesAndUnlistedRemovalsAreRefused) {
  // One comment stands before the value of `a` and one within it. The one within is what blocks
  // the edits below.
  const std::string text = "{\n  \"a\": /* before */ {\"x\": 1 /* inside */},\n  \"b\": 2\n}\n";
  const json old_root = parsed(text);

  json replaced = old_root;
  // Writing `3` over the object would take the inner comment along with it, so the edit is refused
  // as a whole and no changed text is returned.
  replaced["a"] = 3;
  auto refused = replace_top_level_json_keys(text, old_root, replaced);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "refusing to replace top-level key 'a' because its value contains comments that "
            "cannot be preserved safely");

  json without_b = old_root;
  // The erase alone does not count as permission. Without a list of removable keys, a top-level
  // key absent from the new root is taken for an omission and reported.
  without_b.erase("b");
  auto implicit = replace_top_level_json_keys(text, old_root, without_b);
  ASSERT_FALSE(implicit);
  EXPECT_EQ(implicit.error(),
            "refusing implicit deletion of top-level key 'b'; use an explicit removal helper");

  json without_a = old_root;
  without_a.erase("a");
  // `a` is listed here, so permission is given and the refusal comes from the comment in its
  // value. Being listed does not override the protection of comments.
  const std::vector<std::string> removable = {"a", "b"};
  auto commented = replace_top_level_json_keys(text, old_root, without_a, removable);
  ASSERT_FALSE(commented);
  EXPECT_EQ(commented.error(),
            "refusing to remove top-level key 'a' because its key or value contains comments "
            "that cannot be preserved safely");

  // A comment between the colon and the value is outside the value.
  const std::string colon_comment = "{\"a\": /* c */ 1}";
  auto ok = replace_top_level_json_keys(colon_comment, parsed(colon_comment), json{{"a", 2}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "{\"a\": /* c */ 2}");
}

TEST(JsoncEdit, ListedKeysGoWithOneOfTheirCommas) {
  const std::vector<std::string> removable = {"drop"};
  struct Case {
    std::string text;
    std::string expected;
  };
  // A first member goes with the comma after it, a last one with the comma before it, so no stray
  // comma is left in either case. The surrounding white space stays: the line that held `drop`
  // keeps its two spaces of indentation and its line break.
  const std::vector<Case> cases = {
      {"{\n  \"drop\": 1,\n  \"keep\": 2\n}", "{\n  \n  \"keep\": 2\n}"},
      {"{\n  \"keep\": 2,\n  \"drop\": 1\n}", "{\n  \"keep\": 2\n  \n}"},
      {"{\"drop\": 1}", "{}"},
  };
  for (const Case& c : cases) {
    const json old_root = parsed(c.text);
    json new_root = old_root;
    new_root.erase("drop");
    auto out = replace_top_level_json_keys(c.text, old_root, new_root, removable);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.expected);
    EXPECT_EQ(parsed(*out), new_root);
  }
}

// Inside a changed value, what stays keeps its bytes at any depth: array
// elements found again by value, in order, with the separators between
// them; an element made from the one at its place is edited in place; a new
// one takes the first element's layout.
TEST(JsoncEdit, WhatStaysInsideAChangedValueKeepsItsBytes) {
  struct Case {
    std::string name;
    std::string text;
    json list;
    std::string expected;
  };
  // The double space and the unsorted members are deliberate markers: if this element were written
  // afresh, `a` would come before `mine` with even spacing, and the comparison would fail.
  const std::string mine = "{\"mine\": 1,  \"a\": [2, 1]}";
  // The first two cases differ in what the elements share. `{"ours": "old", "n": 1}` has the same
  // keys as its successor, so one value changes and the member order stays. `{"ours": "old"}` and
  // `{"x": 1}` share none, so the new element is written out in full. In the third case `mine`
  // moves from index 1 to 0 and is still recognised by its value.
  const std::vector<Case> cases = {
      {"element edited in place",
       "{\n  \"list\": [\n    " + mine + ",\n    {\"ours\": \"old\", \"n\": 1}\n  ]\n}\n",
       json::array({json::parse(mine), {{"ours", "new"}, {"n", 1}}}),
       "{\n  \"list\": [\n    " + mine + ",\n    {\"ours\": \"new\", \"n\": 1}\n  ]\n}\n"},
      {"element replaced, the new one in the list's layout",
       "{\n  \"list\": [\n    " + mine + ",\n    {\"ours\": \"old\"}\n  ]\n}\n",
       json::array({json::parse(mine), {{"x", 1}}}),
       "{\n  \"list\": [\n    " + mine + ",\n    {\n      \"x\": 1\n    }\n  ]\n}\n"},
      {"ours removed ahead of the user's",
       "{\"list\": [{\"ours\": 1}, " + mine + "]}", json::array({json::parse(mine)}),
       "{\"list\": [" + mine + "]}"},
      {"a comment between kept elements stays",
       "{\n  \"list\": [\n    1, // one\n    2\n  ]\n}\n", json::array({1, 2, 3}),
       "{\n  \"list\": [\n    1, // one\n    2,\n    3\n  ]\n}\n"},
      {"nested objects", "{\"o\": {\"keep\": {\"b\": 1,   \"a\": 2}, \"ours\": {\"v\": 1}}}",
       json{{"keep", {{"b", 1}, {"a", 2}}}, {"ours", {{"v", 2}}}},
       "{\"o\": {\"keep\": {\"b\": 1,   \"a\": 2}, \"ours\": {\"v\": 2}}}"},
  };
  for (const Case& c : cases) {
    const json old_root = parsed(c.text);
    json new_root = old_root;
    // The key is chosen by what the text contains. For the nested objects case it is `o`, and the
    // field named `list` then holds an object.
    new_root[old_root.contains("list") ? "list" : "o"] = c.list;
    auto out = replace_top_level_json_keys(c.text, old_root, new_root);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.name;
    EXPECT_EQ(parsed(*out), new_root) << c.name;
  }

  // A comment that would go with a removed element refuses the edit.
  const std::string commented = "{\"list\": [\n  1, // one\n  2\n]}";
  // Dropping `1` would leave `// one` with no element to belong to. Compare the case above in
  // which `1` and `2` both stay and the same comment is kept.
  auto refused = replace_top_level_json_keys(commented, parsed(commented),
                                             json{{"list", json::array({2})}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "refusing to edit an array whose comments around a changed element cannot be "
            "preserved safely");
}

TEST(JsoncEdit, PrettyTextEscapesOnlyWhatJsonRequires) {
  auto text =
      to_pretty_json_line(json{{"b", json::array()}, {"a", "é/\x01\t"}, {"c", json::object()}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"a\": \"é/\\u0001\\t\",\n  \"b\": [],\n  \"c\": {}\n}\n");
  // The new root has to be an object. An array, even an empty one, is refused, as it has no
  // top-level keys to write.
  EXPECT_FALSE(replace_top_level_json_keys("{}", json::object(), json::array()));
}

}  // namespace
}  // namespace qx::server::setup
