#include "mcp-tools/o200k.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>

#include "mcp-tools/o200k_pretokenizer.hpp"

namespace qx::tools {

namespace {

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();
// Longer pieces merge through a heap: the plain scan is quadratic, and a
// reply can hold a long run of one punctuation character.
constexpr std::size_t kScanLimit = 128;

inline std::uint64_t load_tail(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

inline std::uint64_t hash_bytes(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = (n + 1) * 0xFF51AFD7ED558CCDull;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * k;
    h ^= h >> 29;
  }
  if (n != 0) {
    h = (h ^ load_tail(p, n)) * k;
    h ^= h >> 29;
  }
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends the decoded bytes; false on a malformed field.
bool base64_decode(std::string_view in, std::vector<std::uint8_t>& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad != 0 || (v[k] = base64_value(c)) < 0) {
        return false;
      }
    }
    const std::uint32_t w = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(w >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(w));
  }
  return true;
}

}  // namespace

struct O200kEncoder::Tables {
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t rank = kNoRank;
  };

  std::vector<std::uint8_t> bytes;    // all tokens, back to back
  std::vector<std::uint32_t> offset;  // by rank; kNoRank where no token has the rank
  std::vector<std::uint16_t> length;  // by rank
  std::vector<Slot> slots;            // open addressing, power-of-two size
  std::uint64_t mask = 0;
  std::uint32_t byte_rank[256];
  std::size_t size = 0;

  std::uint32_t find(const std::uint8_t* p, std::size_t n) const {
    const std::uint64_t h = hash_bytes(p, n);
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    for (std::uint64_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.rank == kNoRank) return kNoRank;
      if (s.tag == tag && length[s.rank] == n && std::memcmp(&bytes[offset[s.rank]], p, n) == 0) {
        return s.rank;
      }
    }
  }

  // False when the token is already present.
  bool insert(std::uint32_t rank) {
    const std::uint8_t* p = &bytes[offset[rank]];
    const std::size_t n = length[rank];
    if (find(p, n) != kNoRank) return false;
    const std::uint64_t h = hash_bytes(p, n);
    std::uint64_t i = h & mask;
    while (slots[i].rank != kNoRank) i = (i + 1) & mask;
    slots[i] = Slot{static_cast<std::uint32_t>(h >> 32), rank};
    return true;
  }

  std::uint32_t rank(const std::uint8_t* p, std::size_t n) const {
    return n == 1 ? byte_rank[*p] : find(p, n);
  }

  // Byte-pair merge of one piece: repeatedly join the adjacent pair whose
  // joined bytes have the lowest rank (the leftmost on ties) until no
  // adjacent pair is a token. `emit` gets the rank of each final part.
  template <class Emit>
  void merge(const std::uint8_t* p, std::size_t n, Emit&& emit) const {
    if (n == 0) return;
    if (const std::uint32_t whole = rank(p, n); whole != kNoRank) {
      emit(whole);
      return;
    }
    if (n <= kScanLimit) {
      merge_scan(p, n, emit);
    } else {
      merge_heap(p, n, emit);
    }
  }

  template <class Emit>
  void merge_scan(const std::uint8_t* p, std::size_t n, Emit& emit) const {
    // start[k]: first byte of part k; pair[k]: rank of parts k and k+1 joined.
    std::uint32_t start[kScanLimit + 1];
    std::uint32_t pair[kScanLimit + 1];
    std::size_t parts = n;
    for (std::size_t k = 0; k <= n; ++k) start[k] = static_cast<std::uint32_t>(k);
    for (std::size_t k = 0; k + 1 < n; ++k) pair[k] = find(p + k, 2);
    pair[n - 1] = kNoRank;
    auto joined = [&](std::size_t k) {
      return k + 2 <= parts ? find(p + start[k], start[k + 2] - start[k]) : kNoRank;
    };
    for (;;) {
      std::uint32_t best = kNoRank;
      std::size_t at = 0;
      for (std::size_t k = 0; k + 1 < parts; ++k) {
        if (pair[k] < best) {
          best = pair[k];
          at = k;
        }
      }
      if (best == kNoRank) break;
      std::memmove(&start[at + 1], &start[at + 2], (parts - at - 1) * sizeof start[0]);
      std::memmove(&pair[at + 1], &pair[at + 2], (parts - at - 2) * sizeof pair[0]);
      --parts;
      pair[at] = joined(at);
      if (at > 0) pair[at - 1] = joined(at - 1);
    }
    for (std::size_t k = 0; k < parts; ++k) emit(rank(p + start[k], start[k + 1] - start[k]));
  }

  template <class Emit>
  void merge_heap(const std::uint8_t* p, std::size_t n, Emit& emit) const {
    // Parts are named by their first byte; next/prev link the live ones.
    std::vector<std::uint32_t> next(n + 1), prev(n + 1), pair(n + 1, kNoRank);
    for (std::size_t k = 0; k <= n; ++k) {
      next[k] = static_cast<std::uint32_t>(k + 1);
      prev[k] = static_cast<std::uint32_t>(k == 0 ? 0 : k - 1);
    }
    std::vector<bool> dead(n + 1, false);
    using Entry = std::pair<std::uint32_t, std::uint32_t>;  // (rank, start)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    auto joined = [&](std::uint32_t k) {
      if (k >= n || next[k] >= n) return kNoRank;
      return find(p + k, next[next[k]] - k);
    };
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      pair[k] = find(p + k, 2);
      if (pair[k] != kNoRank) heap.emplace(pair[k], k);
    }
    while (!heap.empty()) {
      const auto [r, k] = heap.top();
      heap.pop();
      if (dead[k] || pair[k] != r) continue;
      const std::uint32_t gone = next[k];
      dead[gone] = true;
      next[k] = next[gone];
      prev[next[gone]] = k;
      pair[k] = joined(k);
      if (pair[k] != kNoRank) heap.emplace(pair[k], k);
      if (k > 0) {
        const std::uint32_t before = prev[k];
        pair[before] = joined(before);
        if (pair[before] != kNoRank) heap.emplace(pair[before], before);
      }
    }
    for (std::uint32_t k = 0; k < n; k = next[k]) emit(rank(p + k, next[k] - k));
  }

  template <class Emit>
  void encode(std::string_view text, Emit&& emit) const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(text.data());
    o200k_detail::for_each_piece(
        text, [&](std::size_t b, std::size_t e) { merge(base + b, e - b, emit); });
  }
};

