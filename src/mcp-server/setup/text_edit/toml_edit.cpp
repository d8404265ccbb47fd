/*
 * Reads TOML into a tree that keeps the source spelling of each line beside its decoded value,
 * then writes the tree back so that what was not changed comes out as it was written, with LF line
 * breaks. read_toml_document evens out line ends and TomlReader fills a TomlDocument; callers
 * change it through set, remove and place, and render_toml_document writes it. Two numbers carry
 * the order: `line` for key lines within a section, `position` for tables with headers. The reader
 * is lenient about syntax; validate_toml is the strict check, made by toml++ on the text itself.
 */
#include "mcp-server/setup/text_edit/toml_edit.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

// Room between the places of tables read, for the tables of a replaced item.
constexpr std::int64_t kTomlPositionStep = 1024;
// Sorts after any line number the reader hands out. Entries added by set share it, and the stable
// sort in toml_render_body keeps those in the order they are collected.
constexpr std::int64_t kTomlNewLine = std::numeric_limits<std::int64_t>::max();

bool toml_blank(char c) { return c == ' ' || c == '\t'; }

// Used both ways: the reader ends an unquoted key at the first character this refuses, and
// toml_key_text quotes a key that holds one.
bool toml_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Puts the high bits in the lead byte and six bits in each byte after it: 0xE9 becomes 0xC3 (0xC0
// | 3) and 0xA9 (0x80 | 0x29).
void toml_append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Each character shifts four bits in, so "e9" gives 14, then 14 * 16 + 9 = 233. The escapes pass
// at most eight digits, which just fill the 32 bits.
std::uint32_t toml_hex_value(std::string_view digits) {
  std::uint32_t code = 0;
  for (char c : digits) {
    code <<= 4;
    if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
  }
  return code;
}

// The content of a basic string (between its delimiters), escapes decoded.
std::string toml_decode_basic(std::string_view body, bool multiline) {
  std::string out;
  std::size_t i = 0;
  // A line break right after the opening delimiter is not part of a multi-line string's content.
  if (multiline && !body.empty() && body[0] == '\n') i = 1;
  while (i < body.size()) {
    const char c = body[i];
    // A backslash that is the last byte has nothing to escape and is copied; the check also keeps
    // body[i + 1] in range.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      ++i;
      continue;
    }
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1B';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        // `i` is at most body.size() here, so substr cannot throw and just yields fewer digits
        // near the end. Adding the full width may carry `i` past the end, which stops the loop.
        toml_append_utf8(out, toml_hex_value(body.substr(i, 2)));
        i += 2;
        break;
      case 'u':
        toml_append_utf8(out, toml_hex_value(body.substr(i, 4)));
        i += 4;
        break;
      case 'U':
        toml_append_utf8(out, toml_hex_value(body.substr(i, 8)));
        i += 8;
        break;
      default:
        // A line-ending backslash: the line break and the blanks after it go.
        if (multiline && (toml_blank(e) || e == '\n')) {
          // Steps back onto the character after the backslash, so that the loop below skips it
          // with the rest: "a\", a line break and "  b" decode to "ab".
          i -= 1;
          while (i < body.size() && (toml_blank(body[i]) || body[i] == '\n')) ++i;
        } else {
          // An unknown escape is kept as its two bytes instead of failing.
          out += '\\';
          out += e;
        }
    }
  }
  return out;
}

// Works in one pass with a single cursor, `p_`. Blank and comment lines gather in `pending` until
// the next header or key line takes them as its `leading`, so they travel with that item; what is
// left at the end becomes the document's trailing text.
class TomlReader {
 public:
  // The text is viewed, not copied, so it must outlive read().
  explicit TomlReader(std::string_view text) : s_(text) {}

