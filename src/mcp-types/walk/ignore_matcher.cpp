/*
 * Turns the lines of ignore files into rules and finds the one that decides a path. Parsing stores
 * each rule beside a shape, a digest of its literal parts, and for longer files an index by last
 * byte. A lookup runs through the rules from last to first, lets the shape refuse or settle a path
 * cheaply, and leaves the rest to the recursive wildcard matcher. The stack asks the latest pushed
 * folder file first and the global files last, so the order of pushes is the precedence. The first
 * file with a matching rule decides, even when that rule is negated.
 */
#include "mcp-types/walk/ignore_matcher.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// The two aborts spare a star useless retries. AbortAll means that the text ran out or the pattern
// is malformed, so a later start cannot help. AbortToStarStar means that a plain star met a slash,
// so only a "**" that crosses slashes may go on.
enum class Wild { NoMatch, Match, AbortAll, AbortToStarStar };

// `known` separates a byte outside the class from a class name that does not exist; the matcher
// gives up on the whole pattern for the latter. The byte is unsigned because the <cctype>
// functions do not accept negative char values.
bool class_member(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  known = false;
  return false;
}

// Indexes rather than pointers; `pat` and `txt` are read past their ends
// as NUL, as the matcher this mirrors expects.
struct Wildcard {
  std::string_view pat;
  std::string_view txt;

  unsigned char p_at(std::size_t i) const {
    return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0;
  }
  unsigned char t_at(std::size_t i) const {
    return i < txt.size() ? static_cast<unsigned char>(txt[i]) : 0;
  }

