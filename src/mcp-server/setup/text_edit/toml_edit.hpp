// A TOML file that people edit by hand, held so that it can be written back
// byte for byte where we did not touch it: comments, blank lines, key order,
// the exact text of every value and header. Tables are rendered in the
// order they were read; tables added later go after them. The text is
// checked by a full TOML parser before it is read here, and every text we
// are about to write is checked again, so this reader only has to find the
// spans of text that are known to be valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

enum class TomlKind : std::uint8_t { None, Value, Table, InlineTable, ArrayOfTables };

struct TomlEntry;

struct TomlItem {
  TomlKind kind = TomlKind::None;

  // Value and InlineTable: the text as written. An inline table whose
  // entries changed is rendered afresh from them.
  std::string raw;
  bool edited = false;
  std::optional<std::string> string_value;  // a string, decoded
  bool is_array = false;
  std::vector<TomlItem> elements;  // an array's values

  // Table and InlineTable, in key order.
  std::vector<TomlEntry> entries;

  // Table: one with a header line of its own, or one that exists only
  // because a longer header or a dotted key names it.
  bool implicit = false;
  bool dotted = false;
  std::string leading;  // the comment and blank lines above the header
  std::string header;   // the header line as written
  std::vector<std::string> header_path;
  std::int64_t position = 0;
  bool separate = false;  // set apart from text before it by a blank line

  // ArrayOfTables: its tables.
  std::vector<TomlItem> tables;

  bool is_table_like() const { return kind == TomlKind::Table || kind == TomlKind::InlineTable; }
  TomlEntry* find(std::string_view key);
  const TomlEntry* find(std::string_view key) const;
  TomlItem* get(std::string_view key);
  const TomlItem* get(std::string_view key) const;
  // The string at `key`, none when it is missing or not a string.
  std::optional<std::string> get_string(std::string_view key) const;
  // Replaces the value of an existing key where it stands; a new key goes last.
  void set(std::string_view key, TomlItem item);
  bool remove(std::string_view key);
  std::size_t size() const;

  static TomlItem string(std::string_view text);
  static TomlItem new_table(bool implicit);
};

struct TomlEntry {
  std::string key;
  std::string leading;    // comment and blank lines above the line, and its indentation
  std::string key_text;   // the key as written (all of a dotted key); empty when new
  std::string separator;  // the blanks and "=" between key and value
  std::string trailing;   // blanks and a comment after the value
  std::int64_t line = 0;  // where the line stood among its table's lines
  TomlItem item;
};

inline std::size_t TomlItem::size() const { return entries.size(); }

struct TomlDocument {
  TomlItem root = TomlItem::new_table(true);
  std::string trailing;  // comment and blank lines after the last line of content
  std::int64_t next_position = 0;

  // Gives the headed tables of `item` their places before it is stored:
  // where `replaced` stood, or after everything read when it is new.
  void place(TomlItem& item, const TomlItem* replaced);
};

// The text as Codex's own reader takes it, for a parser that holds to
// TOML 1.0: a comma after an inline table's last entry (which Codex takes)
// becomes a blank, so every other byte keeps its line and column. Arrays
// already allow theirs.
std::string toml_as_codex_reads(std::string_view text);

// The full parser's verdict on the text as Codex reads it; the error is its
// message with line and column.
Result<void, std::string> validate_toml(std::string_view text);

// `text` must be valid TOML (validate_toml). Line endings are read as bare
// line feeds; the document renders with bare line feeds only and with a
// final line feed.
Result<TomlDocument, std::string> read_toml_document(std::string_view text);
std::string render_toml_document(const TomlDocument& document);

// Whether a line of `text`, trimmed, is `wanted`.
bool toml_text_has_line(std::string_view text, std::string_view wanted);

// A value between double quotes: backslashes doubled, then double quotes
// escaped; nothing else.
std::string quote_toml_string(std::string_view text);
// A bare key when it may be one, else a quoted key.
std::string toml_key_text(std::string_view key);
// An inline table of a table-like item, for a parent written inline.
TomlItem to_inline_table(const TomlItem& item);

}  // namespace qx::server::setup