  Result<TomlDocument, std::string> read() {
    std::string pending;
    // The byte-order mark joins the first item's leading text, and so comes back at the start when
    // the document is rendered.
    if (s_.starts_with("\xEF\xBB\xBF")) {
      pending = s_.substr(0, 3);
      p_ = 3;
    }
    // Points into the tree. Key lines only add entries below it, which does not move it; a header
    // can move tables by growing the lists that hold them, but then `current` is replaced by the
    // new target.
    TomlItem* current = &doc_.root;
    while (p_ < s_.size()) {
      const std::size_t line_start = p_;
      while (p_ < s_.size() && toml_blank(s_[p_])) ++p_;
      if (p_ >= s_.size()) {
        pending += s_.substr(line_start);
        break;
      }
      if (s_[p_] == '\n' || s_[p_] == '#') {
        const std::size_t end = line_end(p_);
        // Takes the line break too, so gathered lines stand complete, unlike a header or an
        // entry's trailing text, which are stored without theirs.
        pending += s_.substr(line_start, end + 1 - line_start);
        p_ = end + 1;
        continue;
      }
      if (s_[p_] == '[') {
        auto table = read_header(line_start, pending);
        if (!table) return qx::err(std::move(table.error()));
        current = *table;
      } else {
        auto line = read_key_value(*current, line_start, pending);
        if (!line) return qx::err(std::move(line.error()));
      }
      // The text was moved out, which leaves the string in an unspecified state; clearing makes it
      // empty for the next item.
      pending.clear();
    }
    doc_.trailing = std::move(pending);
    // One step past the last header read, where place starts numbering tables that replace
    // nothing.
    doc_.next_position = position_;
    return std::move(doc_);
  }

 private:
  // The offset of the next line break, or of the last byte if there is none. Callers cut their
  // text just before this offset and go on one past it, so the text must end in a line break, or
  // its last character would be cut off.
  std::size_t line_end(std::size_t from) const {
    const std::size_t end = s_.find('\n', from);
    return end == std::string_view::npos ? s_.size() - 1 : end;
  }

  void skip_blanks() {
    while (p_ < s_.size() && toml_blank(s_[p_])) ++p_;
  }

  // Blanks, line breaks and comments, as arrays allow between values.
  void skip_layout() {
    while (p_ < s_.size()) {
      if (toml_blank(s_[p_]) || s_[p_] == '\n') {
        ++p_;
      } else if (s_[p_] == '#') {
        // The scan starts at the '#', so brackets, quotes and commas inside a comment are never
        // taken for syntax.
        p_ = line_end(p_) + 1;
      } else {
        break;
      }
    }
  }

  Result<std::string, std::string> read_simple_key() {
    if (p_ >= s_.size()) return qx::err(std::string("unexpected end of a key"));
    const char c = s_[p_];
    if (c == '"' || c == '\'') {
      // In a basic key a backslash takes the next byte along, so \" does not end it. That jump may
      // pass the end of the text, which the check after the loop covers.
      const std::size_t start = ++p_;
      while (p_ < s_.size() && s_[p_] != c) p_ += (c == '"' && s_[p_] == '\\') ? 2 : 1;
      if (p_ >= s_.size()) return qx::err(std::string("unterminated quoted key"));
      const std::string_view body = s_.substr(start, p_ - start);
      ++p_;
      return c == '"' ? toml_decode_basic(body, false) : std::string(body);
    }
    const std::size_t start = p_;
    while (p_ < s_.size() && toml_bare_key_char(s_[p_])) ++p_;
    if (p_ == start)
      return qx::err("unexpected character in a key at offset " + std::to_string(p_));
    return std::string(s_.substr(start, p_ - start));
  }

  // A dotted key; `end` is left just past its last part.
  Result<std::vector<std::string>, std::string> read_key_path(std::size_t& end) {
    std::vector<std::string> path;
    for (;;) {
      skip_blanks();
      auto part = read_simple_key();
      if (!part) return qx::err(std::move(part.error()));
      path.push_back(std::move(*part));
      // Set before the blanks that follow are skipped: in `a . b  = 1` the key text is `a . b`,
      // and the blanks before '=' go to the separator.
      end = p_;
      skip_blanks();
      if (p_ < s_.size() && s_[p_] == '.') {
        ++p_;
        continue;
      }
      return path;
    }
  }

