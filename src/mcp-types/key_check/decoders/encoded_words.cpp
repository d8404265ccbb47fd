#include "mcp-types/key_check/decoders/encoded_words.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/key_check/decoders/layer_index.hpp"
#include "mcp-types/key_check/decoders/radix_values.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace radix {
namespace {

// MIME encoded-words: "=?charset?B?base64?=" and "=?charset?Q?text?=" (any
// charset, either case), words in a row parted by white space or folded
// header lines read as one text, as mail headers carry a long value. Each
// decoded byte is placed at what encodes it: its base64 group, its "=XX"
// or its character.

constexpr std::size_t kCharsetLength = 40;
constexpr std::size_t kEncodedWordText = 1024;

struct EncodedWord {
  std::size_t text_begin = 0;
  std::size_t text_end = 0;
  std::size_t end = 0;  // past "?="
  bool base64 = false;
};

std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t i) {
  if (at(text, i) != '=' || at(text, i + 1) != '?') return std::nullopt;
  std::size_t j = i + 2;
  const std::size_t charset = j;
  while (j < text.size() && j - charset <= kCharsetLength && text[j] != '?' &&
         static_cast<unsigned char>(text[j]) > ' ' && static_cast<unsigned char>(text[j]) < 0x7f) {
    ++j;
  }
  if (j == charset || at(text, j) != '?') return std::nullopt;
  const char kind = at(text, j + 1);
  if ((kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') || at(text, j + 2) != '?') {
    return std::nullopt;
  }
  EncodedWord word;
  word.base64 = kind == 'B' || kind == 'b';
  word.text_begin = j + 3;
  std::size_t k = word.text_begin;
  while (k < text.size() && k - word.text_begin <= kEncodedWordText && text[k] != '?' &&
         static_cast<unsigned char>(text[k]) > ' ' && static_cast<unsigned char>(text[k]) < 0x7f) {
    ++k;
  }
  if (at(text, k) != '?' || at(text, k + 1) != '=') return std::nullopt;
  word.text_end = k;
  word.end = k + 2;
  return word;
}

void decode_word(std::string_view text, const EncodedWord& word, Segment& segment) {
  const auto put = [&](char c, std::size_t from, std::size_t to) {
    segment.bytes.push_back(c);
    segment.starts.push_back(static_cast<std::uint32_t>(from));
    segment.ends.push_back(static_cast<std::uint32_t>(to));
  };
  if (word.base64) {
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t group = word.text_begin;
    for (std::size_t i = word.text_begin; i < word.text_end; ++i) {
      const int v = base64_value(text[i]);
      if (v < 0) break;
      if ((i - word.text_begin) % 4 == 0) group = i;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      held += 6;
      if (held >= 8) {
        held -= 8;
        put(static_cast<char>((bits >> held) & 0xff), group, std::min(group + 4, word.text_end));
      }
    }
    return;
  }
  for (std::size_t i = word.text_begin; i < word.text_end; ++i) {
    const char c = text[i];
    if (c == '=' && i + 2 < word.text_end && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      put(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])), i, i + 3);
      i += 2;
    } else {
      put(c == '_' ? ' ' : c, i, i + 1);
    }
  }
}

void find_encoded_words(std::string_view text, const LayerIndex& index, Sink& sink) {
  MarkCursor marks(index, Mark::EncodedWord);
  std::size_t pos = 0;
  while (true) {
    const std::size_t mark = marks.next(pos);
    if (mark == npos) return;
    auto word = encoded_word_at(text, mark);
    if (!word) {
      pos = mark + 2;
      continue;
    }
    Segment segment;
    segment.begin = mark;
    while (word) {
      // Base64 gives three bytes for four characters, Q one for one at most.
      if (segment.bytes.size() + (word->text_end - word->text_begin) > sink.room()) {
        sink.not_judged(segment.begin);
        return;
      }
      decode_word(text, *word, segment);
      segment.end = word->end;
      word = encoded_word_at(text, skip(text, word->end, " \t\r\n"));
    }
    pos = segment.end;
    if (segment.bytes.size() >= kLeastDecoded && !sink.take(std::move(segment))) return;
  }
}

}  // namespace
}  // namespace radix

const Decoder& encoded_word_decoder() {
  static constexpr Decoder kRow{"encoded-word", false, radix::find_encoded_words};
  return kRow;
}

}  // namespace qx::types::decoders
