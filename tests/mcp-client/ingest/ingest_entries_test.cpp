// Upload entries: their wire size counted without writing them, and what
// happens to one that is too large: compacted to head, definitions and tail
// within the limit, or deferred by path.
#include "mcp-client/ingest/ingest_entries.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/utf8_block_texts.hpp"

namespace qx::client {
namespace {

using nlohmann::json;

std::string header_for(std::string_view path, std::string_view language, std::size_t size) {
  return fmt::format(
      "[Quorvelantrix compacted this large file for fast ingest]\nPath: {}\nLanguage: {}\n"
      "Original size: {} bytes\nThis preserves the file prefix, symbol definitions, and suffix "
      "so search remains useful while uploads stay fast.\n",
      path, language, size);
}

// The text between a section label and the next label (or the end).
std::string section(const std::string& content, std::string_view label) {
  const std::string open = "--- " + std::string(label) + " ---\n";
  const auto at = content.find(open);
  if (at == std::string::npos) return "<none>";
  const auto from = at + open.size();
  const auto to = content.find("\n\n--- ", from);
  return content.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(IngestEntries, SerializedLengthEqualsCompactText) {
  EXPECT_EQ(ingest_entry_serialized_len(json(std::string("\t\"\x01"))), 12u);
  const json samples[] = {
      json::object(),
      json{{"path", "a/b.rs"}, {"content", "line\r\n\ttab \\ \"q\" \x7f \x1f é 😀"},
           {"language", nullptr}, {"n", -12}, {"f", 1.5}, {"list", {1, "x", false}},
           {"nested", {{"k", "\b\f"}}}},
      json{{"é\n", "key escapes too"}},
  };
  for (const auto& sample : samples) {
    EXPECT_EQ(ingest_entry_serialized_len(sample), types::json::dump(sample).size())
        << sample.dump();
  }
}

// Every byte value at every place of texts long enough to span several
// blocks of the measure and their tails.
TEST(IngestEntries, TextMeasureEqualsItsWrittenForm) {
  for (const std::size_t length : {1u, 15u, 16u, 17u, 31u, 33u, 47u}) {
    for (std::size_t at = 0; at < length; at += 7) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        text[length - 1] = static_cast<char>(255 - byte);
        std::string written;
        types::json::write_string(written, text);
        ASSERT_EQ(ingest_text_serialized_len(text), written.size())
            << "length " << length << " at " << at << " byte " << byte;
      }
    }
  }
  EXPECT_EQ(ingest_text_serialized_len(std::string(64, '\n')), 2u + 128u);
  EXPECT_EQ(ingest_text_serialized_len(std::string(64, '\x01')), 2u + 384u);
  // Past the blocks whose widths add up before they are summed out: every
  // byte at its widest, and a mix whose tail falls inside a round.
  EXPECT_EQ(ingest_text_serialized_len(std::string(2000, '\x01')), 2u + 6u * 2000u);
  std::string mixed;
  for (int i = 0; i < 1000; ++i) mixed += "x\x02\"\n";
  EXPECT_EQ(ingest_text_serialized_len(mixed), json(mixed).dump().size());
}

// A file's bytes are told text and measured in one scan: as valid_utf8 of
// the whole text tells them, and as the measure alone counts them.
TEST(IngestEntries, TextIsToldAndMeasuredInOneScanAsEachAloneWould) {
  for (const std::string& text : testing::utf8_block_texts()) {
    const std::optional<std::size_t> told = ingest_utf8_text_serialized_len(text);
    ASSERT_EQ(told.has_value(), types::valid_utf8(text))
        << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    if (told) ASSERT_EQ(*told, ingest_text_serialized_len(text)) << json(text).dump();
  }
}

TEST(IngestEntries, AnEntryIsMeasuredWithAContentNotYetAdded) {
  const json entries[] = {
      json{{"path", "a"}},
      json{{"path", "dir/é\"q\".ts"}, {"language", nullptr}, {"source_modified_at", "t"}},
      json{{"path", "m.png"}, {"content_type", "image/png"}, {"encoding", "base64"}},
  };
  const std::string contents[] = {"", "plain", "line\r\n\ttab \\ \"q\" \x7f \x1f é 😀"};
  for (const auto& entry : entries) {
    for (const auto& content : contents) {
      json whole = entry;
      whole["content"] = content;
      EXPECT_EQ(ingest_entry_serialized_len_with_content(entry, ingest_text_serialized_len(content)),
                types::json::dump(whole).size())
          << whole.dump();
    }
  }
}

// A scanned file's entry is written with the members a scan always gave
// it, and measured as written.
TEST(IngestEntries, AnUploadEntryIsWrittenWithItsMembersAndMeasuredAsWritten) {
  const auto entry = [](std::string path, std::string_view content_type, bool timed,
                        std::int64_t nanos) {
    return UploadEntry{.path = std::move(path),
                       .content = {},
                       .content_type = content_type,
                       .has_modified_time = timed,
                       .modified_seconds = 1'700'000'000,
                       .modified_nanoseconds = nanos};
  };
  struct Case {
    UploadEntry entry;
    std::string written_without_content;
  };
  const Case cases[] = {
      {entry("src/main.rs", {}, true, 120'000'000),
       R"({"language":"rust","path":"src/main.rs","source_modified_at":"2023-11-14T22:13:20.120+00:00"})"},
      {entry("Makefile", {}, true, 0),
       R"({"language":null,"path":"Makefile","source_modified_at":"2023-11-14T22:13:20+00:00"})"},
      {entry("dir/\u00e9\"q\".ts", {}, false, 0),
       R"({"language":"typescript","path":"dir/é\"q\".ts"})"},
      {entry("notes.XyZ", {}, false, 0), R"({"language":"XyZ","path":"notes.XyZ"})"},
      {entry("img/logo.png", "image/png", true, 5),
       R"({"content_type":"image/png","encoding":"base64","path":"img/logo.png","source_modified_at":"2023-11-14T22:13:20.000000005+00:00"})"},
      // A time without a written form is left out, as the scan did.
      {entry("late.md", {}, true, 2'000'000'000), R"({"language":"markdown","path":"late.md"})"},
  };
  const std::string contents[] = {"", "plain", "line\r\n\ttab \\ \"q\" \x7f \x1f \u00e9"};
  for (const auto& [upload, written] : cases) {
    EXPECT_EQ(types::json::dump(upload.members()), written);
    for (const auto& content : contents) {
      const std::string whole = types::json::dump(upload.with_content(content).get());
      EXPECT_EQ(upload.serialized_len(ingest_text_serialized_len(content)), whole.size()) << whole;
      EXPECT_EQ(json::parse(whole).at("content"), content);
    }
  }
}

TEST(IngestEntries, EntriesAtTheLimitTravelAsTheyAre) {
  // {"content":"…","path":"p"} is the content's length plus 25 bytes.
  const std::vector<types::JsonValue> entries = {
      json{{"path", "p"}, {"content", std::string(kIngestEntryLimit - 25, 'x')}},
      json{{"path", "q"}, {"content", std::string(kIngestEntryLimit - 24, 'x')}},
  };
  ASSERT_EQ(ingest_entry_serialized_len(entries[0].get()), kIngestEntryLimit);
  auto payload = compact_oversized_ingest_payload(entries);
  ASSERT_EQ(payload.entries.size(), 2u);
  EXPECT_EQ(payload.entries[0], &entries[0].get());  // shared, not copied
  EXPECT_NE(payload.entries[1], &entries[1].get());
  EXPECT_EQ(payload.compacted_count, 1u);
  EXPECT_TRUE(payload.deferred_paths.empty());
}

TEST(IngestEntries, DeferredEntries) {
  const std::string big(kIngestEntryLimit, 'x');
  // Beside "path":"d", a "meta" of this many bytes leaves exactly the
  // content reserve (deferred); one byte less leaves one byte of budget.
  const std::size_t meta_at_reserve =
      kIngestEntryLimit - 1024 - types::json::dump(json{{"path", "d"}, {"meta", ""}}).size();
  const std::vector<types::JsonValue> entries = {
      json{{"path", "img.png"}, {"content", big}, {"encoding", "base64"}},
      json{{"content", big}},
      json(big),
      json{{"path", "no-content"}, {"size", big}},
      json{{"path", "d"}, {"content", big}, {"meta", std::string(meta_at_reserve, 'm')}},
      json{{"path", "e"}, {"content", big}, {"meta", std::string(meta_at_reserve - 1, 'm')}},
  };
  auto payload = compact_oversized_ingest_payload(entries);
  EXPECT_THAT(payload.deferred_paths,
              ::testing::ElementsAre("img.png", "<unknown>", "<unknown>", "no-content", "d"));
  ASSERT_EQ(payload.entries.size(), 1u);
  // One byte of budget: the header cut to its first character.
  const json& e = *payload.entries[0];
  EXPECT_EQ(e["content"], "[");
  EXPECT_EQ(e["meta"].get_ref<const std::string&>().size(), meta_at_reserve - 1);
  EXPECT_LE(ingest_entry_serialized_len(e), kIngestEntryLimit);
}

TEST(IngestEntries, CompactedEntryKeepsItsMembersAndTakesDefinitionsUntilOneDoesNotFit) {
  const auto def = [](char tag, std::size_t length) {
    std::string line = std::string("fn f") + tag + "_";
    line.append(length - line.size(), 'a');
    return line;
  };
  const std::string l1 = def('1', 200), l2 = def('2', 200), l3 = def('3', 200),
                    l4 = def('4', 200);
  const std::string too_long = def('9', 241);
  const std::string last_fit = def('5', 240);
  std::string content = "  " + too_long + "\n// fn not this\n" + l1 + "\n" + l2 +
                              "\n\t" + l1 + "  \r\n" + l3 + "\npub thing\n" + l4 + "\n" +
                              last_fit + "\nfn x\n";
  for (int i = 0; i < 400; ++i) content += "// filler line\n";
  // Budget for the definitions: 1,000 bytes. l1..l4 take 803; l5 would make
  // 1,044, so nothing after it is taken, not even the short "fn x".
  const std::size_t definitions_budget = 1000;
  const std::string header = header_for("s.rs", "unknown", content.size());
  const std::size_t budget = header.size() + 3 * definitions_budget;
  json without_content = {{"path", "s.rs"}, {"language", nullptr}, {"meta", ""}};
  const std::size_t base = types::json::dump(without_content).size();
  const std::size_t meta = kIngestEntryLimit - 1024 - budget - base;
  json entry = without_content;
  entry["meta"] = std::string(meta, 'm');
  entry["content"] = content;
  const std::vector<types::JsonValue> entries = {entry};

  auto payload = compact_oversized_ingest_payload(entries);
  ASSERT_EQ(payload.entries.size(), 1u);
  EXPECT_EQ(payload.compacted_count, 1u);
  const json& out = *payload.entries[0];
  json expected_rest = out;
  expected_rest.erase("content");
  entry.erase("content");
  EXPECT_EQ(expected_rest, entry);  // every other member as it was
  const std::string& text = out["content"].get_ref<const std::string&>();
  EXPECT_THAT(text, ::testing::StartsWith(header));
  EXPECT_EQ(section(text, "SYMBOLS"), l1 + "\n" + l2 + "\n" + l3 + "\n" + l4);
  EXPECT_EQ(section(text, "FILE SUFFIX"), line_aligned_suffix(content, definitions_budget));
  EXPECT_LE(text.size(), budget);
}

TEST(IngestEntries, LargeFilesAreScannedInHeadMiddleAndTailWindows) {
  // 1 MB of multi-byte filler with definitions at chosen places.
  const std::string filler_line = "// é filler é text é\n";
  std::string content = "fn head() {}\n";
  const auto fill_to = [&](std::size_t size) {
    while (content.size() < size) content += filler_line;
  };
  fill_to(250'000);
  content += "fn hidden() {}\n";
  fill_to(499'000);
  content += "fn middle() {}\n";
  fill_to(980'000);
  content += "fn tail() {}\n";
  fill_to(1'000'000);
  const std::vector<types::JsonValue> entries = {
      json{{"path", "big.rs"}, {"content", content}, {"language", "rust"}}};
  auto payload = compact_oversized_ingest_payload(entries);
  ASSERT_EQ(payload.entries.size(), 1u);
  const std::string& text = (*payload.entries[0])["content"].get_ref<const std::string&>();
  EXPECT_EQ(section(text, "SYMBOLS"), "fn head() {}\nfn middle() {}\nfn tail() {}");
  EXPECT_TRUE(types::valid_utf8(text));
  EXPECT_THAT(text, ::testing::HasSubstr("\nLanguage: rust\nOriginal size: 1000"));
  const std::string prefix = section(text, "FILE PREFIX");
  EXPECT_TRUE(content.starts_with(prefix));
  EXPECT_TRUE(prefix.ends_with("text é"));  // ends on a line
  EXPECT_LE(ingest_entry_serialized_len(*payload.entries[0]), kIngestEntryLimit);
}

// Entries measured by their caller compact as those measured here do: at
// and past the limit, deferred, and with escapes that make a content's
// measure larger than its bytes; each compacted content's measure is the
// one its text has.
TEST(IngestEntries, EntriesMeasuredByTheCallerCompactAsThoseMeasuredHere) {
  std::string escaped;
  while (escaped.size() < kIngestEntryLimit) escaped += "fn q() {\n\t\"\x01\\\"\n}\n";
  const std::string big(kIngestEntryLimit, 'x');
  const std::vector<types::JsonValue> entries = {
      json{{"path", "p"}, {"content", std::string(kIngestEntryLimit - 25, 'x')}},
      json{{"path", "q"}, {"content", std::string(kIngestEntryLimit - 24, 'x')}},
      json{{"path", "img.png"}, {"content", big}, {"encoding", "base64"}},
      json{{"content", big}},
      json{{"path", "e.rs"}, {"language", "rust"}, {"content", escaped}},
      json{{"path", "\u00e9\n.c"}, {"language", nullptr}, {"content", escaped.substr(0, 200'000)}},
      json{{"path", "m"}, {"content", big}, {"meta", std::string(kIngestEntryLimit - 1100, 'm')}},
  };
  std::vector<std::size_t> measured;
  for (const auto& entry : entries) measured.push_back(ingest_entry_serialized_len(entry.get()));
  const CompactedIngestPayload own = compact_oversized_ingest_payload(entries);
  const CompactedIngestPayload told = compact_oversized_ingest_payload(entries, measured);
  EXPECT_EQ(told.deferred_paths, own.deferred_paths);
  EXPECT_EQ(told.compacted_count, own.compacted_count);
  // The table holds each outcome: kept, compacted (escaped text among
  // them) and deferred.
  EXPECT_GT(told.compacted_count, 1u);
  EXPECT_FALSE(told.deferred_paths.empty());
  EXPECT_GT(told.entries.size(), told.compacted_count);
  ASSERT_EQ(told.entries.size(), own.entries.size());
  for (std::size_t i = 0; i < told.entries.size(); ++i) {
    EXPECT_EQ(types::json::dump(*told.entries[i]), types::json::dump(*own.entries[i])) << i;
  }
  for (const CompactedIngestPayload* payload : {&own, &told}) {
    ASSERT_EQ(payload->owned_content_lengths.size(), payload->owned.size());
    for (std::size_t i = 0; i < payload->owned.size(); ++i) {
      const json& entry = payload->owned[i].get();
      EXPECT_EQ(payload->owned_content_lengths[i],
                ingest_text_serialized_len(entry["content"].get_ref<const std::string&>()));
      EXPECT_LE(ingest_entry_serialized_len(entry), kIngestEntryLimit);
    }
  }
}

TEST(IngestEntries, LineAlignedSuffix) {
  const std::pair<std::pair<std::string_view, std::size_t>, std::string_view> cases[] = {
      {{"abc", 3}, "abc"},
      {{"abc", 9}, "abc"},
      {{"abc", 0}, ""},
      {{"ab\xe2\x82\xac" "cd", 3}, "cd"},   // never inside a character
      {{"line1\nline2", 8}, "line2"},       // a line feed early in the tail
      {{"abcdef\ngh", 5}, "ef\ngh"},        // not in its first half
      {{"x\n", 1}, "\n"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(line_aligned_suffix(input.first, input.second), expected)
        << input.first << " / " << input.second;
  }
}

TEST(IngestEntries, DefinitionLines) {
  const std::optional<std::string_view> none;
  const std::pair<std::string_view, bool> plain[] = {
      {"fn main() {", true},
      {"pub(crate) struct Config {", true},
      {"pub fn run()", true},
      {"pub(super) mod inner;", true},
      {"pub use crate::thing;", false},
      {"// fn not_a_definition()", false},
      {"# def commented", false},
      {"* struct in a doc block", false},
      {"/* class X */", false},
      {"def handler(event):", true},
      {"macro_rules! m {", true},
      {"export async function load()", true},
      {"Fn upper()", false},
      {"fn", false},
      {"export default App;", false},
      {"const x = 1;", true},
      {"let y = 2;", false},
  };
  for (const auto& [line, expected] : plain) {
    EXPECT_EQ(is_symbol_definition_line(line, none), expected) << line;
  }
  for (std::string_view language : {"typescript", "javascript", "typescriptreact"}) {
    EXPECT_TRUE(is_symbol_definition_line("export default App;", language)) << language;
    EXPECT_TRUE(is_symbol_definition_line("export { a, b };", language)) << language;
    EXPECT_TRUE(is_symbol_definition_line("let y = 2;", language)) << language;
  }
  EXPECT_FALSE(is_symbol_definition_line("let y = 2;", std::string_view("javascriptreact")));
}

}  // namespace
}  // namespace qx::client