  Result<TomlItem*, std::string> read_header(std::size_t line_start, std::string& pending) {
    const bool array = s_.substr(p_, 2) == "[[";
    p_ += array ? 2 : 1;
    std::size_t key_end = 0;
    auto path = read_key_path(key_end);
    if (!path) return qx::err(std::move(path.error()));
    const std::size_t end = line_end(p_);
    // The whole line from its indentation on, with closing brackets and any comment, so that
    // rendering can repeat it unchanged.
    const std::string header(s_.substr(line_start, end - line_start));
    p_ = end + 1;

    TomlItem* table = &doc_.root;
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
      // Parents that do not exist yet are made implicit: a lone `[a.b]` creates `a` without a
      // header, and rendering then writes only `[a.b]`.
      auto next = descend(*table, (*path)[i], false);
      if (!next) return qx::err(std::move(next.error()));
      table = *next;
    }
    const std::string& last = path->back();
    TomlEntry* entry = table->find(last);
    TomlItem* target = nullptr;
    if (array) {
      if (entry == nullptr) {
        TomlItem list;
        list.kind = TomlKind::ArrayOfTables;
        table->set(last, std::move(list));
        entry = table->find(last);
      }
      if (entry->item.kind != TomlKind::ArrayOfTables) {
        return qx::err("the table array '" + last + "' was defined before as something else");
      }
      entry->item.tables.push_back(TomlItem::new_table(false));
      // Taken after push_back, since growing the list may move the elements already in it.
      target = &entry->item.tables.back();
    } else {
      if (entry == nullptr) {
        table->set(last, TomlItem::new_table(false));
        entry = table->find(last);
      }
      if (entry->item.kind != TomlKind::Table) {
        return qx::err("the table '" + last + "' was defined before as something else");
      }
      target = &entry->item;
      // A table made implicit by an earlier `[a.b]` becomes one with its own header when `[a]`
      // follows, and keeps the tables found below it.
      target->implicit = false;
    }
    target->leading = std::move(pending);
    target->header = header;
    // Rendering compares this path with the table's place in the tree to decide whether the stored
    // header text still fits.
    target->header_path = std::move(*path);
    target->position = position_;
    // Headers read get 0, 1024, 2048 and so on. A table replaced at 1024 by one with two subtables
    // gives 1024, 1025 and 1026, all still ahead of 2048.
    position_ += kTomlPositionStep;
    return target;
  }

  // The table under `key`, made when missing (implicit for headers, dotted
  // for key lines); the last table of an array of tables.
  Result<TomlItem*, std::string> descend(TomlItem& table, const std::string& key, bool dotted) {
    TomlEntry* entry = table.find(key);
    if (entry == nullptr) {
      TomlItem made = TomlItem::new_table(!dotted);
      made.dotted = dotted;
      table.set(key, std::move(made));
      // Looked up again because set returns nothing and may have moved the entries.
      entry = table.find(key);
    }
    // After `[[a]]`, a header `[a.b]` belongs to the newest element of `a`. A dotted key line may
    // not reach into a table array and fails at the kind check below.
    if (entry->item.kind == TomlKind::ArrayOfTables && !dotted && !entry->item.tables.empty()) {
      return &entry->item.tables.back();
    }
    if (entry->item.kind != TomlKind::Table) {
      return qx::err("the key '" + key + "' is not a table");
    }
    return &entry->item;
  }

  Result<void, std::string> read_key_value(TomlItem& table, std::size_t line_start,
                                           std::string& pending) {
    TomlEntry line;
    line.leading = std::move(pending);
    // The line's own indentation follows the gathered lines, so the key can be written right after
    // `leading`.
    line.leading += s_.substr(line_start, p_ - line_start);
    const std::size_t key_start = p_;
    std::size_t key_end = 0;
    auto path = read_key_path(key_end);
    if (!path) return qx::err(std::move(path.error()));
    line.key_text = s_.substr(key_start, key_end - key_start);
    if (p_ >= s_.size() || s_[p_] != '=') return qx::err("expected '=' after a key");
    ++p_;
    skip_blanks();
    // Everything from the key to the value, such as " = ", so that alignment by blanks survives.
    line.separator = s_.substr(key_end, p_ - key_end);
    auto value = read_value();
    if (!value) return qx::err(std::move(value.error()));
    const std::size_t value_end = p_;
    const std::size_t end = line_end(p_);
    // The rest of the line, such as "  # note", without its line break; toml_render_body adds
    // that.
    line.trailing = s_.substr(value_end, end - value_end);
    p_ = end + 1;
    // One counter serves the whole document, so lines split over dotted tables can be put back in
    // order: with `a.x`, `b`, `a.y`, the entries x and y sit under `a` with numbers 0 and 2, and
    // `b` has 1.
    line.line = line_++;
    line.item = std::move(*value);
    line.key = path->back();

    TomlItem* target = &table;
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
      auto next = descend(*target, (*path)[i], true);
      if (!next) return qx::err(std::move(next.error()));
      target = *next;
    }
    // Added only after the path is resolved; `table` itself stays where it is, as only its
    // contents grow.
    target->entries.push_back(std::move(line));
    return {};
  }

  // Reads one value at `p_` and leaves `p_` just past it. Arrays and inline tables call it again
  // for their contents, and each level stores its own source text in `raw`, so an unchanged value
  // can be written back whole.
  Result<TomlItem, std::string> read_value() {
    if (p_ >= s_.size()) return qx::err(std::string("expected a value"));
    const std::size_t start = p_;
    TomlItem item;
    item.kind = TomlKind::Value;
    const char c = s_[p_];
    if (c == '"' || c == '\'') {
      const bool basic = c == '"';
      const std::string_view triple = basic ? "\"\"\"" : "'''";
      if (s_.substr(p_, 3) == triple) {
        std::size_t q = p_ + 3;
        while (q < s_.size() && s_.substr(q, 3) != triple) q += (basic && s_[q] == '\\') ? 2 : 1;
        if (q >= s_.size()) return qx::err(std::string("unterminated multi-line string"));
        std::size_t close = q + 3;
        // Up to two quotes next to the closing delimiter belong to the content.
        while (close < s_.size() && s_[close] == c && close - q < 5) ++close;
        // `close` lies past the closing delimiter, extra quotes included. For `"""a"""""` the
        // first triple is at 4 and `close` moves from 7 to 9, so the body is the three bytes
        // `a""`.
        const std::string_view body = s_.substr(p_ + 3, close - 3 - (p_ + 3));
        if (basic) {
          item.string_value = toml_decode_basic(body, true);
        } else {
          // Literal strings have no escapes; only a line break right after the opening delimiter
          // is dropped.
          item.string_value = std::string(body.starts_with('\n') ? body.substr(1) : body);
        }
        p_ = close;
      } else {
        // A line break ends the search, so a missing quote is reported here instead of swallowing
        // the following lines.
        std::size_t q = p_ + 1;
        while (q < s_.size() && s_[q] != c && s_[q] != '\n') q += (basic && s_[q] == '\\') ? 2 : 1;
        if (q >= s_.size() || s_[q] != c) return qx::err(std::string("unterminated string"));
        const std::string_view body = s_.substr(p_ + 1, q - p_ - 1);
        item.string_value = basic ? toml_decode_basic(body, false) : std::string(body);
        p_ = q + 1;
      }
    } else if (c == '[') {
      item.is_array = true;
      ++p_;
      for (;;) {
        skip_layout();
        if (p_ >= s_.size()) return qx::err(std::string("unterminated array"));
        if (s_[p_] == ']') {
          ++p_;
          break;
        }
        auto element = read_value();
        if (!element) return qx::err(std::move(element.error()));
        item.elements.push_back(std::move(*element));
        skip_layout();
        // A comma is taken when present but not demanded, so one before the closing bracket needs
        // no case of its own.
        if (p_ < s_.size() && s_[p_] == ',') ++p_;
      }
    } else if (c == '{') {
      item.kind = TomlKind::InlineTable;
      ++p_;
      for (;;) {
        const std::size_t entry_start = p_;
        skip_layout();
        if (p_ >= s_.size()) return qx::err(std::string("unterminated inline table"));
        if (s_[p_] == '}') {
          ++p_;
          break;
        }
        TomlEntry entry;
        entry.leading = s_.substr(entry_start, p_ - entry_start);
        const std::size_t key_start = p_;
        std::size_t key_end = 0;
        auto path = read_key_path(key_end);
        if (!path) return qx::err(std::move(path.error()));
        entry.key_text = s_.substr(key_start, key_end - key_start);
        if (p_ >= s_.size() || s_[p_] != '=') return qx::err("expected '=' in an inline table");
        ++p_;
        skip_blanks();
        entry.separator = s_.substr(key_end, p_ - key_end);
        auto value = read_value();
        if (!value) return qx::err(std::move(value.error()));
        const std::size_t value_end = p_;
        skip_layout();
        entry.trailing = s_.substr(value_end, p_ - value_end);
        entry.item = std::move(*value);
        entry.key = path->back();
        entry.line = line_++;
        TomlItem* target = &item;
        for (std::size_t i = 0; i + 1 < path->size(); ++i) {
          TomlEntry* inner = target->find((*path)[i]);
          if (inner == nullptr) {
            TomlEntry made;
            made.key = (*path)[i];
            made.line = entry.line;
            made.item.kind = TomlKind::InlineTable;
            // This table stands for a dotted part and has no source text of its own. The outer one
            // still writes its `raw` while unedited; once edited, `{ a.b = 1 }` is written as `{ a
            // = { b = 1 } }`.
            made.item.edited = true;
            target->entries.push_back(std::move(made));
            inner = &target->entries.back();
          }
          if (!inner->item.is_table_like()) return qx::err(std::string("dotted key over a value"));
          target = &inner->item;
        }
        target->entries.push_back(std::move(entry));
        if (p_ < s_.size() && s_[p_] == ',') ++p_;
      }
    } else {
      const auto scan_word = [this] {
        while (p_ < s_.size() && !toml_blank(s_[p_]) && s_[p_] != ',' && s_[p_] != ']' &&
               s_[p_] != '}' && s_[p_] != '#' && s_[p_] != '\n') {
          ++p_;
        }
      };
      scan_word();
      // A date and a time may be set apart by a blank: "1979-05-27 07:32:00".
      const std::string_view word = s_.substr(start, p_ - start);
      if (word.size() == 10 && word[4] == '-' && word[7] == '-' && p_ + 1 < s_.size() &&
          s_[p_] == ' ' && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
        ++p_;
        scan_word();
      }
      // Nothing was scanned, as when a line break or a '#' follows the '='.
      if (p_ == start) return qx::err("expected a value at offset " + std::to_string(start));
    }
    item.raw = s_.substr(start, p_ - start);
    return item;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::int64_t position_ = 0;
  std::int64_t line_ = 0;
  TomlDocument doc_;
};