  // Matches the pattern from `p` against the text from `t`, which must be used up to its end.
  // Plain bytes advance both indexes in the loop; a star calls this method again for the rest of
  // the pattern at each possible start.
  Wild run(std::size_t p, std::size_t t) const {
    for (; p_at(p) != 0; ++t, ++p) {
      unsigned char t_ch = t_at(t);
      unsigned char p_ch = p_at(p);
      // Only a star can match an empty remainder. AbortAll rather than NoMatch, because an
      // enclosing star that starts later would have even less text left.
      if (t_ch == 0 && p_ch != '*') return Wild::AbortAll;
      switch (p_ch) {
        case '\\':
          ++p;
          // A backslash at the pattern's end reads NUL here, which cannot equal `t_ch`, so such a
          // pattern does not match.
          if (t_ch != p_at(p)) return Wild::NoMatch;
          continue;
        default:
          if (t_ch != p_ch) return Wild::NoMatch;
          continue;
        case '?':
          if (t_ch == '/') return Wild::NoMatch;
          continue;
        case '*': {
          bool match_slash = false;
          if (p_at(++p) == '*') {
            bool after_slash = p < 2 || p_at(p - 2) == '/';
            while (p_at(++p) == '*') {
            }
            unsigned char next = p_at(p);
            // Stars not bounded on both sides, as in "a**b", leave `match_slash` false and act as
            // one plain star.
            if (after_slash && (next == 0 || next == '/' || (next == '\\' && p_at(p + 1) == '/'))) {
              // "**/" may stand for no folder at all.
              if (next == '/' && run(p + 1, t) == Wild::Match) return Wild::Match;
              match_slash = true;
            }
          }
          if (p_at(p) == 0) {
            // A closing plain star takes the rest of the text unless a slash remains: "a*" matches
            // "abc" but not "ab/c".
            if (!match_slash && txt.find('/', t) != std::string_view::npos) return Wild::NoMatch;
            return Wild::Match;
          }
          if (!match_slash && p_at(p) == '/') {
            // A plain star before a slash can end at one place only, the next slash, so no starts
            // need trying.
            auto slash = txt.find('/', t);
            if (slash == std::string_view::npos) return Wild::NoMatch;
            t = slash;
            break;  // the loop steps over the slash in both
          }
          for (;; ++t) {
            // The rest of the pattern is not empty and does not begin with a star here, so it
            // needs at least one more byte of text.
            if (t_at(t) == 0) break;
            Wild m = run(p, t);
            if (m != Wild::NoMatch) {
              // A match or an AbortAll goes straight up through the enclosing stars. Only a star
              // that crosses slashes absorbs AbortToStarStar and tries the next start.
              if (!match_slash || m != Wild::AbortToStarStar) return m;
            } else if (!match_slash && t_at(t) == '/') {
              return Wild::AbortToStarStar;
            }
          }
          return Wild::AbortAll;
        }
        case '[': {
          p_ch = p_at(++p);
          if (p_ch == '^') p_ch = '!';
          bool negated = p_ch == '!';
          if (negated) p_ch = p_at(++p);
          unsigned char prev_ch = 0;
          bool matched = false;
          // The test for "]" comes after the first pass, so a "]" right after the opening is a
          // member: "[]a]" holds "]" and "a".
          do {
            if (p_ch == 0) return Wild::AbortAll;
            if (p_ch == '\\') {
              p_ch = p_at(++p);
              if (p_ch == 0) return Wild::AbortAll;
              if (t_ch == p_ch) matched = true;
            } else if (p_ch == '-' && prev_ch != 0 && p_at(p + 1) != 0 && p_at(p + 1) != ']') {
              p_ch = p_at(++p);
              if (p_ch == '\\') {
                p_ch = p_at(++p);
                if (p_ch == 0) return Wild::AbortAll;
              }
              // `prev_ch` is the lower end, already tested alone on the pass before. A "-" that is
              // first or last in the set has no range to form and is compared as a plain byte.
              if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
              p_ch = 0;  // a range ends a run: "a-c-e" has no range from c
            } else if (p_ch == '[' && p_at(p + 1) == ':') {
              std::size_t s = p + 2;
              p = s;
              while ((p_ch = p_at(p)) != 0 && p_ch != ']') ++p;
              if (p_ch == 0) return Wild::AbortAll;
              // `p` is on the "]" and `s` on the first byte of the name. The first test catches
              // "[:]", where the colon before the "]" would be the opening one.
              if (p < s + 1 || p_at(p - 1) != ':') {
                // Not "[:name:]": a plain "[" in the set.
                p = s - 2;
                p_ch = '[';
                if (t_ch == p_ch) matched = true;
                // In a do-while this still runs the loop's condition, which steps from the "[" to
                // the colon after it.
                continue;
              }
              bool known = false;
              // For "[[:digit:]]", `s` is 3 and `p` is 9, so the name is the 5 bytes "digit".
              if (class_member(pat.substr(s, p - 1 - s), t_ch, known)) matched = true;
              if (!known) return Wild::AbortAll;
              // Zero keeps a class from serving as the lower end of a range.
              p_ch = 0;
            } else if (t_ch == p_ch) {
              matched = true;
            }
            prev_ch = p_ch;
          } while ((p_ch = p_at(++p)) != ']');
          // A set does not match a slash even when negated, so "[!a]" refuses "/".
          if (matched == negated || t_ch == '/') return Wild::NoMatch;
          continue;
        }
      }
    }
    // Text left over is NoMatch and not an abort, since a later start may still fit: "*b" on "bab"
    // fails from 0 and matches from 2.
    return t_at(t) != 0 ? Wild::NoMatch : Wild::Match;
  }
};

// Unescaped trailing spaces go; "\ " keeps its space.
void trim_trailing_spaces(std::string& line) {
  // Start of the current run of unescaped spaces; any other byte clears it. "a b  " sets 1, clears
  // it at "b", sets 3 and is cut to "a b".
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!last_space) last_space = i;
      continue;
    }
    if (line[i] == '\\') {
      if (++i == line.size()) return;
    }
    last_space.reset();
  }
  if (last_space) line.resize(*last_space);
}

