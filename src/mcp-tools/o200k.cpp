#include "mcp-tools/o200k.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "mcp-tools/o200k_pretokenizer.hpp"

namespace qx::tools {

namespace {

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();
// Longer chunks merge through a tournament tree: the plain scan is
// quadratic, and a reply can hold a long run of one punctuation character.
constexpr std::size_t kScanLimit = 40;
// Shorter chunks merge faster than the memo could look them up.
constexpr std::size_t kMemoMinChunk = 32;
constexpr std::size_t kMemoMaxBytes = std::size_t{1} << 20;
// Below this a chunk merges about as fast as a repeat is looked up.
constexpr std::size_t kRepeatMinChunk = 16;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Two words that, with the length, fix every byte of a span of 1 to 16
// bytes, read without a byte past the span: most tokens and most spans the
// merge asks about are this short, and comparing two words beats memcmp.
struct ShortKey {
  std::uint64_t a, b;
  bool operator==(const ShortKey&) const = default;
};

inline ShortKey short_key(const std::uint8_t* p, std::size_t n) {
  if (n >= 8) return {load64(p), load64(p + n - 8)};
  if (n >= 4) return {load32(p), load32(p + n - 4)};
  return {std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << 8 | std::uint64_t{p[n - 1]} << 16, 0};
}

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

inline std::uint64_t hash_short(const ShortKey& k, std::size_t n) {
  return mix((k.a ^ (n * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull ^
             (k.b + n) * 0x94D049BB133111EBull);
}

inline std::uint64_t hash_bytes(const std::uint8_t* p, std::size_t n) {
  if (n <= 16) return hash_short(short_key(p, n), n);
  std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
  const std::uint8_t* const last = p + n - 8;
  for (; p < last; p += 8) h = (h ^ load64(p)) * 0xBF58476D1CE4E5B9ull ^ (h >> 29);
  return mix((h ^ load64(last)) * 0x94D049BB133111EBull);
}

constexpr auto kBase64 = [] {
  struct T {
    std::int8_t v[256];
  } t{};
  for (auto& x : t.v) x = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t.v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// Decodes one padded base64 field into out (room for in.size() bytes);
// returns the decoded length, 0 when the field is malformed.
std::size_t base64_decode(std::string_view in, std::uint8_t* out) {
  if (in.empty() || in.size() % 4 != 0) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      int v = kBase64.v[c];
      if (c == '=' && last && k >= 2) {
        v = 0;
        ++pad;
      } else if (v < 0 || pad != 0) {
        return 0;
      }
      w = (w << 6) | static_cast<std::uint32_t>(v);
    }
    out[n++] = static_cast<std::uint8_t>(w >> 16);
    if (pad < 2) out[n++] = static_cast<std::uint8_t>(w >> 8);
    if (pad < 1) out[n++] = static_cast<std::uint8_t>(w);
  }
  return n;
}

// The working arrays of the long-chunk merge, kept per thread so that a
// count allocates nothing per chunk; only an outsized chunk's are let go.
struct MergeScratch {
  static constexpr std::size_t kKeep = std::size_t{1} << 16;
  std::vector<std::uint32_t> next, prev, span_rank;
  std::vector<std::uint64_t> tree;

  void fit(std::size_t n) {
    if (next.size() > n) return;
    std::size_t leaves = 1;
    while (leaves < n) leaves <<= 1;
    next.resize(leaves + 1);
    prev.resize(leaves + 1);
    span_rank.resize(leaves + 1);
    tree.resize(2 * leaves);
  }
  void release_if_large(std::size_t n) {
    if (n > kKeep) *this = MergeScratch();
  }
};

MergeScratch& merge_scratch() {
  thread_local MergeScratch scratch;
  return scratch;
}

}  // namespace

struct O200kEncoder::Tables {
  // A hash slot holds the top 8 bits of the key's hash above rank + 1; 0 is
  // an empty slot.
  static constexpr unsigned kRankBits = 24;
  static constexpr std::uint32_t kRankMask = (std::uint32_t{1} << kRankBits) - 1;
  static constexpr std::size_t kPairSlots = std::size_t{1} << 16;
  static constexpr unsigned kFilterShift = 24;
  static constexpr std::size_t kFilterBits = std::size_t{1} << 20;
  static constexpr std::size_t kFilterWords = kFilterBits / 32;