// Parts that are not bare keys are quoted: `a` and `b c` give `a."b c"`. An empty first part is
// written as `""`, so the emptiness test still places the dot after it.
std::string toml_dotted_text(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!out.empty()) out += '.';
    out += toml_key_text(part);
  }
  return out;
}

// Declared ahead because this and toml_inline_text call each other for nested inline tables.
std::string toml_value_text(const TomlItem& item);

// Builds the table anew on one line in entry order. Comments and spacing between its entries are
// not carried over, while each value that is not itself rebuilt keeps its source text.
std::string toml_inline_text(const TomlItem& item) {
  if (item.entries.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const TomlEntry& entry : item.entries) {
    if (!first) out += ", ";
    first = false;
    out += toml_key_text(entry.key);
    out += " = ";
    out += toml_value_text(entry.item);
  }
  return out + " }";
}

// The stored source text wins unless this is an inline table that was edited or never had any.
// Only the table's own flag counts, not those of tables nested in it.
std::string toml_value_text(const TomlItem& item) {
  if (item.kind == TomlKind::InlineTable && (item.edited || item.raw.empty())) {
    return toml_inline_text(item);
  }
  return item.raw;
}

// Points into the tree, so it holds only while the entries are not changed. The path is relative
// to the section being written.
struct TomlLeaf {
  const TomlEntry* entry;
  std::vector<std::string> path;
};