// Strictly below: for the base "a", "a/b" qualifies, while "a" itself and "ab" do not. A folder's
// own file therefore has no say on that folder.
bool is_below(std::string_view path, std::string_view base) {
  if (base.empty()) return true;
  return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

std::string_view final_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each failed read becomes none without a report, so a configuration file that cannot be read
// counts as one that sets nothing.
std::optional<std::string> read_file(const std::string& path) {
  auto text = read_guarded(path, {.limit = kIgnoreFileLimit});
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// A carriage return goes at the end only, so a value from a file with CRLF line ends does not
// carry it.
std::string trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t\r");
  return std::string(s.substr(begin, end - begin + 1));
}

// core.excludesFile from one configuration file; quoting and includes are
// not followed.
std::optional<std::string> excludes_file_setting(const std::string& config_path) {
  auto content = read_file(config_path);
  if (!content) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::istringstream lines(*content);
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      // The whole text between the brackets is compared, so a heading with a subsection is not
      // "core". Without a "]" the length is 0 and the section is not "core" either.
      in_core = ascii_lowercase(trim(std::string_view(line).substr(
                    1, close == std::string::npos ? 0 : close - 1))) == "core";
      continue;
    }
    if (!in_core) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A later setting replaces an earlier one. An empty value counts as set too.
    if (ascii_lowercase(trim(std::string_view(line).substr(0, eq))) == "excludesfile") found = trim(std::string_view(line).substr(eq + 1));
  }
  return found;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  return Wildcard{pattern, text}.run(0, 0) == Wild::Match;
}

// Each kept line adds one rule and one shape in the same step, so both vectors share their
// indexes. "!/docs/" becomes the pattern "docs", negated, for folders only and tied to the base.
IgnoreFile IgnoreFile::parse(std::string_view content, std::string base, std::string source) {
  IgnoreFile file;
  file.base_ = std::move(base);
  file.source_ = std::move(source);
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::size_t line_number = 0;
  while (!content.empty()) {
    // Blank lines and comments are counted too, so a rule's number is its place in the file.
    ++line_number;
    auto newline = content.find('\n');
    std::string line(content.substr(0, newline));
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
    // Must come before the trimming: a carriage return after trailing spaces would otherwise hide
    // them.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    trim_trailing_spaces(line);
    if (line.empty()) continue;
    IgnoreRule rule;
    rule.text = line;
    rule.line = line_number;
    std::string_view p = line;
    if (p.front() == '!') {
      rule.negated = true;
      p.remove_prefix(1);
    }
    if (!p.empty() && p.back() == '/') {
      rule.dir_only = true;
      p.remove_suffix(1);
    }
    // Judged after the trailing slash is gone but before the leading one goes: "build/" matches at
    // any depth, "/build" only directly below the base.
    rule.basename_only = p.find('/') == std::string_view::npos;
    if (!rule.basename_only && p.front() == '/') p.remove_prefix(1);
    // Lines such as "!" or "/" leave nothing. They are dropped before either vector grows, which
    // also lets later code take the last byte of a pattern unchecked.
    if (p.empty()) continue;
    rule.pattern = std::string(p);
    file.shapes_.push_back(shape_of(rule.pattern));
    file.rules_.push_back(std::move(rule));
  }
  // Comes last, because the index stores positions in the finished list of rules.
  file.order_by_last_byte();
  return file;
}

