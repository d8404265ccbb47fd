#include "mcp-types/key_check/key_number_forms.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace qx::types::key_shapes {

// Sources compile in batches: the helpers keep to a namespace of their own.
namespace number_forms {
namespace {

// How far a form's text is read from its mark: an RSA key of 16384 bits in
// either notation is some 12 KiB.
constexpr std::size_t kLongestForm = 65536;
constexpr std::size_t kLeastSecret = 16;  // bytes of a private number

// The blanks an S-expression's lines are parted by, a JSON string's escaped
// line breaks among them (at any depth: "\\n", "\\\\n"); how many bytes the
// one at `i` takes, 0 for none.
std::size_t blank_at(std::string_view text, std::size_t i) {
  const char c = at(text, i);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return 1;
  std::size_t k = i;
  while (k < text.size() && k - i < 16 && text[k] == '\\') ++k;
  if (k == i) return 0;
  const char e = at(text, k);
  return e == 'n' || e == 'r' || e == 't' ? k + 1 - i : 0;
}

std::size_t past_blanks(std::string_view text, std::size_t i, std::size_t limit) {
  while (i < limit) {
    const std::size_t blank = blank_at(text, i);
    if (blank == 0) break;
    i += blank;
  }
  return i;
}

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::string_view token_at(std::string_view text, std::size_t i, std::size_t limit) {
  std::size_t end = i;
  while (end < limit && is_token_byte(text[end])) ++end;
  return text.substr(i, end - i);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace
}  // namespace number_forms

Found gnupg_key_at(std::string_view text, std::size_t mark) {
  using namespace number_forms;
  const Found none{std::nullopt, mark + 1};
  if (text.substr(mark, 4) != "Key:" || !opens_line(text, mark)) return none;
  const std::size_t limit = std::min(text.size(), mark + kLongestForm);
  std::size_t i = past_blanks(text, mark + 4, limit);
  if (at(text, i) != '(') return none;
  const std::string_view kind = token_at(text, i + 1, limit);
  const bool plain = kind == "private-key";
  const bool protected_key = kind == "protected-private-key";
  if (!plain && !protected_key && kind != "shadowed-private-key") return none;
  i += 1 + kind.size();
  // The lists are walked to the one that closes the form, passing over
  // strings, hex and base64 values whole: a list two deep is a parameter
  // of the key's algorithm, named by its first token.
  std::size_t depth = 1;
  bool secret = false;
  std::size_t end = 0;
  while (i < limit && end == 0) {
    if (const std::size_t blank = blank_at(text, i); blank != 0) {
      i += blank;
      continue;
    }
    const char c = text[i];
    if (c == '(') {
      ++depth;
      i = past_blanks(text, i + 1, limit);
      const std::string_view name = token_at(text, i, limit);
      i += name.size();
      if (depth != 3) continue;
      if (protected_key && name == "protected") secret = true;
      if (!plain || (name != "d" && name != "x")) continue;
      i = past_blanks(text, i, limit);
      if (at(text, i) != '#') continue;
      std::size_t digits = 0;
      for (++i; i < limit && text[i] != '#';) {
        if (is_hex_digit(text[i])) {
          ++digits;
          ++i;
        } else if (const std::size_t blank = blank_at(text, i); blank != 0) {
          i += blank;
        } else {
          break;
        }
      }
      // A value the text's end cuts is as much a secret as far as it goes,
      // as a key's lines cut off in a text are.
      const bool closed = at(text, i) == '#';
      if (closed || i >= text.size()) secret = secret || digits / 2 >= kLeastSecret;
      if (closed) ++i;
    } else if (c == ')') {
      ++i;
      if (--depth == 0) end = i;
    } else if (c == '#' || c == '|' || c == '"') {
      // A value whole. The agent's strings are short words and times that
      // hold no quote, and in a JSON string each quote stands behind
      // escapes of its own: the next quote closes the string.
      const std::size_t close = text.substr(0, limit).find(c, i + 1);
      i = close == std::string_view::npos ? limit : close + 1;
    } else {
      ++i;
    }
  }
  const std::size_t stop = end != 0 ? end : std::min(i, limit);
  if (!secret) return {std::nullopt, std::max(stop, mark + 1)};
  return {PrivateKeySpan{mark, stop, "a GnuPG private key"}, stop};
}

Found xml_key_value_at(std::string_view text, std::size_t mark) {
  using namespace number_forms;
  const Found none{std::nullopt, mark + 1};
  if (mark < 4 || text[mark - 4] != '<' || text.substr(mark, 9) != "KeyValue>") return none;
  const std::string_view algorithm = text.substr(mark - 3, 3);
  const bool rsa = algorithm == "RSA";
  if (!rsa && algorithm != "DSA") return none;
  const std::size_t open = mark - 4;
  const std::size_t limit = std::min(text.size(), mark + kLongestForm);
  const std::string close = "</" + std::string(algorithm) + "KeyValue>";
  const std::string_view within = text.substr(0, limit);
  const std::size_t closed = within.find(close, mark);
  const std::size_t body_end = closed == std::string_view::npos ? limit : closed;
  const std::string_view element = rsa ? "<D>" : "<X>";
  const std::size_t value = within.substr(0, body_end).find(element, mark);
  if (value == std::string_view::npos) {
    return {std::nullopt, std::max(closed == std::string_view::npos ? mark + 1 : closed, mark + 1)};
  }
  std::size_t i = value + element.size();
  std::size_t chars = 0;
  while (i < body_end && text[i] != '<') {
    if (is_base64(static_cast<unsigned char>(text[i]))) {
      ++chars;
    } else if (text[i] != '=' && blank_at(text, i) == 0) {
      break;
    }
    i += std::max<std::size_t>(1, blank_at(text, i));
  }
  const std::string end_tag = "</" + std::string(element.substr(1));
  if (chars * 3 / 4 < kLeastSecret || text.substr(i, end_tag.size()) != end_tag) {
    return {std::nullopt, std::max(i, mark + 1)};
  }
  const std::size_t stop =
      closed == std::string_view::npos ? i + end_tag.size() : closed + close.size();
  return {PrivateKeySpan{open, stop, rsa ? "an RSA private key" : "a DSA private key"}, stop};
}

}  // namespace qx::types::key_shapes
