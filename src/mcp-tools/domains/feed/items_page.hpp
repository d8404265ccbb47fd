// An items page read for its text straight from the reply's body, without
// building the parsed tree that the text takes a few members of. Only a
// body that the client's decoding would give as this very object is read
// so; anything else is left to that decoding, whose value or error stays
// the one the tool gives.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/feed/render.hpp"

namespace qx::tools {

struct FeedItemsPageRead {
  std::vector<FeedItemLine> items;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> next_cursor;
  // The texts that had escapes in the body, unescaped; the other texts of
  // the lines view the body itself.
  std::deque<std::string> unescaped;

  FeedItemsPageLines lines() const { return {items, total, next_cursor}; }
};

// True when `body` is a whole JSON object that parse_json accepts, holds no
// `data` member (the envelope the decoding takes off) and nests at least
// one level less deep than the reader allows, so that the page still
// parses inside an object of the tool's own; `out` then holds what the
// text shows of it, viewing `body`. False for anything else, `out` then
// being of no use.
bool read_feed_items_page(std::string_view body, FeedItemsPageRead& out);

}  // namespace qx::tools