// Goes down only through dotted tables, whose lines belong to the section around them; tables with
// headers and table arrays are sections of their own. `prefix` is a shared stack, so each push
// needs its pop.
void toml_collect_leaves(const TomlItem& table, std::vector<std::string>& prefix,
                         std::vector<TomlLeaf>& leaves) {
  for (const TomlEntry& entry : table.entries) {
    if (entry.item.kind == TomlKind::Value || entry.item.kind == TomlKind::InlineTable) {
      std::vector<std::string> path = prefix;
      path.push_back(entry.key);
      leaves.push_back({&entry, std::move(path)});
    } else if (entry.item.kind == TomlKind::Table && entry.item.dotted) {
      prefix.push_back(entry.key);
      toml_collect_leaves(entry.item, prefix, leaves);
      prefix.pop_back();
    }
  }
}

void toml_render_body(const TomlItem& table, std::string& out) {
  std::vector<std::string> prefix;
  std::vector<TomlLeaf> leaves;
  toml_collect_leaves(table, prefix, leaves);
  // Puts lines read back in source order, whichever dotted table holds them, with added ones after
  // them.
  std::stable_sort(leaves.begin(), leaves.end(), [](const TomlLeaf& a, const TomlLeaf& b) {
    return a.entry->line < b.entry->line;
  });
  for (const TomlLeaf& leaf : leaves) {
    const TomlEntry& entry = *leaf.entry;
    out += entry.leading;
    // An entry made by set has no spelling of its own, so it gets the full dotted path: key `c`
    // added to dotted table `a` becomes `a.c = ...`.
    out += entry.key_text.empty() ? toml_dotted_text(leaf.path) : entry.key_text;
    out += entry.separator.empty() ? " = " : entry.separator;
    out += toml_value_text(entry.item);
    out += entry.trailing;
    out += '\n';
  }
}

