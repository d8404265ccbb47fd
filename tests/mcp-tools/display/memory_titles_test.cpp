/*
 * Checks the short titles, field texts and one-line previews drawn from loosely shaped JSON items.
 * A title case pairs one item with the exact text expected, and a row with several usable sources
 * fixes which of them wins. The later tests take the helpers separately: field lookup with its
 * metadata fallback, preview cutting, placeholder detection and upper-casing. The tests share no
 * state, so their order does not matter.
 */
#include "mcp-tools/domains/display/memory_titles.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(DisplayTitle, StagesInOrder) {
  const std::string long_text = repeated("abcdefghij", 20);  // 200 characters
  // Exactly at the preview limit: these 80 characters come back whole, while the 200 character
  // text is cut to its first 80 plus "...".
  const std::string eighty = repeated("x", 80);
  struct Case {
    json item;
    std::string title;
  };
  // The id rows differ in a subtle way: a numeric id is passed over and the metadata's
  // transcript_id is used, but an empty text id ends the search, so the event_id beside it is not
  // shown.
  const Case cases[] = {
      {json("a string"), "Memory"},
      {json(nullptr), "Memory"},
      {json(3), "Memory"},
      {json::object(), "Memory"},
      {{{"title", "Untitled"}, {"summary", "Cache warm-up fixed"}}, "Cache warm-up fixed"},
      {{{"title", "   "}, {"summary", " sum "}}, "sum"},
      {{{"title", " (No Title) "}}, "Memory"},
      {{{"title", " line one\nline two "}}, "line one\nline two"},
      {{{"metadata", {{"name", "from metadata"}}}, {"content", "body"}}, "from metadata"},
      {{{"content_preview", long_text}}, long_text.substr(0, 80) + "..."},
      // The metadata preview is a title stage: shown whole.
      {{{"metadata", {{"content_preview", long_text}}}}, long_text},
      {{{"content", eighty}}, eighty},
      {{{"content", "\n\n  first line\r\nsecond"}}, "first line"},
      {{{"preview", "untitled"}}, "untitled"},
      {{{"metadata", "not an object"}, {"description", "desc"}}, "desc"},
      {{{"event_type", "decision_made"}, {"created_at", "2024-05-01T10:00:00Z"}, {"id", "x"}},
       "Decision made (2024-05-01)"},
      {{{"node_type", "lesson"}}, "Lesson"},
      {{{"node_type", "ßeta_Big_ONE"}}, "SSeta Big ONE"},
      {{{"node_type", "émigré"}}, "Émigré"},
      {{{"created_at", "yesterday"}}, "Item (yesterday)"},
      {{{"metadata", {{"type", ""}}}, {"event_type", "note"}, {"timestamp", "2024-05-01T10:00"}},
       "Item (2024-05-01)"},
      {{{"type", 3}, {"event_type", "note"}}, "Note"},
      {{{"type", 3}}, "Memory"},
      {{{"kind", "search_result"}, {"id", "abc"}}, "search_result abc"},
      {{{"kind", "hit"}, {"id", "abcdefghij"}}, "Memory abcdefgh"},
      {{{"id", 5}, {"metadata", {{"transcript_id", "t-1"}}}}, "Memory t-1"},
      {{{"id", ""}, {"metadata", {{"event_id", "e-1"}}}}, "Memory"},
      {{{"id", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"}}, "Memory 3f2504e0"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_display_title(c.item), c.title) << c.item.dump();
}

// The top-level status is blank and the metadata has one too, so the same item shows both the
// fallback and its trimming.
TEST(DisplayTitle, FieldLookups) {
  const json item = {{"status", "  "},
                     {"freshness", 3},
                     {"category", " infra "},
                     {"metadata", {{"status", " open "}, {"source", "   "}}}};
  EXPECT_EQ(find_text_field_with_metadata_fallback(item, {"status"}), std::string_view("open"));
  EXPECT_EQ(find_text_field_with_metadata_fallback(item, {"freshness", "category"}),
            std::string_view("infra"));
  EXPECT_FALSE(find_text_field_with_metadata_fallback(item, {"source", "missing"}));
  // An array is not searched, even when its element has the field.
  EXPECT_FALSE(find_text_field_with_metadata_fallback(json::array({item}), {"status"}));

  // A metadata text is taken as stored, blank or not.
  EXPECT_EQ(lookup_display_field(item, {"source"}), std::string("   "));
  // Unlike the finder above, this lookup leaves the blanks around a metadata text, though it trims
  // the top-level category below.
  EXPECT_EQ(lookup_display_field(item, {"status"}), std::string(" open "));
  EXPECT_EQ(lookup_display_field(item, {"category"}), std::string("infra"));
  EXPECT_FALSE(lookup_display_field(item, {"freshness"}));
}

TEST(DisplayTitle, PreviewsAndPlaceholders) {
  EXPECT_EQ(first_line_preview("   \n ", 10), "");
  // The limit counts characters, not bytes: three of these letters take six bytes in UTF-8.
  EXPECT_EQ(first_line_preview("ééééé", 3), "ééé...");
  EXPECT_EQ(first_line_preview("abc", 3), "abc");
  EXPECT_EQ(first_line_preview("a\r", 3), "a");
  for (const char* title : {"", "  ", "Unknown", " UNTITLED ", "no title", "(No Title)"}) {
    EXPECT_TRUE(is_placeholder_title(title)) << title;
  }
  // The whole title has to match a placeholder, so a longer text that merely starts with one is a
  // real title.
  for (const char* title : {"no titles", "untitled plan", "(no title"}) {
    EXPECT_FALSE(is_placeholder_title(title)) << title;
  }
}

TEST(UnicodeUppercase, FullMappings) {
  EXPECT_EQ(types::unicode_uppercase("straße ﬁx ǆ é"), "STRASSE FIX Ǆ É");
  // The byte 0xff is no valid UTF-8 and passes through unchanged. The literal is split because
  // "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(types::unicode_uppercase(std::string("a\xff") + "b"), std::string("A\xff") + "B");
}

}  // namespace
}  // namespace qx::tools
