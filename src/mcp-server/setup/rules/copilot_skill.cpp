/*
 * Builds the Copilot workflow skill text, stamps it with a SHA-256 of itself, and installs or
 * removes it in a project. The builder hashes the text while zeros fill the digest field, then
 * writes the digest over them; the recogniser puts the zeros back, hashes again and compares.
 * Installing and removing both ask the recogniser first, so a file that fails its tests is left as
 * it is. The rendered text is built once and shared through a static.
 */
#include "mcp-server/setup/rules/copilot_skill.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSkillDigestPrefix =
    "<!-- Quorvelantrix managed Copilot skill v2 sha256: ";
constexpr std::string_view kSkillDigestClose = " -->";
constexpr std::size_t kSkillDigestLength = 64;
// The parentheses matter: they give 64 zeros, where braces would make a string of two characters.
const std::string kSkillDigestPlaceholder(kSkillDigestLength, '0');

// Skills that earlier versions wrote without a valid self-digest. This
// build has no such predecessors, so nothing but the self-digest and the
// current text is recognised.
constexpr std::array<std::string_view, 0> kEarlierSkillDigests = {};

// The marker must stand here once, on a line of its own, with exactly 64 zeros, because the
// builder and the self-digest check rely on that form. The text must not contain a closing
// parenthesis directly followed by a double quote, which would end the raw string.
constexpr std::string_view kSkillTemplate = R"(---
name: quorvelantrix-workflow
description: "Manage persistent AI memory across sessions with Quorvelantrix MCP."
---

<!-- Quorvelantrix managed Copilot skill v2 sha256: 0000000000000000000000000000000000000000000000000000000000000000 -->
# Quorvelantrix Workflow Skill

## Purpose

Quorvelantrix keeps the memory of this project across sessions: decisions, lessons, plans, tasks, documents and the indexed code. This skill is the full workflow; `.github/copilot-instructions.md` only points here.

## Session Lifecycle

### 1. Start the session

Call `init` once with the project folder and a hint of the task, then `context` with the user's message. On every later message, call `context` first.

```
init(folder_path="<project_path>", context_hint="<what the user asked>")
context(user_message="<the user's message>", session_id="<session id>")
```

### 2. Plan multi-step work

Store the plan with its steps, then one linked task per step.

```
session(action="capture_plan", title="<plan title>", steps=["<step 1>", "<step 2>"])
memory(action="create_task", title="<step 1>", plan_id="<plan id>")
```

### 3. Track progress while working

Move each task along as it is done and capture the decisions made on the way.

```
memory(action="update_task", task_id="<task id>", status="in_progress")
session(action="capture", event_type="decision", title="<decision>", content="<why>")
```

### 4. Capture lessons

When something went wrong or nearly did, keep the lesson so that later sessions avoid it.

```
session(action="capture_lesson", title="<lesson>", trigger="<what happened>", impact="<what it cost>", prevention="<how to avoid it>", severity="medium")
```

### 5. Finish the work

Close the plan and record what was implemented.

```
session(action="update_plan", plan_id="<plan id>", status="completed")
session(action="capture", event_type="implementation", title="<what changed>", content="<summary>")
```

## Search-First Workflow

Search before any local discovery. Use `keyword` for exact symbols and `pattern` for glob or regular-expression lookups; read local files only after search has narrowed the set of files.

```
search(mode="auto", query="<what you are looking for>")
search(mode="keyword", query="<ExactSymbol>")
search(mode="pattern", query="src/**/*.ts")
```
)";

// Turns CR LF into LF, so that a copy with Windows line endings still matches a digest taken over
// LF text. A lone CR stays.
std::string skill_lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool skill_digest_is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool skill_line_blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// The file's self-digest holds: one digest line, on a line of its own,
// matching the text taken with zeros in its place.
bool skill_self_digest_holds(std::string_view text) {
  const std::size_t at = text.find(kSkillDigestPrefix);
  if (at == std::string_view::npos) return false;
  const std::size_t digest_at = at + kSkillDigestPrefix.size();
  // This has to come before the slices below, because substr throws when its start lies past the
  // end of the text.
  if (text.size() < digest_at + kSkillDigestLength + kSkillDigestClose.size()) return false;
  const std::string_view digest = text.substr(digest_at, kSkillDigestLength);
  const std::size_t close_at = digest_at + kSkillDigestLength;
  if (text.substr(close_at, kSkillDigestClose.size()) != kSkillDigestClose) return false;
  if (!skill_digest_is_hex(digest)) return false;
  const std::size_t after = close_at + kSkillDigestClose.size();
  // With a second marker it would be unclear which digest counts, so such a text is not
  // recognised.
  if (text.find(kSkillDigestPrefix, after) != std::string_view::npos) return false;
  // For a marker at offset 0 the subtraction would wrap round, so that case is handled apart.
  const std::size_t nl_before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t line_start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
  const std::size_t nl_after = text.find('\n', after);
  const std::size_t line_end = nl_after == std::string_view::npos ? text.size() : nl_after;
  if (!skill_line_blank(text.substr(line_start, at - line_start)) ||
      !skill_line_blank(text.substr(after, line_end - after))) {
    return false;
  }
  // Rebuilds the text the digest was taken from: the same bytes with zeros in the digest field. A
  // character changed elsewhere gives another hash, and the check fails.
  std::string zeroed(text.substr(0, digest_at));
  zeroed += kSkillDigestPlaceholder;
  zeroed += text.substr(close_at);
  // A digest written in capitals passes too, since the field itself is not part of what is hashed.
  return types::ascii_lowercase(digest) == types::sha256_hex(zeroed);
}