struct TomlSection {
  const TomlItem* table;
  std::vector<std::string> path;
  bool array;
};

// Lists sections in tree order, parents before children; render_toml_document then sorts them by
// position. `path` is shared through the recursion and restored after each entry.
void toml_collect_sections(const TomlItem& table, std::vector<std::string>& path,
                           std::vector<TomlSection>& sections) {
  for (const TomlEntry& entry : table.entries) {
    path.push_back(entry.key);
    if (entry.item.kind == TomlKind::Table && !entry.item.dotted) {
      // A table without a header of its own that was given lines needs one.
      const bool has_lines = std::any_of(
          entry.item.entries.begin(), entry.item.entries.end(), [](const TomlEntry& inner) {
            return inner.item.kind == TomlKind::Value || inner.item.kind == TomlKind::InlineTable ||
                   (inner.item.kind == TomlKind::Table && inner.item.dotted);
          });
      if (!entry.item.implicit || has_lines) sections.push_back({&entry.item, path, false});
      toml_collect_sections(entry.item, path, sections);
    } else if (entry.item.kind == TomlKind::ArrayOfTables) {
      for (const TomlItem& element : entry.item.tables) {
        sections.push_back({&element, path, true});
        toml_collect_sections(element, path, sections);
      }
    }
    path.pop_back();
  }
}

// Numbers the headed tables of `item` from `next` on; the first of them is
// set apart by a blank line when `separate` says so.
void toml_place_tables(TomlItem& item, std::int64_t& next, bool& separate) {
  auto place_one = [&](TomlItem& table) {
    // A table is numbered before those below it, so `[a]` is written ahead of `[a.b]`.
    table.position = next++;
    table.separate = separate;
    separate = false;
  };
  if (item.kind == TomlKind::Table && !item.dotted) {
    // An implicit table writes no header and takes no number, so the blank line is left for the
    // first table that does.
    if (!item.implicit) place_one(item);
    for (TomlEntry& entry : item.entries) toml_place_tables(entry.item, next, separate);
  } else if (item.kind == TomlKind::ArrayOfTables) {
    for (TomlItem& table : item.tables) {
      place_one(table);
      for (TomlEntry& entry : table.entries) toml_place_tables(entry.item, next, separate);
    }
  }
}

// The lowest position of any headed table in the item, or none when it holds no such table, as
// with a plain value. Children are searched too, because a subtable's header may stand before its
// parent's in the text.
std::optional<std::int64_t> toml_first_position(const TomlItem& item) {
  std::optional<std::int64_t> best;
  auto consider = [&](std::optional<std::int64_t> p) {
    if (p && (!best || *p < *best)) best = p;
  };
  if (item.kind == TomlKind::Table && !item.dotted) {
    if (!item.implicit) consider(item.position);
    for (const TomlEntry& entry : item.entries) consider(toml_first_position(entry.item));
  } else if (item.kind == TomlKind::ArrayOfTables) {
    for (const TomlItem& table : item.tables) {
      consider(table.position);
      for (const TomlEntry& entry : table.entries) consider(toml_first_position(entry.item));
    }
  }
  return best;
}

}  // namespace