  // Views used by the encoder: into the storage below, or into the table
  // image embedded in the executable.
  const std::uint8_t* bytes = nullptr;    // all tokens, back to back
  const std::uint32_t* offset = nullptr;  // by rank
  const std::uint8_t* length = nullptr;   // by rank; 0 where no token has the rank
  const std::uint32_t* slots = nullptr;   // open addressing, power-of-two size
  std::uint64_t mask = 0;
  std::size_t ranks = 0;  // highest rank + 1
  std::size_t size = 0;   // tokens
  std::size_t bytes_len = 0;
  std::size_t longest = 0;  // bytes of the longest token
  std::uint32_t byte_rank[256];
  // Rank of every two-byte token by its bytes as a big-endian index: the
  // merge looks up each adjacent pair of a chunk first.
  const std::uint32_t* pair_rank = nullptr;
  // One bit per hash value range, set where a token's hash falls: most
  // spans the merge asks about are no token, and this small bitmap, unlike
  // the slots, stays in the cache and refuses nearly all of them.
  const std::uint32_t* filter = nullptr;

  std::vector<std::uint8_t> own_bytes;
  std::vector<std::uint32_t> own_offset;
  std::vector<std::uint8_t> own_length;
  std::vector<std::uint32_t> own_slots;
  std::vector<std::uint32_t> own_pair_rank;
  std::vector<std::uint32_t> own_filter;

  static std::size_t filter_bit(std::uint64_t h) {
    return static_cast<std::size_t>(h >> kFilterShift) & (kFilterBits - 1);
  }
  bool may_hold(std::uint64_t h) const {
    const std::size_t b = filter_bit(h);
    return ((filter[b / 32] >> (b % 32)) & 1u) != 0;
  }

  static std::uint32_t tag_of(std::uint64_t h) {
    return static_cast<std::uint32_t>(h >> 56) << kRankBits;
  }

  // The rank of the n-byte token whose hash is h and whose bytes `same`
  // accepts.
  template <class Same>
  std::uint32_t probe(std::uint64_t h, std::size_t n, const Same& same) const {
    if (!may_hold(h)) return kNoRank;
    const std::uint32_t tag = tag_of(h);
    for (std::uint64_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots[i];
      if (s == 0) return kNoRank;
      if ((s & ~kRankMask) == tag) {
        const std::uint32_t r = (s & kRankMask) - 1;
        if (length[r] == n && same(bytes + offset[r])) return r;
      }
    }
  }

  std::uint32_t find(const std::uint8_t* p, std::size_t n) const {
    if (n <= 16) {
      const ShortKey k = short_key(p, n);
      return probe(hash_short(k, n), n,
                   [&](const std::uint8_t* t) { return short_key(t, n) == k; });
    }
    return probe(hash_bytes(p, n), n,
                 [&](const std::uint8_t* t) { return std::memcmp(t, p, n) == 0; });
  }

  std::uint32_t rank(const std::uint8_t* p, std::size_t n) const {
    if (n == 2) return pair_rank[(std::size_t{p[0]} << 8) | p[1]];
    if (n == 1) return byte_rank[*p];
    // Spans of a long run (blanks, punctuation) grow past every token.
    return n > longest ? kNoRank : find(p, n);
  }

  // The derived lookups, once the rank tables are in place; a table image
  // carries them ready.
  void index_short_tokens() {
    own_pair_rank.assign(kPairSlots, kNoRank);
    longest = 0;
    for (std::size_t r = 0; r < ranks; ++r) {
      longest = std::max<std::size_t>(longest, length[r]);
      if (length[r] == 2) {
        const std::uint8_t* t = bytes + offset[r];
        own_pair_rank[(std::size_t{t[0]} << 8) | t[1]] = static_cast<std::uint32_t>(r);
      }
    }
    pair_rank = own_pair_rank.data();
    own_filter.assign(kFilterWords, 0);
    for (std::size_t r = 0; r < ranks; ++r) {
      if (length[r] == 0) continue;
      const std::size_t b = filter_bit(hash_bytes(bytes + offset[r], length[r]));
      own_filter[b / 32] |= std::uint32_t{1} << (b % 32);
    }
    filter = own_filter.data();
  }

