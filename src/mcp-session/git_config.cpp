/*
 * Reads a Git configuration file and the files it includes, gathering remote URLs and the worktree
 * setting into one GitConfigRemotes. read_git_config_file checks the path, charges the file's
 * bytes to the budget and hands its text to parse_git_config, which calls back with a greater
 * depth at an include.path setting. The budget and the chain of open files live in the context, so
 * one context must serve the whole recursion. The first error ends the walk and passes up through
 * the callers; what was already added to the remotes stays there, so use them only after success.
 */
#include "mcp-session/git_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "mcp-session/guarded_file.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

namespace {

using E = CheckoutIdentityError;

CheckoutIdentityError invalid(const fs::path& path, std::string reason) {
  return E{E::InvalidGitConfig{path, std::move(reason)}};
}

// Index of the first White_Space code point (or of '=' when asked), else
// npos. The text is valid UTF-8.
std::size_t find_white_space(std::string_view text, bool or_equals = false) {
  for (std::size_t i = 0; i < text.size();) {
    // A byte comparison is enough here: `i` stands at the start of a character, and '=' never
    // occurs inside a multi-byte UTF-8 sequence.
    if (or_equals && text[i] == '=') return i;
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    if (types::is_unicode_white_space(c.code_point)) return i;
    // A reported length of zero still moves one byte on, so the loop must end.
    i += c.length == 0 ? 1 : c.length;
  }
  return std::string_view::npos;
}

// Serves both section and setting names. Dots, underscores and non-ASCII letters are refused, so a
// dotted header has to be split before its name is tested.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Physical lines as Git reads them: no empty line after a final newline,
// a carriage return before the newline dropped.
std::vector<std::string_view> physical_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The carriage return goes only together with a newline: "a\r\n\nb\r" gives "a", "" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Pairs of backslashes are escaped backslashes, so only an odd one left over continues the line:
// two at the end finish it, three continue it.
bool odd_trailing_backslashes(const std::string& line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// An absent subsection differs from an empty one: [include] has none, while [include ""] has an
// empty one and so is not taken as an include section.
struct Section {
  std::string name;  // lower case
  std::optional<std::string> subsection;
};

// Expects a trimmed line that starts with '[', which is why the scan begins at index 1. After the
// closing bracket only a comment may follow; a setting on the same line is an error.
CheckoutResult<Section> parse_section_header(std::string_view line, const fs::path& path) {
  bool quoted = false;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a backslash hides the next character, so an escaped quote does not end the
    // subsection and a ']' after it is still text.
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ']' && !quoted) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return err(invalid(path, "unterminated section header"));
  const std::string_view after = types::trim_white_space(line.substr(close + 1));
  if (!after.empty() && after.front() != ';' && after.front() != '#') {
    return err(invalid(path, "unexpected text after section header"));
  }
  const std::string_view inside = types::trim_white_space(line.substr(1, close - 1));
  if (inside.empty()) return err(invalid(path, "empty section header"));

  Section section;
  std::string_view name;
  // For [remote "origin"] the name is remote and the rest, quotes included, goes through the value
  // decoder, which removes the quotes and resolves escapes.
  if (const auto ws = find_white_space(inside); ws != std::string_view::npos) {
    name = inside.substr(0, ws);
    const std::string_view sub = types::trim_white_space(inside.substr(ws));
    // A lone quote passes this test, being both first and last character; the decoder then refuses
    // it as unterminated.
    if (sub.size() < 1 || sub.front() != '"' || sub.back() != '"') {
      return err(invalid(path, "subsection must be quoted"));
    }
    auto decoded = parse_git_config_value(sub, path);
    if (!decoded) return err(std::move(decoded).error());
    section.subsection = std::move(decoded).value();
  } else if (const auto dot = inside.find('.'); dot != std::string_view::npos) {
    name = inside.substr(0, dot);
    section.subsection = std::string(inside.substr(dot + 1));
  } else {
    name = inside;
  }
  if (!valid_name(name)) return err(invalid(path, "invalid section name"));
  // parse_git_config compares section names with lower-case literals, so the case is folded here.
  // The subsection keeps its case, because it becomes the remote's key.
  section.name = types::ascii_lowercase(name);
  return section;
}

}  // namespace

