/*
 * Turns a version-control record into text in one of two layouts, picked by a flag. Both layouts
 * read the JSON entries through the same small readers, which meet absent members and wrong types
 * with a fixed word, an empty text or nothing. A printed count is the size of the full list, while
 * the rows under it are capped. The readers hand out pointers and views into the record's own
 * strings, so the record must stay alive and unchanged until the output is built.
 */
#include "mcp-tools/domains/context/context_vcs_section.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/records/context_nested.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// 66 heavy horizontal box-drawing lines and a line feed.
const std::string& vcs_rule_line() {
  // Built on the first call and kept for the life of the process. Each box character takes three
  // UTF-8 bytes, so the line is 66 * 3 + 1 = 199 bytes long.
  static const std::string line = [] {
    std::string out;
    for (int i = 0; i < 66; ++i) out += "\xE2\x94\x81";
    out += '\n';
    return out;
  }();
  return line;
}

// Starts with a line feed because the compact text before it ends mid-line. The readable closing
// needs none in front, as it follows a rule line that already ends in one.
constexpr std::string_view kCompactVcsClosing =
    "\nUse vcs(action=\"...\") for full details. Actions: list_pulls, list_issues, get_activity, "
    "list_notifications.";
constexpr std::string_view kReadableVcsClosing =
    "Use vcs(action=\"...\") for full details. Actions: list_pulls, get_pull, list_issues, "
    "get_issue, get_activity, list_notifications, review_pull, comment_pull, merge_pull, "
    "create_issue.\n";

constexpr std::size_t kCompactNamesShown = 5;
constexpr std::size_t kCompactEntriesShown = 3;
constexpr std::size_t kReadableEntriesShown = 5;
constexpr std::size_t kCompactTitleBytes = 80;
constexpr std::size_t kReadableTitleBytes = 100;
constexpr std::size_t kReadableActivityBytes = 120;

// The first member of the chain that the entry has decides, whatever its
// type; only a string counts. Entries that are no object have no members.
const std::string* vcs_text(const json& entry, std::initializer_list<std::string_view> chain) {
  for (std::string_view name : chain) {
    if (const json* member = types::json_member(entry, name)) {
      return member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
    }
  }
  return nullptr;
}

// The fallback stands in for a missing or non-string member only. An empty string is returned as
// it is, so an empty title prints as nothing and not as "?".
std::string_view vcs_text_or(const json& entry, std::initializer_list<std::string_view> chain,
                             std::string_view fallback) {
  const std::string* text = vcs_text(entry, chain);
  return text ? std::string_view(*text) : fallback;
}

// "#42" for an integer that fits a signed 64-bit value; empty otherwise.
std::string vcs_number_text(const json& entry) {
  const json* number = types::json_member(entry, "number");
  if (number == nullptr || !number->is_number_integer()) return {};
  if (number->is_number_unsigned()) {
    const auto value = number->get<std::uint64_t>();
    // 9223372036854775807 still prints; one more is above the signed range and gives an empty
    // text.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return "#" + std::to_string(value);
  }
  return "#" + std::to_string(number->get<std::int64_t>());
}

const std::string* vcs_repo_name(const json& repo) {
  return vcs_text(repo, {"full_name", "repo_ref"});
}

// Accepts a plain name or an object with a login. A user member that is present, even as null,
// hides author, since author is read only when user is absent.
std::optional<std::string_view> pull_author(const json& pull) {
  const json* who = types::json_member(pull, "user");
  if (who == nullptr) who = types::json_member(pull, "author");
  if (who == nullptr) return std::nullopt;
  const std::string* name = nullptr;
  if (who->is_string()) {
    name = who->get_ptr<const std::string*>();
  } else if (who->is_object()) {
    name = types::json_string_member(*who, "login");
  }
  if (name == nullptr || name->empty()) return std::nullopt;
  return *name;
}

// Labels may be plain strings or objects with a name, mixed in one array; entries of another shape
// are skipped without a placeholder. From ["bug", 7, {"name": "ui"}] come bug and ui.
std::vector<std::string_view> issue_labels(const json& issue) {
  std::vector<std::string_view> names;
  const json* labels = types::json_member(issue, "labels");
  if (labels == nullptr || !labels->is_array()) return names;
  for (const json& label : *labels) {
    if (label.is_string()) {
      names.push_back(label.get_ref<const std::string&>());
    } else if (const std::string* name = types::json_string_member(label, "name")) {
      names.push_back(*name);
    }
  }
  return names;
}

// A title on the notification itself settles the result: if it is not a string, the fixed word is
// returned and the subject is not looked at. The subject's title is used only when the
// notification has no title member.
std::string_view notification_title(const json& notification) {
  if (const json* title = types::json_member(notification, "title")) {
    return title->is_string() ? std::string_view(title->get_ref<const std::string&>())
                              : "Notification";
  }
  if (const json* subject = types::json_member(notification, "subject")) {
    if (const std::string* title = types::json_string_member(*subject, "title")) return *title;
  }
  return "Notification";
}

void join_into(std::string& out, const std::vector<std::string_view>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ", ";
    out += parts[i];
  }
}