// Builds one list of rule numbers for each of the 256 byte values, in one shared vector. A rule
// that may end with any byte appears in all of them. A short file leaves both vectors empty, which
// sends `last_match` to its plain loop.
void IgnoreFile::order_by_last_byte() {
  // A few rules are quicker to try than to look up.
  constexpr std::size_t kOrderedRules = 16;
  if (rules_.size() < kOrderedRules) return;
  // The byte a rule's match must end with, or -1 when it may end with any.
  std::vector<int> needs(rules_.size(), -1);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Shape& shape = shapes_[i];
    const std::string_view pattern = rules_[i].pattern;
    switch (shape.kind) {
      case Shape::Kind::Literal:
        needs[i] = static_cast<unsigned char>(pattern.back());
        break;
      case Shape::Kind::Suffix:
      case Shape::Kind::General:
        // An empty tail, as in "*.[ch]", promises no last byte, so the rule stays in every list.
        if (!shape.tail.empty()) needs[i] = static_cast<unsigned char>(shape.tail.back());
        break;
      case Shape::Kind::Prefix:
        break;
    }
  }
  by_last_byte_.reserve(257);
  for (int byte = 0; byte < 256; ++byte) {
    by_last_byte_.push_back(static_cast<std::uint32_t>(ordered_.size()));
    // Counting down keeps each list last rule first, so the first hit in a lookup is the deciding
    // one.
    for (std::size_t i = rules_.size(); i-- > 0;) {
      if (needs[i] < 0 || needs[i] == byte) ordered_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // The closing entry gives byte 255 an end, as the next byte's start does for the others.
  by_last_byte_.push_back(static_cast<std::uint32_t>(ordered_.size()));
}

// Sorts a pattern into the cheapest test that decides it exactly. What stays General gets only
// literal runs that every match must hold.
IgnoreFile::Shape IgnoreFile::shape_of(std::string_view pattern) {
  Shape shape;
  // The matcher ends a pattern at a NUL byte; such a pattern gets no help.
  if (pattern.find('\0') != std::string_view::npos) return shape;
  constexpr std::string_view kWild = "*?[\\";
  // "]" is added for the search of the tail, which must not reach into a class: "*[ab]c" has the
  // tail "c". Outside a class it is a plain byte, so "a]b" is still a literal.
  constexpr std::string_view kNotLiteral = "*?[]\\";
  const std::size_t first = pattern.find_first_of(kWild);
  if (first == std::string_view::npos) {
    shape.kind = Shape::Kind::Literal;
    return shape;
  }
  const std::string_view after_star = pattern.substr(1);
  if (first == 0 && pattern.front() == '*' && !after_star.empty() &&
      after_star.find_first_of(kWild) == std::string_view::npos &&
      after_star.find('/') == std::string_view::npos) {
    shape.kind = Shape::Kind::Suffix;
    shape.tail = std::string(after_star);
    return shape;
  }
  // A lone "*" lands here too, with an empty head.
  if (first == pattern.size() - 1 && pattern.back() == '*') {
    shape.kind = Shape::Kind::Prefix;
    shape.head = std::string(pattern.substr(0, first));
    return shape;
  }
  shape.head = std::string(pattern.substr(0, first));
  // "**/" may stand for no folder at all, taking a literal "/" after it
  // with it: only the head is certain then.
  if (pattern.find("**") != std::string_view::npos) return shape;
  const std::size_t last = pattern.find_last_of(kNotLiteral);
  shape.tail = std::string(pattern.substr(last + 1));
  // Runs between stars and question marks, before any class or escape.
  const std::string_view plain = pattern.substr(0, pattern.find_first_of("[\\"));
  std::size_t start = first + 1;
  while (start < plain.size()) {
    std::size_t end = plain.find_first_of("*?", start);
    if (end == std::string_view::npos) end = plain.size();
    // Keeps the longest run and leaves out one that reaches the pattern's end, which is the tail
    // already. "a*bcd?ef" gives the head "a", the inner run "bcd" and the tail "ef".
    if (end - start > shape.inner.size() && end < pattern.size()) {
      shape.inner = std::string(plain.substr(start, end - start));
    }
    start = end + 1;
  }
  return shape;
}

bool IgnoreFile::shape_match(const Shape& shape, std::string_view pattern, std::string_view text) {
  // Every path of a walk meets every rule of the files above it, and most
  // rules fail on their last (or first) byte: that byte is compared before
  // the call that compares them all.
  switch (shape.kind) {
    case Shape::Kind::Literal:
      return text.size() == pattern.size() && (text.empty() || text.back() == pattern.back()) &&
             text == pattern;
    case Shape::Kind::Suffix:
      return text.size() >= shape.tail.size() &&
             (shape.tail.empty() || text.back() == shape.tail.back()) &&
             text.ends_with(shape.tail) && text.find('/') == std::string_view::npos;
    // The search for a slash starts after the head, whose own slashes are literal: "a/b*" takes
    // "a/bc" but not "a/b/c".
    case Shape::Kind::Prefix:
      return text.size() >= shape.head.size() &&
             (shape.head.empty() || text.front() == shape.head.front()) &&
             text.starts_with(shape.head) &&
             text.find('/', shape.head.size()) == std::string_view::npos;
    case Shape::Kind::General:
      break;
  }
  // These tests can refuse a path but not accept it. The lengths are added because head and tail
  // cannot share bytes: "ab*ba" must not take "aba".
  if (text.size() < shape.head.size() + shape.tail.size() || !text.starts_with(shape.head) ||
      !text.ends_with(shape.tail) ||
      (!shape.inner.empty() && text.find(shape.inner) == std::string_view::npos)) {
    return false;
  }
  return wildcard_match(pattern, text);
}

const IgnoreRule* IgnoreFile::last_match(std::string_view path, bool is_dir) const {
  if (!is_below(path, base_)) return nullptr;
  // Skips the base and its slash: with the base "a", the path "a/x/y" becomes "x/y", and `name` is
  // "y".
  std::string_view relative = base_.empty() ? path : path.substr(base_.size() + 1);
  const std::string_view name = final_name(relative);
  // The matcher reads a NUL as the text's end; the shapes do not.
  const bool plain = relative.find('\0') == std::string_view::npos;
  if (plain && !by_last_byte_.empty() && !relative.empty()) {
    // The basename is the path's end, so it ends with the same byte; the
    // rules left out need another one.
    const auto byte = static_cast<unsigned char>(relative.back());
    for (std::uint32_t k = by_last_byte_[byte]; k < by_last_byte_[byte + 1]; ++k) {
      const std::uint32_t i = ordered_[k];
      const IgnoreRule& rule = rules_[i];
      if (rule.dir_only && !is_dir) continue;
      if (shape_match(shapes_[i], rule.pattern, rule.basename_only ? name : relative)) return &rule;
    }
    return nullptr;
  }
  // Same order as the index, for short files and for paths that hold a NUL byte or are empty below
  // the base.
  for (std::size_t i = rules_.size(); i-- > 0;) {
    const IgnoreRule& rule = rules_[i];
    if (rule.dir_only && !is_dir) continue;
    const std::string_view subject = rule.basename_only ? name : relative;
    if (plain ? shape_match(shapes_[i], rule.pattern, subject)
              : wildcard_match(rule.pattern, subject)) {
      return &rule;
    }
  }
  return nullptr;
}

void IgnoreStack::push_global(IgnoreFile file) { globals_.push_back(std::move(file)); }

void IgnoreStack::push(IgnoreFile file) { folders_.push_back(std::move(file)); }

// Loops because one folder may have pushed several files. `base` must not view a string owned by a
// file in the stack, since popping destroys it.
void IgnoreStack::pop_folder(std::string_view base) {
  while (!folders_.empty() && folders_.back().base() == base) folders_.pop_back();
}

// The result points into the stack, so it holds only until files are pushed or popped. A negated
// rule also ends the search, and its match reports as not ignored.
IgnoreMatch IgnoreStack::match(std::string_view path, bool is_dir) const {
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    if (const IgnoreRule* rule = it->last_match(path, is_dir)) return {&*it, rule};
  }
  for (auto it = globals_.rbegin(); it != globals_.rend(); ++it) {
    if (const IgnoreRule* rule = it->last_match(path, is_dir)) return {&*it, rule};
  }
  return {};
}

