// The format-keeping TOML document: what it reads comes back byte for byte,
// values are reachable by key, and edits touch only what they change.
#include <gtest/gtest.h>

#include <string>

#include "mcp-server/setup/text_edit/toml_edit.hpp"

namespace qx::server::setup {
namespace {

// Takes small TOML texts through the editor and compares the rendered result with an exact
// expected string. The editing tests share one path: read_valid parses the text, the test changes
// the TomlItem tree under document.root, and render_toml_document turns the tree back into text.
// read_valid checks the validator and the reader separately; its failures are recorded without
// stopping the test, which carries on with an empty document when reading failed. A new table that
// needs a position is given to place first and then moved into the tree with set, because after
// the move the local variable no longer holds it.
TomlDocument read_valid(std::string_view text) {
  EXPECT_TRUE(validate_toml(text).ok()) << text;
  auto document = read_toml_document(text);
  EXPECT_TRUE(document.ok()) << (document.ok() ? "" : document.error());
  return document.ok() ? std::move(*document) : TomlDocument{};
}

TEST(CodexTomlDocument, RendersWhatItReadUnchanged) {
  // The text with the byte order mark is split into two literals because `a` is a hex digit:
  // joined, the escape would swallow it and become \xBFa.
  const char* const texts[] = {
      "",
      "# only a comment\n\n",
      "model = \"o3\"  # trailing\n[profiles.fast]\nmodel = 'gpt'\n",
      ("\xEF\xBB\xBF"
       "a = 1\n"),
      "title = \"\"\"\nmulti\n  [not.a.header]\nline\"\"\"\"\nlit = '''x = 1\n# no comment'''\n",
      "list = [\n  1, # one\n  2,\n]\nnested = [[1, 2], [\"a\", 'b']]\n",
      "when = 1979-05-27 07:32:00Z\nday = 1979-05-27\nf = -inf\nhex = 0xDEAD_BEEF\n",
      "tbl = { a = 1, \"b c\" = { d = \"}\" } }\nempty = {}\n",
      "  [ a . \"b.c\" ]   # indented header\n  x.y = 1\n  x.z = 2\nw = 3\n",
      "[[fruit]]\nname = \"apple\"\n[fruit.kind]\nsweet = true\n\n[[fruit]]\nname = \"pear\"\n",
      "[x.y.z]\nk = 1\n[x]\nj = 2\n",
      "a = \"no final line feed\"",
      "\n\n[t]\n\n# between\nk = \"v\"\n\n# tail\n",
  };
  for (const char* text : texts) {
    const TomlDocument document = read_valid(text);
    std::string expected = text;
    // Rendering ends the last line, so `a = "no final line feed"` comes back one byte longer,
    // while the empty text stays empty.
    if (!expected.empty() && !expected.ends_with('\n')) expected += '\n';
    EXPECT_EQ(render_toml_document(document), expected);
  }
}

TEST(CodexTomlDocument, ReadsCrlfAsBareLineFeeds) {
  const TomlDocument document = read_valid("a = 1\r\n# c\r\n[t]\r\nb = \"x\"\r\n");
  EXPECT_EQ(render_toml_document(document), "a = 1\n# c\n[t]\nb = \"x\"\n");
}

TEST(CodexTomlDocument, ReachesValuesThroughHeadersDottedKeysAndInlineTables) {
  const TomlDocument document = read_valid(
      "# lead\n[mcp_servers.one]\ncommand = \"C:\\\\bin\\\\x \\\"q\\\"\"\nargs = [\"-v\", 'lit']\n"
      "env.TOKEN = 'abc'\nhttp_headers = { \"X-A\" = \"1\", B = \"2\" }\n"
      "[[items]]\nn = 1\n[[items]]\nn = 2\n");
  const TomlItem* servers = document.root.get("mcp_servers");
  ASSERT_NE(servers, nullptr);
  // No [mcp_servers] header is written; the table exists because [mcp_servers.one] names it as a
  // parent, and the flag records that.
  EXPECT_TRUE(servers->implicit);
  const TomlItem* one = servers->get("one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->kind, TomlKind::Table);
  EXPECT_EQ(one->leading, "# lead\n");
  // Two layers of escaping apply: C++ leaves the TOML text "C:\\bin\\x \"q\"", and get_string
  // gives the decoded value with single backslashes and plain quotes.
  EXPECT_EQ(one->get_string("command"), "C:\\bin\\x \"q\"");
  const TomlItem* args = one->get("args");
  ASSERT_TRUE(args != nullptr && args->is_array);
  ASSERT_EQ(args->elements.size(), 2U);
  EXPECT_EQ(args->elements[1].string_value, "lit");
  const TomlItem* env = one->get("env");
  ASSERT_TRUE(env != nullptr && env->dotted);
  EXPECT_EQ(env->get_string("TOKEN"), "abc");
  const TomlItem* headers = one->get("http_headers");
  ASSERT_TRUE(headers != nullptr && headers->kind == TomlKind::InlineTable);
  EXPECT_EQ(headers->get_string("X-A"), "1");
  EXPECT_EQ(headers->size(), 2U);
  const TomlItem* items = document.root.get("items");
  // Both [[items]] headers add to one item, whose entries are in `tables`, whereas the plain array
  // `args` above keeps its values in `elements`.
  ASSERT_TRUE(items != nullptr && items->kind == TomlKind::ArrayOfTables);
  EXPECT_EQ(items->tables.size(), 2U);
}

TEST(CodexTomlDocument, EditsKeepEverythingElseInPlace) {
  TomlDocument document =
      read_valid("top = 1\n\n[a]\nx = \"old\"   # keep me\ny = 2\n\n[b]\nz = 3\n# tail comment\n");
  TomlItem& a = *document.root.get("a");
  // `raw` holds TOML source, so the quotes belong to the assigned text. The comment after the
  // value is kept apart from it and survives. TomlItem::string below takes the plain value instead
  // and does the escaping: v"q is written as "v\"q".
  a.get("x")->raw = "\"new\"";
  a.set("added", TomlItem::string("v\"q"));
  EXPECT_TRUE(a.remove("y"));
  EXPECT_FALSE(a.remove("missing"));

  TomlItem table = TomlItem::new_table(false);
  table.set("k", TomlItem::string("w"));
  // With nullptr there is no table to take over from, so [c] lands after [b], the last table, yet
  // ahead of the closing comment, which stays at the end of the text.
  document.place(table, nullptr);
  document.root.set("c", std::move(table));

  const std::string text = render_toml_document(document);
  EXPECT_EQ(text,
            "top = 1\n\n[a]\nx = \"new\"   # keep me\nadded = \"v\\\"q\"\n\n[b]\nz = 3\n"
            "\n[c]\nk = \"w\"\n# tail comment\n");
  EXPECT_TRUE(validate_toml(text).ok());
}

TEST(CodexTomlDocument, ReplacedTableTakesTheOldPlace) {
  TomlDocument document = read_valid("[first]\na = 1\n\n[mid]\nb = 2\n\n[last]\nc = 3\n");
  TomlItem replacement = TomlItem::new_table(false);
  replacement.leading = "# again\n";
  replacement.set("n", TomlItem::string("x"));
  // This has to come before set, since the pointer refers to the old `mid` that set replaces. The
  // blank line above the old header goes with it, and the new `leading` text stands there instead;
  // the blank line above [last] stays.
  document.place(replacement, document.root.get("mid"));
  document.root.set("mid", std::move(replacement));
  EXPECT_EQ(render_toml_document(document),
            "[first]\na = 1\n# again\n[mid]\nn = \"x\"\n\n[last]\nc = 3\n");
}

TEST(CodexTomlDocument, InlineTablesRenderAfreshOnlyWhenEdited) {
  TomlDocument document = read_valid("s = {  a = 1 ,b=2 }\nt = { q = 1 }\n");
  TomlItem& s = *document.root.get("s");
  s.set("c", TomlItem::string("3"));
  TomlItem table = TomlItem::new_table(false);
  table.set("k", TomlItem::string("v"));
  TomlItem nested = TomlItem::new_table(false);
  nested.set("m", TomlItem::string("n"));
  table.set("sub", std::move(nested));
  // A table with a header cannot stand inside an inline table, so the conversion covers the nested
  // `sub` too. Adding a member to `s` or `t` gives up that table's own spacing: `{  a = 1 ,b=2 }`
  // becomes evenly spaced.
  document.root.get("t")->set("inner", to_inline_table(table));
  const std::string text = render_toml_document(document);
  EXPECT_EQ(text,
            "s = { a = 1, b = 2, c = \"3\" }\n"
            "t = { q = 1, inner = { k = \"v\", sub = { m = \"n\" } } }\n");
  EXPECT_TRUE(validate_toml(text).ok());
}

TEST(CodexTomlDocument, ValidationNamesWhereTheTextIsWrong) {
  // In order: a missing value, a table defined twice, a string left open at the line end, and a
  // key defined twice.
  for (const char* text : {"a = ", "[t]\n[t]\n", "a = \"open\n", "a = 1\na = 2\n"}) {
    auto verdict = validate_toml(text);
    ASSERT_FALSE(verdict.ok()) << text;
    EXPECT_NE(verdict.error().find("line "), std::string::npos) << verdict.error();
  }
}

TEST(CodexTomlDocument, QuotesKeysOnlyWhenTheyMustBe) {
  EXPECT_EQ(toml_key_text("plain_key-1"), "plain_key-1");
  // Bare TOML keys are limited to letters, digits, `-` and `_`, so the slashes force quotes. An
  // empty key has no bare form either.
  EXPECT_EQ(toml_key_text("/home/u/dir"), "\"/home/u/dir\"");
  EXPECT_EQ(toml_key_text(""), "\"\"");
  EXPECT_EQ(quote_toml_string("a\\b\"c"), "\"a\\\\b\\\"c\"");
}

}  // namespace
}  // namespace qx::server::setup