// Returns the first match in entry order. The pointer holds only until entries are added to or
// removed from this item.
TomlEntry* TomlItem::find(std::string_view key) {
  for (TomlEntry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

const TomlEntry* TomlItem::find(std::string_view key) const {
  for (const TomlEntry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

TomlItem* TomlItem::get(std::string_view key) {
  TomlEntry* entry = find(key);
  return entry == nullptr ? nullptr : &entry->item;
}

const TomlItem* TomlItem::get(std::string_view key) const {
  const TomlEntry* entry = find(key);
  return entry == nullptr ? nullptr : &entry->item;
}

// A missing key and a key that holds any kind of table both give none.
std::optional<std::string> TomlItem::get_string(std::string_view key) const {
  const TomlItem* item = get(key);
  if (item == nullptr || item->kind != TomlKind::Value) return std::nullopt;
  return item->string_value;
}

void TomlItem::set(std::string_view key, TomlItem item) {
  // Makes rendering drop the old source text for this table. Inline tables around it are not
  // marked.
  if (kind == TomlKind::InlineTable) edited = true;
  if (TomlEntry* entry = find(key)) {
    // Only the item is replaced. The entry keeps its line number, key spelling, separator and
    // comments, so a changed value stays where it was in the file.
    entry->item = std::move(item);
    return;
  }
  TomlEntry entry;
  entry.key = std::string(key);
  entry.line = kTomlNewLine;
  entry.item = std::move(item);
  entries.push_back(std::move(entry));
}

// The entry goes with its stored leading and trailing text, so comments above a removed key line
// go too. Returns false, changing nothing, when the key is absent.
bool TomlItem::remove(std::string_view key) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const TomlEntry& entry) { return entry.key == key; });
  if (it == entries.end()) return false;
  entries.erase(it);
  if (kind == TomlKind::InlineTable) edited = true;
  return true;
}

TomlItem TomlItem::string(std::string_view text) {
  TomlItem item;
  item.kind = TomlKind::Value;
  // Rendering writes `raw` while get_string returns `string_value`, so both are set from the same
  // text.
  item.raw = quote_toml_string(text);
  item.string_value = std::string(text);
  return item;
}

TomlItem TomlItem::new_table(bool implicit) {
  TomlItem item;
  item.kind = TomlKind::Table;
  item.implicit = implicit;
  return item;
}

// Gives the tables of `item` their place in the file: from the first headed table of `replaced` if
// it has one, else after everything placed so far, with a blank line before them.
void TomlDocument::place(TomlItem& item, const TomlItem* replaced) {
  std::optional<std::int64_t> at;
  if (replaced != nullptr) at = toml_first_position(*replaced);
  bool separate = !at.has_value();
  if (at) {
    std::int64_t next = *at;
    toml_place_tables(item, next, separate);
    return;
  }
  // Numbering advances next_position itself and the step is added on top: two tables placed from
  // 2048 take 2048 and 2049, and the next call starts at 3074.
  toml_place_tables(item, next_position, separate);
  next_position += kTomlPositionStep;
}

// Overwrites the last comma of an inline table with a blank, so `{ a = 1, }` passes a parser that
// refuses it. The length stays the same, so lines and columns in parse errors still fit the user's
// text.
std::string toml_as_codex_reads(std::string_view text) {
  std::string out(text);
  // What each open bracket is, to know whether a comma before a closing
  // brace ends an inline table's entries.
  std::string open;
  // Returns the offset just past the string at `at`. An unclosed one-line string ends at its line
  // break, and an unclosed multi-line one at the end of the text or a byte beyond, where the main
  // loop stops.
  const auto skip_string = [&](std::size_t at) {
    const char quote = out[at];
    const bool basic = quote == '"';
    if (out.compare(at, 3, std::string(3, quote)) == 0) {
      std::size_t q = at + 3;
      while (q < out.size()) {
        if (basic && out[q] == '\\') {
          q += 2;
        } else if (out.compare(q, 3, std::string(3, quote)) == 0) {
          // Up to two quotes of the body may stand against the closing three.
          q += 3;
          for (int extra = 0; extra < 2 && q < out.size() && out[q] == quote; ++extra) ++q;
          return q;
        } else {
          ++q;
        }
      }
      return q;
    }
    std::size_t q = at + 1;
    while (q < out.size() && out[q] != quote && out[q] != '\n')
      q += basic && out[q] == '\\' ? 2 : 1;
    return q < out.size() && out[q] == quote ? q + 1 : q;
  };
  for (std::size_t at = 0; at < out.size();) {
    const char c = out[at];
    if (c == '"' || c == '\'') {
      at = skip_string(at);
    } else if (c == '#') {
      while (at < out.size() && out[at] != '\n') ++at;
    } else if (c == '[' || c == '{') {
      open += c;
      ++at;
    } else if (c == ']' || c == '}') {
      // A closing bracket without an opening one is passed over here; reporting it is left to the
      // parser.
      if (!open.empty()) open.pop_back();
      ++at;
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      std::size_t next = at + 1;
      while (next < out.size() && toml_blank(out[next])) ++next;
      // Only a comma after an entry: "{ , }" is refused by Codex as well.
      std::size_t before = at;
      while (before > 0 && toml_blank(out[before - 1])) --before;
      const bool after_entry = before > 0 && out[before - 1] != '{' && out[before - 1] != ',';
      if (after_entry && next < out.size() && out[next] == '}') out[at] = ' ';
      // Goes on at the first character that is not blank, so a closing brace is still seen and
      // taken off `open`.
      at = next;
    } else {
      ++at;
    }
  }
  return out;
}

// The parsed result is thrown away; only the parse error matters, and it is turned into a message
// with line and column.
Result<void, std::string> validate_toml(std::string_view text) {
  try {
    (void)toml::parse(toml_as_codex_reads(text));
  } catch (const toml::parse_error& error) {
    std::ostringstream message;
    message << error.description() << " (line " << error.source().begin.line << ", column "
            << error.source().begin.column << ")";
    return qx::err(message.str());
  }
  return {};
}

Result<TomlDocument, std::string> read_toml_document(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  // TomlReader::line_end relies on this last line break. Empty text stays empty and gives an empty
  // document.
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return TomlReader(lines).read();
}

std::string render_toml_document(const TomlDocument& document) {
  std::string out;
  // The root's own lines must come first, because after a header they would belong to that table.
  toml_render_body(document.root, out);
  std::vector<std::string> path;
  std::vector<TomlSection> sections;
  toml_collect_sections(document.root, path, sections);
  // Stable, so tables with equal positions keep their tree order.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const TomlSection& a, const TomlSection& b) {
                     return a.table->position < b.table->position;
                   });
  for (const TomlSection& section : sections) {
    const TomlItem& table = *section.table;
    // No blank line is added at the start of the output, after an existing blank line, or when the
    // table's leading text brings its own.
    if (table.separate && !out.empty() && !out.ends_with("\n\n") &&
        !table.leading.starts_with('\n')) {
      out += '\n';
    }
    out += table.leading;
    // A table now under another path gets a new header: `[a.b] # note` placed at `a.c` is written
    // as `[a.c]`, without the comment.
    if (!table.header.empty() && table.header_path == section.path) {
      out += table.header;
    } else {
      const std::string name = toml_dotted_text(section.path);
      out += section.array ? "[[" + name + "]]" : "[" + name + "]";
    }
    out += '\n';
    toml_render_body(table, out);
  }
  out += document.trailing;
  return out;
}

