/*
 * Classifies shell command text by plain word and substring tests. One path cuts the text into
 * simple commands, finds the git subcommand in each and gathers the findings in a single set of
 * flags; the other looks for fixed fragments in the lower-cased text.
 */
#include "mcp-server/hook_handlers/shell_commands.hpp"

#include <array>
#include <string>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {
namespace {

// Options between "git" and its subcommand that take the next word.
constexpr std::array<std::string_view, 7> kGitOptionsWithValue{
    "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env"};

// Entries must be lower case, because they are compared with lower-cased text.
constexpr std::array<std::string_view, 6> kDangerousFragments{
    "rm -rf", "git reset --hard", "mkfs", "dd if=", "shutdown", "reboot"};

// Returns views into `text`, possibly empty ones. "a && b|c" gives "a ", " b" and "c"; a single
// '&' does not separate.
std::vector<std::string_view> split_simple_commands(std::string_view text) {
  std::vector<std::string_view> commands;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width = 0;
    const char c = text[i];
    if (c == '\n' || c == ';') {
      width = 1;
    } else if ((c == '&' || c == '|') && i + 1 < text.size() && text[i + 1] == c) {
      width = 2;
    } else if (c == '|') {
      width = 1;
    }
    if (width == 0) {
      ++i;
      continue;
    }
    commands.push_back(text.substr(start, i - start));
    i += width;
    start = i;
  }
  commands.push_back(text.substr(start));
  return commands;
}

// Accepts a path such as "/usr/bin/git" but not "legit".
bool is_git_word(std::string_view word) {
  return word == "git" || (word.size() > 3 && word.ends_with("/git"));
}

bool has_argument(const std::vector<std::string_view>& words, std::size_t from,
                  std::string_view a, std::string_view b) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == a || words[i] == b) return true;
  }
  return false;
}

void examine_simple_command(std::string_view simple, GitCommandFlags& flags) {
  const std::vector<std::string_view> words = types::split_white_space(simple);
  std::size_t git = words.size();
  // The last word is not tried, since a git word there has no subcommand. Git need not come first:
  // "sudo git push" counts.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (is_git_word(words[i])) {
      git = i;
      break;
    }
  }
  if (git == words.size()) return;
  std::size_t i = git + 1;
  while (i < words.size() && words[i].starts_with('-')) {
    bool takes_value = false;
    for (std::string_view option : kGitOptionsWithValue) takes_value |= words[i] == option;
    // For "git -C /repo push" this steps over two words and lands on "push"; "--git-dir=/x" is one
    // word and takes one step.
    i += takes_value ? 2 : 1;
  }
  if (i >= words.size()) return;
  const std::string_view sub = words[i];
  if (sub == "push") {
    flags.git_activity = true;
  } else if (sub == "commit" || sub == "merge" || sub == "rebase") {
    flags.git_activity = true;
    flags.commit_activity = true;
  } else if (sub == "switch") {
    // `|=` keeps a flag that an earlier command of the same text has set.
    flags.git_activity |= has_argument(words, i + 1, "-c", "-C");
  } else if (sub == "checkout") {
    flags.git_activity |= has_argument(words, i + 1, "-b", "-B");
  }
}

}  // namespace

GitCommandFlags split_shell_command(std::string_view command) {
  GitCommandFlags flags;
  for (std::string_view simple : split_simple_commands(command)) {
    examine_simple_command(simple, flags);
  }
  return flags;
}

bool is_dangerous_command(std::string_view command) {
  if (command.empty()) return false;
  const std::string lowered = types::unicode_lowercase(command);
  for (std::string_view fragment : kDangerousFragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qx::server::hooks