// The trimming, the handoffs section and the single final newline all come before the hashing,
// since a later change to the text would break the digest.
std::string build_copilot_skill() {
  std::string text(types::trim_white_space_end(kSkillTemplate));
  text += "\n\n";
  text += types::trim_white_space(canonical_handoffs_section());
  text = std::string(types::trim_white_space(text)) + "\n";
  const std::size_t at = text.find(kSkillDigestPrefix);
  if (at == std::string::npos) {
    std::fputs("Copilot skill template must contain its managed hash marker\n", stderr);
    std::abort();
  }
  const std::size_t digest_at = at + kSkillDigestPrefix.size();
  if (text.compare(digest_at, kSkillDigestLength, kSkillDigestPlaceholder) != 0) {
    std::fputs("Copilot skill template must contain the hash placeholder\n", stderr);
    std::abort();
  }
  // The argument is evaluated before replace runs, so the hash covers the text that still holds
  // zeros. The digest is as long as the placeholder, so nothing after it moves.
  text.replace(digest_at, kSkillDigestLength, types::sha256_hex(text));
  return text;
}

}  // namespace

fs::path copilot_skill_path(const fs::path& project) { return project / kCopilotSkillRelativePath; }

const std::string& render_copilot_skill() {
  static const std::string skill = build_copilot_skill();
  return skill;
}

// Equality with the current text is the plain case. The self-digest also recognises a skill with
// other wording, as long as it carries the same marker prefix and its digest fits its own text.
bool is_managed_copilot_skill(std::string_view text) {
  const std::string normalised = skill_lf_only(text);
  if (normalised == render_copilot_skill()) return true;
  if (skill_self_digest_holds(normalised)) return true;
  const std::string digest = types::sha256_hex(normalised);
  return std::find(kEarlierSkillDigests.begin(), kEarlierSkillDigests.end(), digest) !=
         kEarlierSkillDigests.end();
}

// The read has three outcomes: an error is passed on, a missing file leads to a fresh write, and a
// text that is not ours is refused with an error.
Result<bool, std::string> install_copilot_skill(const fs::path& project) {
  const fs::path path = copilot_skill_path(project);
  auto existing = read_file_if_exists(path);
  if (!existing) return err(std::move(existing.error()));
  if (*existing && !is_managed_copilot_skill(**existing)) {
    return err("Refusing to overwrite user-owned Copilot skill " + path.string());
  }
  return write_rules_file_text(path, render_copilot_skill(), *existing, project);
}

// A missing skill or one that is not ours gives false rather than an error, so removal can be
// repeated.
Result<bool, std::string> remove_copilot_skill(const fs::path& project) {
  const fs::path path = copilot_skill_path(project);
  auto existing = read_file_if_exists(path);
  if (!existing) return err(std::move(existing.error()));
  if (!*existing || !is_managed_copilot_skill(**existing)) return false;
  auto backup = recovery_backup_path(path);
  if (!backup) return err(std::move(backup.error()));
  auto backup_text = read_file_stable(*backup);
  if (!backup_text) return err(std::move(backup_text.error()));
  // The recovery backup is judged before the first removal, so a refusal leaves both files in
  // place.
  if (*backup_text && !is_managed_copilot_skill(**backup_text)) {
    return err("Refusing to remove " + path.string() + " because recovery backup " +
               backup->string() + " is not a recognized Quorvelantrix-owned skill");
  }
  auto removed = remove_managed_file(path, **existing);
  if (!removed) return err(std::move(removed.error()));
  if (*backup_text) {
    if (auto gone = remove_managed_file(*backup, **backup_text); !gone) {
      return err(std::move(gone.error()));
    }
  }
  // The result speaks of the skill file; the backup affects it only through an error.
  return *removed;
}

}  // namespace qx::server::setup