// Compares text line by line without parsing TOML. Only the line is trimmed, so `wanted` must come
// without white space around it.
bool toml_text_has_line(std::string_view text, std::string_view wanted) {
  const std::vector<std::string_view> lines = types::text_lines(text);
  return std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
    return types::trim_white_space(line) == wanted;
  });
}

// Puts a backslash before each backslash and double quote, so `C:\x` becomes `"C:\\x"`.
std::string quote_toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// An empty key passes the character test trivially, hence the separate check: it must be written
// as `""`.
std::string toml_key_text(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), toml_bare_key_char)) {
    return std::string(key);
  }
  return quote_toml_string(key);
}

// Copies tables, nested and dotted ones included, into inline form. Values keep their source text,
// but set makes new entries, so comments beside the old ones are not copied. Arrays of tables are
// left out.
TomlItem to_inline_table(const TomlItem& item) {
  TomlItem inline_table;
  inline_table.kind = TomlKind::InlineTable;
  inline_table.edited = true;
  for (const TomlEntry& entry : item.entries) {
    if (entry.item.kind == TomlKind::Table) {
      inline_table.set(entry.key, to_inline_table(entry.item));
    } else if (entry.item.kind != TomlKind::ArrayOfTables) {
      inline_table.set(entry.key, entry.item);
    }
  }
  return inline_table;
}

}  // namespace qx::server::setup
