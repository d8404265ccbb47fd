// The encodings a key may hide behind in a text, one decoder each: a unit
// that finds the stretches of a layer written in its encoding, undoes each
// once and hands the scan what it gave, with the bytes it came from. The
// scan (secret_content.cpp) judges every segment as a layer of its own,
// under one budget of decoded bytes and one depth for all decoders, so a
// new encoding is one more row of the table and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/layer_index.hpp"

namespace qx::types::decoders {

// What a segment must decode to at the least to be worth judging: the
// smallest private key body (an Ed25519 key in PKCS #8) is 48 bytes, and an
// armor's BEGIN mark alone 31.
inline constexpr std::size_t kLeastDecoded = 32;

// A stretch of a layer undone by one decoder.
struct Segment {
  // The bytes of the layer it was read from: [begin, end).
  std::size_t begin = 0;
  std::size_t end = 0;
  // What they decode to.
  std::string bytes;
  // Where each decoded byte's encoding begins and ends in the layer (as
  // many entries as `bytes` has), so that a mark can take exactly what a
  // key's encoding took; both empty where the encoding cannot be undone in
  // part (base32, base85), and the segment is placed as a whole.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  // Whether its first bytes may be where a stream or a key begins: not for
  // a stretch read again past the first phase of its units, whose first
  // bytes are a unit's middle.
  bool object_start = true;
};

// Where a decoder hands its segments.
class Sink {
 public:
  virtual ~Sink() = default;
  // Decoded bytes the budget still allows. A decoder that would decode a
  // stretch to more says so with not_judged instead of decoding it.
  virtual std::size_t room() const = 0;
  // Judges a segment; false once the decoder is to stop (the budget is
  // spent, or the scan has what it looks for).
  virtual bool take(Segment&& segment) = 0;
  // Whether the scan wants no more segments of this layer (it has what it
  // looks for, or cannot judge the layer on).
  virtual bool stopped() const { return false; }
  // Whether the layer's first byte is a cut (a file's window past its
  // start) rather than where its bytes begin: a row reads a stretch that
  // begins there at every phase of its units (a hex digit's pair, base32's
  // eight, base85's five), as any number of its characters may lie before.
  virtual bool cut_start() const { return false; }
  // Whether the scan is the reference judge's, which passes over no row
  // for what the index shows it cannot find.
  virtual bool reference() const { return false; }
  // Where the scan's own walk of the layer found runs of base64 long
  // enough to be a value, in order, for base64's row to read at (the index
  // keeps no runs of base64's alphabet, and the scan's walk finds them
  // already); null where the sink knows of none, and the row finds them.
  virtual const std::vector<std::size_t>* base64_runs() const { return nullptr; }
  // The stretch at `at` of the layer could not be decoded within room():
  // the scan cannot judge the layer from there on.
  virtual void not_judged(std::size_t at) = 0;
};

struct Decoder {
  // A short name for tests and benches ("hex", "base32").
  std::string_view name;
  // Whether the encoding is met in bytes that are no text (a zero byte
  // near the start): only UTF-16 is.
  bool in_binary = false;
  // Hands `sink` every stretch of `layer` in this encoding that decodes to
  // kLeastDecoded bytes or more, in order, each once. Linear in the
  // layer's size whatever it holds; the row reads only where `index` (the
  // layer's) has its candidates, so bytes that hold none of them cost it
  // nothing.
  void (*find)(std::string_view layer, const LayerIndex& index, Sink& sink);
};

// Every decoder, in the order the scan asks them.
std::span<const Decoder> text_decoders();

// Hands `sink` what every decoder finds in `layer`, row by row, until the
// sink says to stop: in a layer of bytes that are no text only the rows
// met in such bytes, and where `with_binary_rows` is false only the rest.
// The rows share one index of the layer.
void find_all(std::string_view layer, bool binary, Sink& sink, bool with_binary_rows = true);
// The same with the layer's index built already (the key scan builds it in
// its own walk of the layer).
void find_all(const LayerIndex& index, bool binary, Sink& sink, bool with_binary_rows = true);

// What one row finds in `layer`, with an index of its own: a row read
// alone, as tests and benches read it.
inline void find_one(const Decoder& row, std::string_view layer, Sink& sink) {
  row.find(layer, LayerIndex(layer), sink);
}

}  // namespace qx::types::decoders