// For "a/b/c.txt" asks about "a", then "a/b", both as folders, and then the path itself. The tree
// walk can use `match` alone, as it does not enter a folder found ignored.
IgnoreMatch IgnoreStack::check(std::string_view path, bool is_dir) const {
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    IgnoreMatch parent = match(path.substr(0, slash), true);
    if (parent.ignored()) return parent;
  }
  return match(path, is_dir);
}

std::optional<std::string> global_excludes_path() {
  const Settings& settings = current_settings();
  const std::string home = settings.home.value_or("");
  const std::string xdg = settings.xdg_config_home.value_or("");
  std::string config_home;
  if (!xdg.empty()) {
    config_home = xdg;
  } else if (!home.empty()) {
    config_home = home + "/.config";
  }
  std::optional<std::string> setting;
  if (!config_home.empty()) setting = excludes_file_setting(config_home + "/git/config");
  if (!home.empty()) {
    // Read second, so a setting in the home folder's file beats the one under the configuration
    // folder.
    if (auto user = excludes_file_setting(home + "/.gitconfig")) setting = user;
  }
  if (setting) {
    if (setting->starts_with("~/")) {
      if (home.empty()) return std::nullopt;
      // Dropping just the "~" keeps the slash: "~/x" with the home "/h" gives "/h/x". Other forms,
      // such as "~name/x", are returned as written.
      return home + setting->substr(1);
    }
    return setting;
  }
  if (config_home.empty()) return std::nullopt;
  return config_home + "/git/ignore";
}

}  // namespace qx::types