// Words outside these two lists, the empty string included, give no answer rather than false, so
// the caller can tell a bad value from a disabled one.
std::optional<bool> parse_git_bool(std::string_view value) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(value));
  if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
  if (word == "false" || word == "no" || word == "off" || word == "0") return false;
  return std::nullopt;
}

// Decodes in one pass: quotes switch the state and are dropped, and '#' or ';' outside them ends
// the value. For example, "a;b" c ; note becomes a;b c, the blank before the comment going in the
// final trim.
CheckoutResult<std::string> parse_git_config_value(std::string_view raw, const fs::path& path) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == '#' || c == ';') && !quoted) {
      break;
    } else if (c == '\\') {
      // Reached, for instance, when white space follows a line's last backslash: that is no
      // continuation, and trimming the line then leaves the backslash at the end.
      if (i + 1 >= raw.size()) return err(invalid(path, "unterminated value escape"));
      switch (raw[++i]) {
        case '\\':
          out.push_back('\\');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        default:
          return err(invalid(path, "unsupported value escape"));
      }
    } else {
      out.push_back(c);
    }
  }
  if (quoted) return err(invalid(path, "unterminated quoted value"));
  return std::string(types::trim_white_space(out));
}

// Turns an include value into a path without touching the disk. From /r/.git/config the value ../x
// gives /r/.git/../x; the dots stay, and read_git_config_file canonicalizes the path before its
// cycle check.
CheckoutResult<fs::path> resolve_include_path(const GitConfigReadContext& context,
                                              const fs::path& including, std::string_view value) {
  fs::path target;
  if (value.size() >= 2 && value.starts_with("~/")) {
    if (!context.home) return err(invalid(including, "HOME is unavailable for included config"));
    target = fs::path(*context.home) / std::string(value.substr(2));
  } else if (value.size() >= 2 && value.starts_with("%(")) {
    return err(
        invalid(including, "runtime-prefixed includes are not supported for repository identity"));
  } else {
    target = fs::path(std::string(value));
  }
  if (target.string().starts_with("/")) return target;
  if (including.empty() || including == including.root_path()) {
    return err(invalid(including, "included config has no parent directory"));
  }
  return including.parent_path() / target;
}

// Works in two passes: physical lines are first joined into logical ones, then each logical line
// is read as a header or a setting. `depth` is this file's own nesting level, and its includes get
// one more.
CheckoutResult<void> parse_git_config(GitConfigReadContext& context, const fs::path& path,
                                      std::string_view text, unsigned depth,
                                      GitConfigRemotes& remotes) {
  std::vector<std::string> logical;
  bool continuing = false;
  for (std::string_view physical : physical_lines(text)) {
    if (continuing) {
      // Leading white space of a continued line is dropped, so "url = a\" followed by "  b" reads
      // as "url = ab".
      logical.back().append(types::trim_white_space_start(physical));
    } else {
      logical.emplace_back(physical);
    }
    // The test looks at the joined line, so a continuation can itself continue. Just the one
    // continuing backslash is removed; escaped pairs before it stay for the value decoder.
    continuing = odd_trailing_backslashes(logical.back());
    if (continuing) logical.back().pop_back();
  }
  if (continuing && !logical.back().empty()) {
    return err(invalid(path, "unterminated line continuation"));
  }

  // Local to this call, so an included file starts without a section and cannot change the one in
  // force here after the include returns.
  std::optional<Section> section;
  for (const std::string& raw : logical) {
    std::string_view line = raw;
    while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    line = types::trim_white_space(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      auto parsed = parse_section_header(line, path);
      if (!parsed) return err(std::move(parsed).error());
      section = std::move(parsed).value();
      continue;
    }
    if (!section) return err(invalid(path, "setting appears before a section header"));

    std::string_view name = line;
    // A bare name with no value counts as "true", so worktreeConfig alone on its line turns the
    // extension on.
    std::string_view value_text = "true";
    // The name ends at white space or '='. In "url = x" it stops at the blank, leaving "= x", from
    // which the sign is then removed; in "url=x" it stops at the sign itself.
    if (const auto end = find_white_space(line, true); end != std::string_view::npos) {
      name = types::trim_white_space(line.substr(0, end));
      value_text = types::trim_white_space_start(line.substr(end));
      if (value_text.starts_with("="))
        value_text = types::trim_white_space_start(value_text.substr(1));
    }
    // Names and values are checked in every section, so a malformed setting that has nothing to do
    // with remotes still fails the whole read.
    if (!valid_name(name)) return err(invalid(path, "invalid setting name"));
    const std::string key = types::ascii_lowercase(name);
    auto value = parse_git_config_value(value_text, path);
    if (!value) return err(std::move(value).error());

    if (section->name == "remote" && section->subsection && key == "url") {
      // URLs are appended in reading order, across included files too; an empty one is passed over
      // and creates no remote.
      if (!value->empty()) remotes.remote_urls[*section->subsection].push_back(std::move(*value));
    } else if (section->name == "include" && !section->subsection && key == "path") {
      auto target = resolve_include_path(context, path, *value);
      if (!target) return err(std::move(target).error());
      // The include is read where its line stands, so its settings fall between this file's
      // earlier and later ones. An included file that does not exist yields false, which counts as
      // success here.
      auto read = read_git_config_file(context, *target, depth + 1, remotes);
      if (!read) return err(std::move(read).error());
    } else if (section->name == "includeif" && key == "path") {
      return err(invalid(path, "conditional includes are not supported for repository identity"));
    } else if (section->name == "extensions" && !section->subsection && key == "worktreeconfig") {
      const auto flag = parse_git_bool(*value);
      if (!flag) return err(invalid(path, "invalid extensions.worktreeConfig value"));
      // The last setting read wins, whichever file it came from.
      remotes.worktree_config = *flag;
    }
  }
  return {};
}

