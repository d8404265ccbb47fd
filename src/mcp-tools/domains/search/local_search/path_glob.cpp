/*
 * Compiles a glob into flat token sequences and tests whole texts against them. PathGlob::compile
 * decodes the pattern to code points and lets Parser multiply out each alternation, so the matcher
 * never sees braces. PathGlob::matches decodes the text the same way and accepts it when any one
 * sequence covers it from start to end. Matching keeps its working rows in local variables and
 * does not change the glob.
 */
#include "mcp-tools/domains/search/local_search/path_glob.hpp"

#include <string>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using Token = PathGlob::Token;
using Sequence = std::vector<Token>;

// A pattern with many alternations multiplies out; beyond this it is refused.
constexpr std::size_t kMaxAlternatives = 256;

// Works in code points, so '?' and a class take one whole character and not one byte of it.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = types::decode_utf8_at(text, i);
    out.push_back(c.code_point);
    // A zero length still moves on by one byte; without that the loop would never end.
    i += c.length == 0 ? 1 : c.length;
  }
  return out;
}

// Walks the pattern once with the cursor i_, which is never reset, so a Parser serves for one
// parse() call. Each helper starts at the cursor and, on success, leaves it just past what it
// consumed.
class Parser {
 public:
  explicit Parser(std::u32string pattern) : p_(std::move(pattern)) {}

  // Every alternative of the whole pattern, or none on a syntax error.
  std::optional<std::vector<Sequence>> parse() {
    // One empty sequence, not an empty list: the joins below need something to extend, and an
    // empty pattern then matches the empty text alone.
    std::vector<Sequence> current{Sequence{}};
    while (i_ < p_.size()) {
      char32_t c = p_[i_];
      if (c == '{') {
        ++i_;
        auto branches = parse_alternation();
        if (!branches) return std::nullopt;
        std::vector<Sequence> next;
        // Checked before the product is built. "{a,b}{c,d,e}" gives 2 * 3 = 6 sequences, while
        // nine pairs in a row would give 512 and are refused. Both factors are at most 256, so the
        // multiplication cannot overflow.
        if (current.size() * branches->size() > kMaxAlternatives) return std::nullopt;
        for (const auto& head : current) {
          for (const auto& tail : *branches) {
            Sequence joined = head;
            joined.insert(joined.end(), tail.begin(), tail.end());
            next.push_back(std::move(joined));
          }
        }
        current = std::move(next);
        continue;
      }
      if (c == '}' || c == ',') {
        // Outside an alternation these are plain characters.
        append_all(current, literal(c));
        ++i_;
        continue;
      }
      auto tokens = parse_atom(current.front());
      if (!tokens) return std::nullopt;
      // The element is parsed once and added to every alternative built so far.
      for (auto& seq : current) seq.insert(seq.end(), tokens->begin(), tokens->end());
    }
    return current;
  }

 private:
  static Token literal(char32_t c) {
    Token t;
    t.kind = Token::Kind::Literal;
    t.ch = c;
    return t;
  }
  static Token of(Token::Kind kind) {
    Token t;
    t.kind = kind;
    return t;
  }
  static void append_all(std::vector<Sequence>& seqs, const Token& t) {
    for (auto& s : seqs) s.push_back(t);
  }

  // "{a,b}" after its '{': the branches, each a flat sequence.
  std::optional<std::vector<Sequence>> parse_alternation() {
    // Starts with one empty branch, so "{}" stands for the empty text.
    std::vector<Sequence> branches{Sequence{}};
    while (i_ < p_.size()) {
      char32_t c = p_[i_];
      if (c == '{') return std::nullopt;  // nested alternations are refused
      if (c == '}') {
        ++i_;
        return branches;
      }
      if (c == ',') {
        ++i_;
        // The new branch may stay empty: "{a,}" matches "a" or nothing.
        branches.emplace_back();
        if (branches.size() > kMaxAlternatives) return std::nullopt;
        continue;
      }
      auto tokens = parse_atom(branches.back());
      if (!tokens) return std::nullopt;
      branches.back().insert(branches.back().end(), tokens->begin(), tokens->end());
    }
    // The pattern ended before the closing '}'.
    return std::nullopt;
  }