std::string compact_vcs_section(const client::VcsContext& vcs) {
  std::string out = "\n[VCS_CONTEXT]";
  if (!vcs.repos.empty()) {
    out += " " + std::to_string(vcs.repos.size()) + " linked repo(s)";
    std::vector<std::string_view> names;
    for (const auto& repo : vcs.repos) {
      // Tests the names gathered, not the repositories visited, so one without a name does not use
      // up a slot. Of seven with the first nameless, the text says 7 and names the second to the
      // sixth.
      if (names.size() == kCompactNamesShown) break;
      if (const std::string* name = vcs_repo_name(repo.get())) names.push_back(*name);
    }
    if (!names.empty()) {
      out += ": ";
      join_into(out, names);
    }
  }
  // Appends one counted list to out. No line feed follows the last row, so the next count
  // continues on it: "  PR#42 Fix login | 2 open issue(s)".
  const auto numbered = [&](const std::vector<types::JsonValue>& list, std::string_view label,
                            std::string_view prefix) {
    if (list.empty()) return;
    out += " | " + std::to_string(list.size());
    out += label;
    for (std::size_t i = 0; i < list.size() && i < kCompactEntriesShown; ++i) {
      const json& entry = list[i].get();
      out += "\n  ";
      out += prefix;
      out += vcs_number_text(entry);
      out += ' ';
      out += types::prefix_before_byte(vcs_text_or(entry, {"title"}, "?"), kCompactTitleBytes);
    }
  };
  numbered(vcs.open_pulls, " open PR(s)", "PR");
  numbered(vcs.open_issues, " open issue(s)", "ISS");
  if (!vcs.notifications.empty()) {
    out += " | " + std::to_string(vcs.notifications.size()) + " unread notification(s)";
  }
  if (!vcs.recent_activity.empty()) {
    out += " | " + std::to_string(vcs.recent_activity.size()) + " recent event(s)";
  }
  out += kCompactVcsClosing;
  return out;
}

std::string readable_vcs_section(const client::VcsContext& vcs) {
  std::string out = "\n\n\xF0\x9F\x94\x97 [VCS_CONTEXT] Linked Repository Context\n";
  out += vcs_rule_line();
  // The head must end with an open bracket, as this adds the count and closes it: twelve pulls
  // give "Open Pull Requests (12):" over five rows.
  const auto heading = [&](std::string_view head, std::size_t count) {
    out += head;
    out += std::to_string(count) + "):\n";
  };
  if (!vcs.repos.empty()) {
    out += "\xF0\x9F\x93\xA6 Linked Repositories:\n";
    for (std::size_t i = 0; i < vcs.repos.size() && i < kReadableEntriesShown; ++i) {
      const json& repo = vcs.repos[i].get();
      // A nameless repository keeps its row here as "unknown", while the compact layout leaves it
      // out of its names.
      const std::string* name = vcs_repo_name(repo);
      out += "  ";
      out += name ? std::string_view(*name) : "unknown";
      out += " (";
      out += vcs_text_or(repo, {"provider"}, "unknown");
      out += ")\n";
    }
  }
  if (!vcs.open_pulls.empty()) {
    heading("\n\xF0\x9F\x94\x80 Open Pull Requests (", vcs.open_pulls.size());
    for (std::size_t i = 0; i < vcs.open_pulls.size() && i < kReadableEntriesShown; ++i) {
      const json& pull = vcs.open_pulls[i].get();
      out += "  " + vcs_number_text(pull) + " ";
      out += types::prefix_before_byte(vcs_text_or(pull, {"title"}, "?"), kReadableTitleBytes);
      if (const auto author = pull_author(pull)) {
        out += " by ";
        out += *author;
      }
      out += '\n';
    }
  }
  if (!vcs.open_issues.empty()) {
    heading("\n\xF0\x9F\x90\x9B Open Issues (", vcs.open_issues.size());
    for (std::size_t i = 0; i < vcs.open_issues.size() && i < kReadableEntriesShown; ++i) {
      const json& issue = vcs.open_issues[i].get();
      out += "  " + vcs_number_text(issue) + " ";
      out += types::prefix_before_byte(vcs_text_or(issue, {"title"}, "?"), kReadableTitleBytes);
      if (const auto labels = issue_labels(issue); !labels.empty()) {
        out += " [";
        join_into(out, labels);
        out += ']';
      }
      out += '\n';
    }
  }
  if (!vcs.notifications.empty()) {
    heading("\n\xF0\x9F\x94\x94 Unread Notifications (", vcs.notifications.size());
    for (std::size_t i = 0; i < vcs.notifications.size() && i < kReadableEntriesShown; ++i) {
      const json& notification = vcs.notifications[i].get();
      out += "  ";
      out += types::prefix_before_byte(notification_title(notification), kReadableTitleBytes);
      if (const std::string* reason = vcs_text(notification, {"reason"});
          reason && !reason->empty()) {
        out += " (" + *reason + ")";
      }
      out += '\n';
    }
  }
  if (!vcs.recent_activity.empty()) {
    heading("\n\xF0\x9F\x93\x8A Recent Activity (", vcs.recent_activity.size());
    for (std::size_t i = 0; i < vcs.recent_activity.size() && i < kReadableEntriesShown; ++i) {
      const json& event = vcs.recent_activity[i].get();
      out += "  [";
      out += vcs_text_or(event, {"type", "event_type"}, "event");
      out += "] ";
      // The first of the three members that exists is used. If it is not a string, the text is
      // empty and the row shows just the type.
      out += types::prefix_before_byte(vcs_text_or(event, {"message", "title", "description"}, ""),
                                       kReadableActivityBytes);
      out += '\n';
    }
  }
  out += vcs_rule_line();
  out += kReadableVcsClosing;
  return out;
}

}  // namespace

// A record whose lists are all empty still gives a section: the tag and closing in the compact
// form, the title, two rules and closing in the readable one.
std::string render_vcs_context_section(const client::VcsContext& vcs, bool compact) {
  return compact ? compact_vcs_section(vcs) : readable_vcs_section(vcs);
}

}  // namespace qx::tools