CheckoutResult<bool> read_git_config_file(GitConfigReadContext& context, const fs::path& path,
                                          unsigned depth, GitConfigRemotes& remotes,
                                          bool in_canonical_dir) {
  struct stat st {};
  // lstat does not follow a link in the last component, so a symbolic link fails the regular-file
  // test below.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return err(checkout_io_error("inspect Git config", path, last_errno()));
  }
  if (!S_ISREG(st.st_mode)) return err(invalid(path, "expected a regular config file"));
  // Depth 8 is still read and 9 is refused. The test follows the existence check, so a missing
  // file at any depth is merely absent.
  if (depth > kGitConfigMaxIncludeDepth) {
    return err(invalid(path, "include nesting exceeds the safety limit"));
  }
  // A regular file (never a link) named in a canonical directory is its
  // own canonical path.
  fs::path canonical = path;
  if (!in_canonical_dir) {
    std::error_code ec;
    canonical = fs::canonical(path, ec);
    if (ec) return err(checkout_io_error("canonicalize Git config", path, ec));
  }
  // The chain holds only files whose reading has not finished. Including one file twice in a row
  // is therefore allowed, while a file that reaches itself again is not.
  if (context.include_chain.contains(canonical)) {
    return err(invalid(path, "include cycle detected"));
  }
  context.include_chain.insert(canonical);
  // Takes the entry out on every return, early errors included. It is declared after `canonical`,
  // so it is destroyed first and its reference is still valid.
  struct ChainGuard {
    std::set<fs::path>& chain;
    const fs::path& entry;
    ~ChainGuard() { chain.erase(entry); }
  } guard{context.include_chain, canonical};

  auto read = read_git_file(path, static_cast<std::uintmax_t>(st.st_size), context.remaining,
                            GitFileKind::Config);
  if (!read) return err(std::move(read).error());
  // The bytes are never given back, so a file included twice is charged twice. The subtraction is
  // unsigned and relies on the reader returning no more than `remaining`.
  context.remaining -= read->size();
  // Must come before parsing, because find_white_space decodes the text as valid UTF-8.
  if (!types::valid_utf8(*read)) return err(invalid(path, "config is not UTF-8"));
  auto parsed = parse_git_config(context, path, *read, depth, remotes);
  if (!parsed) return err(std::move(parsed).error());
  return true;
}

}  // namespace qx::session
