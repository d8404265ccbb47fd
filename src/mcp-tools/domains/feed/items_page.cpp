#include "mcp-tools/domains/feed/items_page.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

enum class PageMember : std::uint8_t { other, items, total, next_cursor, data };

PageMember page_member_of(std::string_view key) {
  if (key == "items") return PageMember::items;
  if (key == "total") return PageMember::total;
  if (key == "next_cursor") return PageMember::next_cursor;
  if (key == "data") return PageMember::data;
  return PageMember::other;
}

// Where an item member's text goes in its line; none for the members the
// line reads otherwise or not at all.
std::string_view* item_text_slot(FeedItemLine& line, std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key == "id") return &line.id;
      break;
    case 5:
      if (key == "title") return &line.title;
      break;
    case 7:
      if (key == "summary") return &line.summary;
      if (key == "item_id") return &line.item_id;
      break;
    case 9:
      if (key == "item_kind") return &line.item_kind;
      break;
    case 11:
      if (key == "occurred_at") return &line.occurred_at;
      break;
    case 14:
      if (key == "why_it_matters") return &line.why_it_matters;
      break;
    case 15:
      if (key == "content_excerpt") return &line.content_excerpt;
      break;
    default:
      break;
  }
  return nullptr;
}

class PageReader {
 public:
  PageReader(std::string_view body, FeedItemsPageRead& out)
      : body_(body), reader_(body), out_(out) {}

  bool read() {
    // The structured copy holds the page one level inside an object of the
    // tool's, so a page is read here only while that level is still left.
    if (!reader_.enter()) return false;
    if (reader_.peek_ws() != '{' || !reader_.enter()) return false;
    reader_.eat();
    for (bool first = true;; first = false) {
      if (!member_key(first)) return false;
      if (closed_) break;
      // A repeated name counts as its last value, as parsing keeps it.
      bool read = false;
      switch (page_member_of(key_)) {
        case PageMember::data:
          // The envelope the decoding takes off: its road alone knows the value.
          return false;
        case PageMember::items:
          read = items();
          break;
        case PageMember::total:
          read = count(out_.total);
          break;
        case PageMember::next_cursor:
          read = count(out_.next_cursor);
          break;
        case PageMember::other:
          read = reader_.skip_value(true);
          break;
      }
      if (!read) return false;
    }
    reader_.leave();
    return reader_.finish();
  }

 private:
  // Past the separator and the name of the next member, then its colon;
  // `closed_` instead when the object ends there. The name stays in `key_`
  // only until the next string is read.
  bool member_key(bool first) {
    const auto step = reader_.next_member(first, key_);
    closed_ = step == types::JsonReader::MemberStep::End;
    return step != types::JsonReader::MemberStep::Malformed;
  }

  bool count(std::optional<std::uint64_t>& slot) {
    nlohmann::json value;
    if (!reader_.value(value)) return false;
    slot = feed_count_of(value);
    return true;
  }

  // A list gives its elements' lines; any other value counts as no list.
  bool items() {
    out_.items.clear();
    return types::read_array_elements(reader_, [&](std::size_t index) {
      // As many as a page is asked for at most.
      if (index == 0) out_.items.reserve(100);
      FeedItemLine& line = out_.items.emplace_back();
      return reader_.peek_ws() == '{' ? item(line) : reader_.skip_value(true);
    });
  }

  bool item(FeedItemLine& line) {
    if (!reader_.enter()) return false;
    reader_.eat();
    line.is_object = true;
    for (bool first = true;; first = false) {
      if (!member_key(first)) return false;
      if (closed_) break;
      bool read = false;
      if (std::string_view* slot = item_text_slot(line, key_)) {
        read = text(*slot);
      } else if (key_ == "sequence") {
        nlohmann::json value;
        read = reader_.value(value);
        line.sequence = feed_int_of(value);
      } else if (key_ == "unread") {
        nlohmann::json value;
        read = reader_.value(value);
        line.unread = value.is_boolean() && value.get<bool>();
      } else {
        read = reader_.skip_value(true);
      }
      if (!read) return false;
    }
    reader_.leave();
    return true;
  }

  // A string's trimmed text; anything else reads as no text.
  bool text(std::string_view& slot) {
    slot = {};
    if (reader_.peek_ws() != '"') return reader_.skip_value(true);
    reader_.eat();
    std::string_view read;
    if (!reader_.string(read)) return false;
    read = types::trim_white_space(read);
    if (read.empty()) return true;
    const std::less<const char*> before;
    const bool in_body = !before(read.data(), body_.data()) &&
                         !before(body_.data() + body_.size(), read.data() + read.size());
    slot = in_body ? read : std::string_view(out_.unescaped.emplace_back(read));
    return true;
  }

  std::string_view body_;
  types::JsonReader reader_;
  FeedItemsPageRead& out_;
  std::string_view key_;
  bool closed_ = false;
};

}  // namespace

bool read_feed_items_page(std::string_view body, FeedItemsPageRead& out) {
  out = FeedItemsPageRead{};
  return PageReader(body, out).read();
}

}  // namespace qx::tools
