#include "mcp-server/transport/http/chunked_body.hpp"

#include <algorithm>
#include <limits>

#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

namespace {

// How far past the bytes that came a body's room is taken.
constexpr std::size_t kBodyStepAhead = std::size_t{64} << 10;

bool chunk_white_space(char c) { return c == ' ' || c == '\t'; }

int chunk_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void chunk_skip_white_space(std::string_view& s) {
  while (!s.empty() && chunk_white_space(s.front())) s.remove_prefix(1);
}

bool chunk_take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_token_char(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool chunk_take_quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ); the line
// has no CR, LF or other control byte left by then.
bool chunk_extensions(std::string_view s) {
  for (;;) {
    chunk_skip_white_space(s);
    if (s.empty()) return true;
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    chunk_skip_white_space(s);
    if (!chunk_take_token(s)) return false;
    chunk_skip_white_space(s);
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    chunk_skip_white_space(s);
    if (!chunk_take_token(s) && !chunk_take_quoted(s)) return false;
  }
}

// A byte a line may hold: visible, a space, a tab or above ASCII.
bool chunk_line_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7f);
}

}  // namespace

std::size_t ChunkedBodyDecoder::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && status_ == ChunkedStatus::more) {
    switch (phase_) {
      case Phase::data: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, bytes.size() - used));
        make_room(n);
        body_.append(bytes.substr(used, n));
        used += n;
        chunk_left_ -= n;
        if (chunk_left_ == 0) phase_ = Phase::data_cr;
        break;
      }
      case Phase::data_cr:
      case Phase::data_lf: {
        // The data is followed by its CRLF and nothing else.
        const char want = phase_ == Phase::data_cr ? '\r' : '\n';
        if (bytes[used++] != want) {
          fail(ChunkedStatus::malformed);
          break;
        }
        phase_ = phase_ == Phase::data_cr ? Phase::data_lf : Phase::size_line;
        break;
      }
      case Phase::size_line:
      case Phase::trailer_line:
        if (line_byte(bytes[used++])) break;
        if (status_ == ChunkedStatus::more) fail(ChunkedStatus::malformed);
        break;
    }
  }
  return used;
}

bool ChunkedBodyDecoder::line_byte(char c) {
  if (line_cr_) {
    // A CR ends a line only with its LF.
    if (c != '\n') return false;
    line_cr_ = false;
    end_line();
    return true;
  }
  if (c == '\r') {
    line_cr_ = true;
    return true;
  }
  // An LF alone, or any other control byte: framing that two readers could
  // split in two ways.
  if (!chunk_line_char(c)) return false;
  line_.push_back(c);
  const std::size_t room = phase_ == Phase::size_line ? limits_.max_line_bytes
                                                      : limits_.max_trailer_bytes - trailer_bytes_;
  if (line_.size() + 2 > room) {
    fail(ChunkedStatus::framing_too_large);
    return false;
  }
  return true;
}

void ChunkedBodyDecoder::end_line() {
  if (phase_ == Phase::size_line) {
    end_size_line();
  } else {
    end_trailer_line();
  }
  line_.clear();
}

void ChunkedBodyDecoder::end_size_line() {
  std::string_view line = line_;
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    const int d = chunk_hex_digit(line[digits]);
    if (d < 0) break;
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      fail(ChunkedStatus::malformed);
      return;
    }
    size = (size << 4) | static_cast<std::uint64_t>(d);
  }
  if (digits == 0 || !chunk_extensions(line.substr(digits))) {
    fail(ChunkedStatus::malformed);
    return;
  }
  if (size == 0) {
    phase_ = Phase::trailer_line;
    return;
  }
  if (size > limits_.max_body_bytes - std::min(body_.size(), limits_.max_body_bytes)) {
    fail(ChunkedStatus::body_too_large);
    return;
  }
  chunk_left_ = size;
  phase_ = Phase::data;
}

void make_body_room(std::string& body, std::size_t arriving, std::uint64_t declared_rest,
                    std::size_t limit) {
  const std::size_t need = body.size() + arriving;
  if (need <= body.capacity()) return;
  const auto ahead =
      static_cast<std::size_t>(std::min<std::uint64_t>(declared_rest, kBodyStepAhead));
  // reserve() rounds a growth of less than double up to double, which near
  // the limit goes past it; a new string holds what it is asked for.
  std::string grown;
  grown.reserve(std::max(need + ahead, std::min(body.size() * 4, limit)));
  grown.append(body);
  body.swap(grown);
}

void ChunkedBodyDecoder::make_room(std::size_t arriving) {
  make_body_room(body_, arriving, chunk_left_ - arriving, limits_.max_body_bytes);
}

void ChunkedBodyDecoder::end_trailer_line() {
  if (line_.empty()) {
    status_ = ChunkedStatus::done;
    return;
  }
  trailer_bytes_ += line_.size() + 2;
  // name ":" value, the name a token right at the line's start (a leading
  // space would fold it into the line before).
  std::string_view rest = line_;
  if (!chunk_take_token(rest) || rest.empty() || rest.front() != ':') {
    fail(ChunkedStatus::malformed);
  }
}

}  // namespace qx::server::http
