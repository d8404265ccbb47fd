// Git's ignore rules, matched the way Git matches them: one file's patterns
// (`IgnoreFile`) and a stack of such files (`IgnoreStack`) where a deeper
// folder's file beats its parents' and the repository-wide files come last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// Git leaves a pattern file larger than this unread, as if it were not
// there; so do we, and no Git configuration file larger is read either.
inline constexpr std::size_t kIgnoreFileLimit = std::size_t{100} << 20;

// Git's wildcard match with slashes significant: `*`, `?` and classes never
// match "/", `**` between slashes (or at either end) matches across them.
bool wildcard_match(std::string_view pattern, std::string_view text);

struct IgnoreRule {
  std::string pattern;  // without the "!" and the trailing "/"
  std::string text;     // the line as kept after trimming, for reports
  std::size_t line = 0;
  bool negated = false;
  bool dir_only = false;
  bool basename_only = false;  // no "/" inside: matches the final name at any depth
};

// The rules of one ignore file, applying to paths below `base` (a path
// relative to the walk's root, "" for the root itself). `source` names the
// file in reports.
class IgnoreFile {
 public:
  static IgnoreFile parse(std::string_view content, std::string base, std::string source);

  const std::string& base() const { return base_; }
  const std::string& source() const { return source_; }
  const std::vector<IgnoreRule>& rules() const { return rules_; }
  // The last rule matching `path` (relative to the root), if any.
  const IgnoreRule* last_match(std::string_view path, bool is_dir) const;

 private:
  // A pattern made ready for the paths of a walk, which meet every rule:
  // most patterns are a literal, "*" and a literal end, or a literal
  // start and "*"; the others go to the general matcher only when the
  // literal runs every match holds are there.
  struct Shape {
    enum class Kind : unsigned char { Literal, Suffix, Prefix, General };
    Kind kind = Kind::General;
    std::string head;   // the leading literal run (Prefix: all of the literal)
    std::string tail;   // the trailing literal run (Suffix: all of the literal)
    std::string inner;  // another literal run
  };
  static Shape shape_of(std::string_view pattern);
  static bool shape_match(const Shape& shape, std::string_view pattern, std::string_view text);
  void order_by_last_byte();

  std::string base_;
  std::string source_;
  std::vector<IgnoreRule> rules_;
  std::vector<Shape> shapes_;  // one per rule
  // For a file of many rules, which every path below it meets: by the last
  // byte of the path, the rules (last first) whose shape does not need
  // another byte there. `by_last_byte_[b]` to `[b + 1]` index `ordered_`;
  // both empty for a short file.
  std::vector<std::uint32_t> by_last_byte_;
  std::vector<std::uint32_t> ordered_;
};

struct IgnoreMatch {
  const IgnoreFile* file = nullptr;
  const IgnoreRule* rule = nullptr;
  bool ignored() const { return rule != nullptr && !rule->negated; }
};

class IgnoreStack {
 public:
  // Files with the lowest precedence first: the global excludes file, then
  // info/exclude. Folder files are pushed parent before child.
  void push_global(IgnoreFile file);
  void push(IgnoreFile file);
  // Drops the folder files whose base is `base`, when a walk leaves it.
  void pop_folder(std::string_view base);

  // The deciding rule for `path` alone, ignoring its parents' state.
  IgnoreMatch match(std::string_view path, bool is_dir) const;
  // As Git decides: a path inside an excluded folder stays excluded whatever
  // later rules say, and the rule reported is the one excluding the folder.
  IgnoreMatch check(std::string_view path, bool is_dir) const;

 private:
  std::vector<IgnoreFile> globals_;  // lowest first
  std::vector<IgnoreFile> folders_;  // parents first
};

// The global excludes file Git reads: core.excludesFile from the user's
// configuration files when set, else "$XDG_CONFIG_HOME/git/ignore" (or
// "~/.config/git/ignore"). None when the home folder is unknown.
std::optional<std::string> global_excludes_path();

}  // namespace qx::types