  // One element: a literal, '?', a class, a run of stars. `before` is what
  // the sequence holds so far (to know whether "**" starts a component).
  std::optional<Sequence> parse_atom(const Sequence& before) {
    char32_t c = p_[i_];
    if (c == '\\') {
      // A backslash at the very end has nothing to escape.
      if (i_ + 1 >= p_.size()) return std::nullopt;
      i_ += 2;
      return Sequence{literal(p_[i_ - 1])};
    }
    if (c == '?') {
      ++i_;
      return Sequence{of(Token::Kind::AnyChar)};
    }
    if (c == '[') return parse_class();
    if (c == '*') {
      if (i_ + 1 < p_.size() && p_[i_ + 1] == '*') {
        i_ += 2;
        const bool at_start = before.empty() && at_pattern_start_;
        const bool after_slash = !before.empty() && before.back().kind == Token::Kind::Literal &&
                                 before.back().ch == '/';
        const bool next_slash = i_ < p_.size() && p_[i_] == '/';
        if ((at_start || after_slash) && next_slash) {
          ++i_;  // the '/' belongs to the folder run
          at_pattern_start_ = false;
          return Sequence{of(Token::Kind::Folders)};
        }
        // Elsewhere "**" is one more star, which here also spans folders.
        at_pattern_start_ = false;
        return Sequence{of(Token::Kind::Star)};
      }
      ++i_;
      at_pattern_start_ = false;
      return Sequence{of(Token::Kind::Star)};
    }
    ++i_;
    at_pattern_start_ = false;
    return Sequence{literal(c)};
  }

  std::optional<Sequence> parse_class() {
    ++i_;  // '['
    Token t = of(Token::Kind::Class);
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      t.negated = true;
      ++i_;
    }
    bool first = true;
    while (i_ < p_.size()) {
      char32_t c = p_[i_];
      // A ']' in first place is a member, so "[]a]" holds ']' and 'a', and "[]" counts as
      // unclosed.
      if (c == ']' && !first) {
        ++i_;
        at_pattern_start_ = false;
        return Sequence{t};
      }
      first = false;
      if (c == '\\' && i_ + 1 < p_.size()) {
        ++i_;
        c = p_[i_];
      }
      ++i_;
      char32_t hi = c;
      // A '-' just before the closing ']' is an ordinary member: "[a-]" holds 'a' and '-'.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        hi = p_[i_ + 1];
        i_ += 2;
        // A reversed range such as "[z-a]" refuses the whole pattern.
        if (hi < c) return std::nullopt;
      }
      // A single character is stored as a range with equal ends, so class_matches has one case to
      // handle.
      t.ranges.emplace_back(c, hi);
    }
    return std::nullopt;  // unclosed
  }

  std::u32string p_;
  std::size_t i_ = 0;
  bool at_pattern_start_ = true;
};

bool class_matches(const Token& t, char32_t c) {
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  }
  // Negation flips the result. Nothing excludes '/', so "[!a]" matches it too.
  return in != t.negated;
}

// Whether `seq` matches all of `text`: dynamic programming over the pattern
// position and the text position, so stars never backtrack exponentially.
bool sequence_matches(const Sequence& seq, const std::u32string& text) {
  const std::size_t n = text.size();
  // can[j]: the tokens so far can end exactly before text position j.
  std::vector<char> can(n + 1, 0);
  can[0] = 1;
  std::vector<char> next(n + 1, 0);
  for (const Token& t : seq) {
    // After the swap below, `next` holds the row from two tokens back, and its marks must not leak
    // into this one.
    std::fill(next.begin(), next.end(), 0);
    switch (t.kind) {
      case Token::Kind::Literal:
        for (std::size_t j = 0; j < n; ++j) {
          if (can[j] && text[j] == t.ch) next[j + 1] = 1;
        }
        break;
      case Token::Kind::AnyChar:
        for (std::size_t j = 0; j < n; ++j) {
          if (can[j]) next[j + 1] = 1;
        }
        break;
      case Token::Kind::Class:
        for (std::size_t j = 0; j < n; ++j) {
          if (can[j] && class_matches(t, text[j])) next[j + 1] = 1;
        }
        break;
      case Token::Kind::Star: {
        bool reached = false;
        // From the first reachable position on, every later one is reachable, since a star may
        // take any number of characters.
        for (std::size_t j = 0; j <= n; ++j) {
          reached = reached || can[j];
          next[j] = reached ? 1 : 0;
        }
        break;
      }
      case Token::Kind::Folders: {
        // Nothing, or any text whose last character is '/'.
        bool reached = false;
        for (std::size_t j = 0; j <= n; ++j) {
          if (can[j]) next[j] = 1;
          if (j > 0 && reached && text[j - 1] == '/') next[j] = 1;
          reached = reached || can[j];
        }
        break;
      }
    }
    can.swap(next);
  }
  // The tokens must use up the whole text; a match of just a part does not count.
  return can[n] != 0;
}

}  // namespace

std::optional<PathGlob> PathGlob::compile(std::string_view pattern) {
  Parser parser(decode(pattern));
  auto alternatives = parser.parse();
  if (!alternatives) return std::nullopt;
  PathGlob glob;
  // A compiled glob holds at least one sequence. A default-made PathGlob holds none and matches
  // nothing.
  glob.alternatives_ = std::move(*alternatives);
  return glob;
}

bool PathGlob::matches(std::string_view text) const {
  const std::u32string decoded = decode(text);
  for (const auto& seq : alternatives_) {
    if (sequence_matches(seq, decoded)) return true;
  }
  return false;
}

}  // namespace qx::tools