O200kEncoder::O200kEncoder(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
O200kEncoder::~O200kEncoder() = default;

Result<std::unique_ptr<O200kEncoder>, std::string> O200kEncoder::from_tiktoken(
    std::string_view data) {
  auto t = std::make_unique<Tables>();
  t->bytes.reserve(data.size() * 3 / 4);
  std::size_t line_no = 0;
  std::uint32_t max_rank = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // (offset, length) by line
  std::vector<std::uint32_t> ranks;
  spans.reserve(data.size() / 16);
  ranks.reserve(data.size() / 16);
  auto bad = [&](std::string_view why) {
    return qx::err("o200k vocabulary line " + std::to_string(line_no) + ": " + std::string(why));
  };
  for (std::size_t pos = 0; pos < data.size();) {
    ++line_no;
    std::size_t eol = data.find('\n', pos);
    if (eol == std::string_view::npos) eol = data.size();
    const std::string_view line = data.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return bad("no rank");
    const std::uint32_t off = static_cast<std::uint32_t>(t->bytes.size());
    if (!base64_decode(line.substr(0, space), t->bytes)) return bad("bad base64");
    const std::size_t len = t->bytes.size() - off;
    if (len > std::numeric_limits<std::uint16_t>::max()) return bad("token too long");
    std::uint64_t rank = 0;
    const std::string_view digits = line.substr(space + 1);
    if (digits.empty() || digits.size() > 9) return bad("bad rank");
    for (const char ch : digits) {
      if (ch < '0' || ch > '9') return bad("bad rank");
      rank = rank * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (rank >= (1u << 24)) return bad("rank out of range");
    spans.emplace_back(off, static_cast<std::uint32_t>(len));
    ranks.push_back(static_cast<std::uint32_t>(rank));
    max_rank = std::max(max_rank, static_cast<std::uint32_t>(rank));
  }
  if (ranks.empty()) return qx::err(std::string("o200k vocabulary is empty"));

  t->offset.assign(std::size_t{max_rank} + 1, kNoRank);
  t->length.assign(std::size_t{max_rank} + 1, 0);
  std::size_t capacity = 1;
  while (capacity < ranks.size() * 2 + 2) capacity <<= 1;
  t->slots.assign(capacity, Tables::Slot{});
  t->mask = capacity - 1;
  for (std::size_t k = 0; k < ranks.size(); ++k) {
    line_no = k + 1;
    if (t->offset[ranks[k]] != kNoRank) return bad("duplicate rank");
    t->offset[ranks[k]] = spans[k].first;
    t->length[ranks[k]] = static_cast<std::uint16_t>(spans[k].second);
    if (!t->insert(ranks[k])) return bad("duplicate token");
  }
  t->size = ranks.size();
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

Result<std::unique_ptr<O200kEncoder>, std::string> O200kEncoder::from_embedded() {
  return from_tiktoken(o200k_embedded_vocabulary());
}

std::vector<std::uint32_t> O200kEncoder::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  ids.reserve(text.size() / 3 + 1);
  tables_->encode(text, [&](std::uint32_t r) { ids.push_back(r); });
  return ids;
}

std::size_t O200kEncoder::count(std::string_view text) const {
  std::size_t total = 0;
  tables_->encode(text, [&](std::uint32_t) { ++total; });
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
  std::vector<std::string_view> pieces;
  o200k_detail::for_each_piece(
      text, [&](std::size_t b, std::size_t e) { pieces.push_back(text.substr(b, e - b)); });
  return pieces;
}

}  // namespace qx::tools