  // Byte-pair merge of one chunk: repeatedly join the adjacent pair whose
  // joined bytes have the lowest rank (the leftmost on ties) until no
  // adjacent pair is a token. `emit` gets the rank of each final span, or 0
  // for every span when kRanks is false (counting needs no ranks).
  template <bool kRanks, class Emit>
  void merge(const std::uint8_t* p, std::size_t n, Emit&& emit) const {
    if (n == 0) return;
    if (const std::uint32_t whole = rank(p, n); whole != kNoRank) {
      emit(whole);
      return;
    }
    if (n <= kScanLimit) {
      merge_scan<kRanks>(p, n, emit);
    } else {
      merge_long<kRanks>(p, n, emit);
    }
  }

  template <bool kRanks, class Emit>
  void merge_scan(const std::uint8_t* p, std::size_t n, Emit& emit) const {
    // start[k]: first byte of span k; pair[k]: rank of spans k and k+1 joined.
    std::uint32_t start[kScanLimit + 1];
    std::uint32_t pair[kScanLimit + 1];
    std::size_t spans = n;
    for (std::size_t k = 0; k <= n; ++k) start[k] = static_cast<std::uint32_t>(k);
    for (std::size_t k = 0; k + 1 < n; ++k) pair[k] = rank(p + k, 2);
    pair[n - 1] = kNoRank;
    auto joined = [&](std::size_t k) {
      return k + 2 <= spans ? rank(p + start[k], start[k + 2] - start[k]) : kNoRank;
    };
    for (;;) {
      std::uint32_t best = kNoRank;
      std::size_t at = 0;
      for (std::size_t k = 0; k + 1 < spans; ++k) {
        if (pair[k] < best) {
          best = pair[k];
          at = k;
        }
      }
      if (best == kNoRank) break;
      std::memmove(&start[at + 1], &start[at + 2], (spans - at - 1) * sizeof start[0]);
      std::memmove(&pair[at + 1], &pair[at + 2], (spans - at - 2) * sizeof pair[0]);
      --spans;
      pair[at] = joined(at);
      if (at > 0) pair[at - 1] = joined(at - 1);
    }
    for (std::size_t k = 0; k < spans; ++k) {
      emit(kRanks ? rank(p + start[k], start[k + 1] - start[k]) : 0);
    }
  }

  template <bool kRanks, class Emit>
  void merge_long(const std::uint8_t* p, std::size_t n, Emit& emit) const {
    MergeScratch& s = merge_scratch();
    s.fit(n);
    // Spans are named by their first byte; next/prev link the live ones,
    // span_rank holds the rank of each live span.
    std::uint32_t* const next = s.next.data();
    std::uint32_t* const prev = s.prev.data();
    std::uint32_t* const span_rank = s.span_rank.data();
    for (std::size_t k = 0; k <= n; ++k) {
      next[k] = static_cast<std::uint32_t>(k + 1);
      prev[k] = static_cast<std::uint32_t>(k == 0 ? 0 : k - 1);
    }
    if constexpr (kRanks) {
      for (std::size_t k = 0; k < n; ++k) span_rank[k] = byte_rank[p[k]];
    }
    // A tournament tree over the spans: leaf k holds (rank of span k joined
    // with the next, k), so the root is the lowest rank, the leftmost on
    // ties. Updating a leaf in place leaves no stale entries to skip, which
    // a heap collects by the thousand on a long run of one character.
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::size_t leaves = 1;
    while (leaves < n) leaves <<= 1;
    std::uint64_t* const tree = s.tree.data();
    auto key = [](std::uint32_t r, std::uint32_t k) {
      return r == kNoRank ? kNone : (std::uint64_t{r} << 32) | k;
    };
    auto set = [&](std::uint32_t k, std::uint64_t v) {
      std::size_t i = leaves + k;
      tree[i] = v;
      for (i >>= 1; i != 0; i >>= 1) {
        const std::uint64_t m = std::min(tree[2 * i], tree[2 * i + 1]);
        if (tree[i] == m) break;
        tree[i] = m;
      }
    };
    auto joined = [&](std::uint32_t k) {
      if (next[k] >= n) return kNoRank;
      return rank(p + k, next[next[k]] - k);
    };
    for (std::uint32_t k = 0; k + 1 < n; ++k) tree[leaves + k] = key(rank(p + k, 2), k);
    std::fill(tree + leaves + n - 1, tree + 2 * leaves, kNone);
    for (std::size_t i = leaves - 1; i != 0; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
    while (tree[1] != kNone) {
      const std::uint32_t k = static_cast<std::uint32_t>(tree[1]);
      if constexpr (kRanks) span_rank[k] = static_cast<std::uint32_t>(tree[1] >> 32);
      const std::uint32_t gone = next[k];
      set(gone, kNone);
      next[k] = next[gone];
      prev[next[gone]] = k;
      set(k, key(joined(k), k));
      if (k > 0) set(prev[k], key(joined(prev[k]), prev[k]));
    }
    for (std::uint32_t k = 0; k < n; k = next[k]) emit(kRanks ? span_rank[k] : 0);
    s.release_if_large(n);
  }

  template <bool kRanks, class Emit>
  void encode(std::string_view text, Emit&& emit) const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(text.data());
    o200k_detail::for_each_chunk(
        text, [&](std::size_t b, std::size_t e) { merge<kRanks>(base + b, e - b, emit); });
  }
};

O200kEncoder::O200kEncoder(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
O200kEncoder::~O200kEncoder() = default;

Result<std::unique_ptr<O200kEncoder>, std::string> O200kEncoder::from_tiktoken(
    std::string_view data) {
  auto t = std::make_unique<Tables>();
  std::size_t line_no = 0, max_rank = 0;
  auto bad = [&](std::string_view why) {
    return qx::err("o200k vocabulary line " + std::to_string(line_no) + ": " + std::string(why));
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_line;  // (rank, offset)
  t->own_bytes.resize(data.size() + 3);
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    ++line_no;
    std::size_t eol = data.find('\n', pos);
    if (eol == std::string_view::npos) eol = data.size();
    const std::string_view line = data.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return bad("no rank");
    const std::size_t len = base64_decode(line.substr(0, space), &t->own_bytes[used]);
    if (len == 0) return bad("bad base64");
    if (len > 255) return bad("token too long");
    std::size_t rank = 0;
    const std::string_view digits = line.substr(space + 1);
    if (digits.empty() || digits.size() > 8) return bad("bad rank");
    for (const char ch : digits) {
      if (ch < '0' || ch > '9') return bad("bad rank");
      rank = rank * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (rank >= Tables::kRankMask) return bad("rank out of range");
    if (rank >= t->own_length.size()) {
      t->own_length.resize(std::max(rank + 1, t->own_length.size() * 2));
      t->own_offset.resize(t->own_length.size());
    }
    if (t->own_length[rank] != 0) return bad("duplicate rank");
    t->own_offset[rank] = static_cast<std::uint32_t>(used);
    t->own_length[rank] = static_cast<std::uint8_t>(len);
    by_line.emplace_back(static_cast<std::uint32_t>(rank), static_cast<std::uint32_t>(line_no));
    used += len;
    max_rank = std::max(max_rank, rank);
  }
  if (by_line.empty()) return qx::err(std::string("o200k vocabulary is empty"));
  t->own_bytes.resize(used);
  t->own_offset.resize(max_rank + 1);
  t->own_length.resize(max_rank + 1);
  std::size_t capacity = 1;
  while (capacity < by_line.size() * 2 + 2) capacity <<= 1;
  t->own_slots.assign(capacity, 0);
  t->bytes = t->own_bytes.data();
  t->offset = t->own_offset.data();
  t->length = t->own_length.data();
  t->slots = t->own_slots.data();
  t->mask = capacity - 1;
  t->ranks = max_rank + 1;
  t->size = by_line.size();
  t->bytes_len = used;
  // Until every token is in, the filter lets every lookup through.
  t->own_filter.assign(Tables::kFilterWords, ~std::uint32_t{0});
  t->filter = t->own_filter.data();
  for (const auto& [rank, line] : by_line) {
    const std::uint8_t* p = t->bytes + t->offset[rank];
    const std::size_t n = t->length[rank];
    if (t->find(p, n) != kNoRank) {
      line_no = line;
      return bad("duplicate token");
    }
    const std::uint64_t h = hash_bytes(p, n);
    std::uint64_t i = h & t->mask;
    while (t->own_slots[i] != 0) i = (i + 1) & t->mask;
    t->own_slots[i] = Tables::tag_of(h) | (rank + 1);
  }
  t->index_short_tokens();
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    t->byte_rank[b] = t->find(&byte, 1);
    // Every byte must be a token, or some text could not be encoded.
    if (t->byte_rank[b] == kNoRank) {
      return qx::err("o200k vocabulary lacks the single byte " + std::to_string(b));
    }
  }
  return std::unique_ptr<O200kEncoder>(new O200kEncoder(std::move(t)));
}

namespace {

// The table image: this header, then offset[ranks], slots[slot_count], the
// two-byte ranks and the filter (all 32-bit, native byte order), then
// length[ranks] and the token bytes. It is made at build time on the
// machine that builds the executable.
struct ImageHeader {
  char magic[8];
  std::uint32_t size;
  std::uint32_t ranks;
  std::uint32_t slot_count;
  std::uint32_t bytes_len;
  std::uint32_t longest;
  std::uint32_t byte_rank[256];
};
constexpr char kImageMagic[8] = {'Q', 'X', 'O', '2', '0', '0', 'K', '3'};

}  // namespace

std::string O200kEncoder::table_image() const {
  const Tables& t = *tables_;
  ImageHeader h{};
  std::memcpy(h.magic, kImageMagic, sizeof h.magic);
  h.size = static_cast<std::uint32_t>(t.size);
  h.ranks = static_cast<std::uint32_t>(t.ranks);
  h.slot_count = static_cast<std::uint32_t>(t.mask + 1);
  h.bytes_len = static_cast<std::uint32_t>(t.bytes_len);
  h.longest = static_cast<std::uint32_t>(t.longest);
  std::memcpy(h.byte_rank, t.byte_rank, sizeof h.byte_rank);
  std::string out;
  auto put = [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
  put(&h, sizeof h);
  put(t.offset, t.ranks * sizeof(std::uint32_t));
  put(t.slots, (t.mask + 1) * sizeof(std::uint32_t));
  put(t.pair_rank, Tables::kPairSlots * sizeof(std::uint32_t));
  put(t.filter, Tables::kFilterWords * sizeof(std::uint32_t));
  put(t.length, t.ranks);
  put(t.bytes, t.bytes_len);
  return out;
}

Result<std::unique_ptr<O200kEncoder>, std::string> O200kEncoder::from_table_image(
    std::string_view image) {
  ImageHeader h;
  if (image.size() < sizeof h) return qx::err(std::string("o200k table image is truncated"));
  std::memcpy(&h, image.data(), sizeof h);
  const std::uint64_t need =
      sizeof h +
      (std::uint64_t{h.ranks} + h.slot_count + Tables::kPairSlots + Tables::kFilterWords) * 4 +
      std::uint64_t{h.ranks} + h.bytes_len;
  if (std::memcmp(h.magic, kImageMagic, sizeof h.magic) != 0 || image.size() != need ||
      h.slot_count == 0 || (h.slot_count & (h.slot_count - 1)) != 0 ||
      reinterpret_cast<std::uintptr_t>(image.data()) % alignof(std::uint32_t) != 0) {
    return qx::err(std::string("o200k table image is malformed"));
  }
  auto t = std::make_unique<Tables>();
  const char* p = image.data() + sizeof h;
  t->offset = reinterpret_cast<const std::uint32_t*>(p);
  p += std::size_t{h.ranks} * 4;
  t->slots = reinterpret_cast<const std::uint32_t*>(p);
  p += std::size_t{h.slot_count} * 4;
  t->pair_rank = reinterpret_cast<const std::uint32_t*>(p);
  p += Tables::kPairSlots * 4;
  t->filter = reinterpret_cast<const std::uint32_t*>(p);
  p += Tables::kFilterWords * 4;
  t->length = reinterpret_cast<const std::uint8_t*>(p);
  p += h.ranks;
  t->bytes = reinterpret_cast<const std::uint8_t*>(p);
  t->mask = h.slot_count - 1;
  t->ranks = h.ranks;
  t->size = h.size;
  t->bytes_len = h.bytes_len;
  t->longest = h.longest;
  std::memcpy(t->byte_rank, h.byte_rank, sizeof h.byte_rank);
  // Fault the image in now rather than on the first replies.
  volatile char sink = 0;
  for (std::size_t i = 0; i < image.size(); i += 4096) sink = image[i];
  (void)sink;
  return std::unique_ptr<O200kEncoder>(new O200kEncoder(std::move(t)));
}

Result<std::unique_ptr<O200kEncoder>, std::string> O200kEncoder::from_embedded() {
  return from_table_image(o200k_embedded_table_image());
}

std::vector<std::uint32_t> O200kEncoder::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  ids.reserve(text.size() / 3 + 1);
  tables_->encode<true>(text, [&](std::uint32_t r) { ids.push_back(r); });
  return ids;
}

namespace {

// Counts of the chunks already met in the same count, for text that repeats
// itself (records of one shape, a block pasted twice): a repeated chunk
// costs a hash and a compare instead of a merge. Direct-mapped and kept per
// thread; an entry belongs to the count whose pass number it carries, so
// nothing is cleared between counts and no entry outlives its text's use.
class RepeatMemo {
 public:
  std::uint32_t begin_pass() {
    if (++pass_ == 0) {
      std::fill(std::begin(slots_), std::end(slots_), Slot{});
      pass_ = 1;
    }
    return pass_;
  }

  template <class Merge>
  std::size_t count(const std::uint8_t* p, std::size_t n, std::uint32_t pass, const Merge& merge) {
    const std::uint64_t h = hash_bytes(p, n);
    Slot& s = slots_[h & (kSlots - 1)];
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    if (s.pass == pass && s.tag == tag && s.n == n && std::memcmp(s.p, p, n) == 0) return s.count;
    const std::size_t c = merge();
    s = {p, static_cast<std::uint32_t>(n), pass, tag, static_cast<std::uint32_t>(c)};
    return c;
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 12;
  struct Slot {
    const std::uint8_t* p = nullptr;
    std::uint32_t n = 0;
    std::uint32_t pass = 0;  // 0: never used
    std::uint32_t tag = 0;
    std::uint32_t count = 0;
  };
  Slot slots_[kSlots];
  std::uint32_t pass_ = 0;
};

RepeatMemo& repeat_memo() {
  thread_local const std::unique_ptr<RepeatMemo> memo = std::make_unique<RepeatMemo>();
  return *memo;
}

}  // namespace

struct O200kCountMemo::State {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const void* owner = nullptr;  // the encoder whose counts these are
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> counts;
  std::size_t bytes = 0;
};

thread_local O200kCountMemo::State* O200kCountMemo::active_ = nullptr;

O200kCountMemo::O200kCountMemo() {
  if (active_ != nullptr) return;
  state_ = std::make_unique<State>();
  active_ = state_.get();
}

O200kCountMemo::~O200kCountMemo() {
  if (state_ != nullptr) active_ = nullptr;
}

std::size_t O200kEncoder::count(std::string_view text) const {
  std::size_t total = 0;
  O200kCountMemo::State* memo = O200kCountMemo::active_;
  if (memo != nullptr && memo->owner == nullptr) memo->owner = tables_.get();
  const auto* base = reinterpret_cast<const std::uint8_t*>(text.data());
  if (memo == nullptr || memo->owner != tables_.get()) {
    RepeatMemo& seen = repeat_memo();
    const std::uint32_t pass = seen.begin_pass();
    o200k_detail::for_each_chunk(text, [&](std::size_t b, std::size_t e) {
      const std::uint8_t* const p = base + b;
      const std::size_t n = e - b;
      auto merged = [&] {
        std::size_t k = 0;
        tables_->merge<false>(p, n, [&](std::uint32_t) { ++k; });
        return k;
      };
      total += n < kRepeatMinChunk ? merged() : seen.count(p, n, pass, merged);
    });
    return total;
  }
  o200k_detail::for_each_chunk(text, [&](std::size_t b, std::size_t e) {
    std::size_t n = 0;
    auto merged = [&] { tables_->merge<false>(base + b, e - b, [&](std::uint32_t) { ++n; }); };
    if (e - b < kMemoMinChunk) {
      merged();
    } else if (const auto it = memo->counts.find(text.substr(b, e - b)); it != memo->counts.end()) {
      n = it->second;
    } else {
      merged();
      if (memo->bytes + (e - b) <= kMemoMaxBytes) {
        memo->bytes += e - b;
        memo->counts.emplace(text.substr(b, e - b), n);
      }
    }
    total += n;
  });
  return total;
}

std::size_t O200kEncoder::vocabulary_size() const { return tables_->size; }

std::optional<std::uint32_t> O200kEncoder::rank_of(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  const std::uint32_t r =
      tables_->rank(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
  if (r == kNoRank) return std::nullopt;
  return r;
}

std::vector<std::string_view> o200k_split(std::string_view text) {
  std::vector<std::string_view> chunks;
  o200k_detail::for_each_chunk(
      text, [&](std::size_t b, std::size_t e) { chunks.push_back(text.substr(b, e - b)); });
  return chunks;
}

}  // namespace qx::tools
