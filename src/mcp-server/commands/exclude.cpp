/*
 * Lists, edits and resets a project's .contextignore file and prints a fixed description of the
 * server-side protections. run_exclude picks the output stream and the folder, builds the file
 * path and hands them to one helper per action. The helpers treat the file as a list of lines:
 * reading splits it, and writing joins the list and replaces the whole file. Comments and blank
 * lines travel through as ordinary lines, so adding or removing a pattern keeps them. Patterns are
 * compared as exact text here and are not matched against any files.
 */
#include "mcp-server/commands/exclude.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <limits>
#include <string_view>
#include <system_error>

#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/walk/scan_walker.hpp"

namespace qx::server {

namespace {

namespace fs = std::filesystem;

// The size is spelled out and must follow the list: one entry too many does not compile, while one
// too few leaves an empty entry that reset would write as a blank line and still count as a
// pattern.
constexpr std::array<std::string_view, 32> kDefaultExclusionPatterns{
    "node_modules/",   "dist/",        "build/",         "out/",      ".next/",
    ".nuxt/",          ".svelte-kit/", ".parcel-cache/", ".turbo/",   "__pycache__/",
    ".pytest_cache/",  ".mypy_cache/", "*.log",          ".DS_Store", "coverage/",
    ".cache/",         "target/",      "bin/",           "obj/",      ".venv/",
    "venv/",           "vendor/",      ".gradle/",       ".idea/",    ".vscode/",
    ".quorvelantrix/", ".cursor/",     ".windsurf/",     ".roo/",     ".kilocode/",
    "*.min.js",        "*.min.css"};

// Each line starts with '#', so is_active_pattern leaves the header out of the count that list
// prints.
constexpr std::array<std::string_view, 3> kDefaultExclusionHeader{
    "# .contextignore \u2014 Quorvelantrix indexing exclusion patterns",
    "# Syntax follows .gitignore conventions.",
    "# Server-side protections (.env, keys, credentials) are always active."};

constexpr std::string_view kCyan = "36";
constexpr std::string_view kBlue = "34";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kRed = "31";
constexpr std::string_view kDim = "2";
constexpr std::string_view kBold = "1";

// Wraps text in terminal colour codes, or passes it through unchanged when styling is off, so the
// helpers can build their output one way for both cases.
struct ExcludePainter {
  bool on;
  // The codes go between the escape opener and "m", and the reset follows the text: "36" and "add"
  // give ESC[36madd followed by ESC[0m. Since the reset clears every attribute, painted pieces are
  // placed side by side and not nested.
  std::string operator()(std::string_view codes, std::string_view text) const {
    if (!on) return std::string(text);
    return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
  }
  // The mark that opens a line and the blank after it, or nothing where the
  // locale shows no such mark.
  std::string lead(std::string_view codes, Glyph mark) const {
    // The blank belongs to the mark, so a line without a mark starts directly with its text and
    // not with a stray space. With styling off the mark is still shown, just uncoloured.
    const std::string_view shown = glyph(mark);
    return shown.empty() ? std::string() : (*this)(codes, shown) + " ";
  }
};

constexpr client::BoundedReadMessages kExclusionReadMessages{"not a regular file: ", "",
                                                             "not a regular file: "};

// Splits at line feeds and drops one carriage return before each, so files with Windows line ends
// compare equal to typed patterns. A final line feed ends the last line and opens no new one:
// "a\r\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> split_exclusion_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    // The last line has no line feed, so the rest of the text is taken as it stands.
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The test against start keeps the step back inside the current line when that line is empty.
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// No lines for a missing file; the failure for one that is there but could
// not be read.
client::IoResult<std::vector<std::string>> read_exclusion_file(const fs::path& file) {
  // Links followed (the project may share the file); no size bound, since
  // a partial read would drop the user's patterns on the next write.
  auto bytes = client::read_bounded_state_file(file, kExclusionReadMessages, client::Links::Follow,
                                               std::numeric_limits<std::size_t>::max() - 1);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return std::vector<std::string>();
  return split_exclusion_lines(**bytes);
}

// Looks at the first character only, so a '#' further along does not make a line a comment, and a
// negated pattern such as "!keep" counts as active.
bool is_active_pattern(std::string_view line) { return !line.empty() && line.front() != '#'; }

// Prefers the system's wording when an error number is present; zero means the failure carries
// only its own message.
std::string os_error_text(const client::IoError& error) {
  if (error.os_error != 0) return std::strerror(error.os_error);
  return error.message;
}

// Prints the lines in file order, with patterns highlighted and comments and blank lines dimmed
// and left out of the count. A freshly reset file shows 36 lines, made of 3 header lines, 1 blank
// and 32 patterns, and reports 32 active.
void list_patterns(std::ostream& out, const ExcludePainter& paint, const fs::path& file) {
  out << "\n"
      << paint.lead(kCyan, Glyph::Section) << "Exclusion Patterns "
      << paint(kDim, "(" + file.string() + ")") << "\n\n";
  const auto lines = read_exclusion_lines(file);
  if (lines.empty()) {
    out << "  " << styled_info_prefix(paint.on)
        << "No .contextignore file found. Using server defaults only.\n"
        << "\n"
        << "  Run " << paint(kCyan, "quorvelantrix-mcp exclude reset")
        << " to create one with sensible defaults.\n";
  } else {
    std::size_t active = 0;
    for (const auto& line : lines) {
      const bool is_active = is_active_pattern(line);
      if (is_active) ++active;
      out << "  " << paint(is_active ? kYellow : kDim, line) << "\n";
    }
    out << "\n"
        << "  " << paint.lead(kDim, Glyph::Arrow) << active << " active pattern(s)\n";
  }
  out << "\n"
      << "  " << paint.lead(kGreen, Glyph::Shield)
      << "Server-side protections (.env, keys, credentials) are always active.\n"
      << "  Run " << paint(kCyan, "quorvelantrix-mcp exclude info") << " for details.\n";
}

// Appends the patterns that are not in the file yet, after the existing lines and in the order
// given. A missing file reads as an empty list, so the first add creates it with just those
// patterns and without the default header.
Result<void, std::string> add_patterns(std::ostream& out, const ExcludePainter& paint,
                                       const fs::path& file,
                                       const std::vector<std::string>& patterns) {
  if (patterns.empty()) {
    return err(std::string(
        "No patterns specified. Usage: quorvelantrix-mcp exclude add <pattern> [pattern...]"));
  }
  // Replacing a file we could not read would drop whatever it holds.
  auto read = read_exclusion_file(file);
  if (!read) return err(std::move(read).error().message);
  std::vector<std::string> lines = std::move(read).value();
  std::vector<std::string> added;
  for (const auto& pattern : patterns) {
    // The search covers lines appended earlier in this loop as well, so a pattern given twice in
    // one command is added once.
    if (std::find(lines.begin(), lines.end(), pattern) != lines.end()) continue;
    lines.push_back(pattern);
    added.push_back(pattern);
  }
  // Returning here leaves the file untouched when there is nothing new, and the command still
  // succeeds.
  if (added.empty()) {
    out << "  " << styled_info_prefix(paint.on) << "All patterns already exist in .contextignore\n";
    return {};
  }
  if (auto written = write_exclusion_lines(file, lines); !written) {
    return err(os_error_text(written.error()));
  }
  out << "\n"
      << paint.lead(kGreen, Glyph::Check) << "Added " << added.size()
      << " pattern(s) to .contextignore:\n";
  for (const auto& pattern : added) {
    out << "  " << paint(kGreen, "+") << " " << paint(kYellow, pattern) << "\n";
  }
  return {};
}

// Drops each line that equals one of the given patterns and rewrites the rest in the old order.
// The match is on the whole line, so "dist" does not remove "dist/", while a comment line can be
// removed by giving its full text.
Result<void, std::string> remove_patterns(std::ostream& out, const ExcludePainter& paint,
                                          const fs::path& file,
                                          const std::vector<std::string>& patterns) {
  if (patterns.empty()) {
    return err(std::string(
        "No patterns specified. Usage: quorvelantrix-mcp exclude remove <pattern> [pattern...]"));
  }
  const auto lines = read_exclusion_lines(file);
  // An empty list ends the command before any write, so removing from a missing file does not
  // create one.
  if (lines.empty()) {
    out << "  " << styled_info_prefix(paint.on) << "No .contextignore file found.\n";
    return {};
  }
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  for (const auto& line : lines) {
    // Each line goes to exactly one of the two lists. Every copy of a requested pattern is taken
    // out, so the reported number can be higher than the number of patterns given.
    const bool requested = std::find(patterns.begin(), patterns.end(), line) != patterns.end();
    (requested ? removed : kept).push_back(line);
  }
  if (removed.empty()) {
    out << "  " << styled_info_prefix(paint.on)
        << "None of the specified patterns were found in .contextignore\n";
    return {};
  }
  // When the last line was removed, kept is empty and the file is written as a single newline; it
  // is not deleted.
  if (auto written = write_exclusion_lines(file, kept); !written) {
    return err(os_error_text(written.error()));
  }
  out << "\n"
      << paint.lead(kGreen, Glyph::Check) << "Removed " << removed.size()
      << " pattern(s) from .contextignore:\n";
  for (const auto& line : removed) {
    out << "  " << paint(kRed, "-") << " " << paint(kYellow, line) << "\n";
  }
  return {};
}

// Writes the header, a blank line and the default patterns without reading the file first, so
// whatever it held, including the user's own patterns, is replaced.
Result<void, std::string> reset_patterns(std::ostream& out, const ExcludePainter& paint,
                                         const fs::path& file) {
  std::vector<std::string> lines(kDefaultExclusionHeader.begin(), kDefaultExclusionHeader.end());
  lines.emplace_back();
  lines.insert(lines.end(), kDefaultExclusionPatterns.begin(), kDefaultExclusionPatterns.end());
  if (auto written = write_exclusion_lines(file, lines); !written) {
    return err(os_error_text(written.error()));
  }
  out << "\n"
      << paint.lead(kGreen, Glyph::Check) << "Reset .contextignore to default patterns ("
      << kDefaultExclusionPatterns.size() << " patterns)\n"
      << "  File: " << paint(kDim, file.string()) << "\n";
  return {};
}

// Prints fixed text and reads neither the file nor any settings, so the lists below have to be
// edited by hand whenever the protections they describe change.
void print_protections(std::ostream& out, const ExcludePainter& paint) {
  out << "\n"
      << paint.lead(kCyan, Glyph::Section) << "Quorvelantrix Server-Side Security Protections\n"
      << "\n"
      << "  " << paint(kDim, "These protections are always active and cannot be disabled.")
      << "\n\n";

  out << "  " << paint.lead(kRed, Glyph::Block) << paint(kBold, "Always Blocked Files") << "\n"
      << "  Files that are never indexed regardless of settings:\n";
  for (std::string_view text :
       {".env and all .env.* (except .env.example/.sample/.template/.dist/.defaults)",
        ".pem, .key, .p12, .pfx, .jks", "id_rsa, id_ed25519, id_ecdsa, known_hosts",
        "credentials.json, serviceAccountKey.json, .git-credentials",
        ".npmrc, .pypirc, .netrc, .pgpass",
        "credential dirs (skipped entirely): .ssh, .aws, .gnupg, .kube, .docker"}) {
    out << "    " << paint(kYellow, text) << "\n";
  }
  out << "\n";

  out << "  " << paint.lead(kYellow, Glyph::Block) << paint(kBold, "Content Scanning") << "\n"
      << "  All file content is scanned before storage. Detected secrets are redacted:\n";
  for (std::string_view text :
       {"API keys and tokens (sk-, ghp_, AKIA, xoxb-, etc.)", "Private keys (PEM blocks)",
        "Connection strings with embedded credentials",
        "High-entropy strings that look like secrets"}) {
    out << "    " << paint.lead(kDim, Glyph::Arrow) << paint(kDim, text) << "\n";
  }
  out << "\n";

  out << "  " << paint.lead(kBlue, Glyph::Block) << paint(kBold, "Your Custom Exclusions") << "\n"
      << "  In addition to server protections, manage project-specific patterns with:\n"
      << "    " << paint(kCyan, "quorvelantrix-mcp exclude list|add|remove|reset") << "\n";
}

}  // namespace

// For callers that only need the lines: a failed read gives the same empty list as a missing file.
// Code that writes back additions has to call read_exclusion_file instead, as add_patterns does,
// because it must tell the two apart.
std::vector<std::string> read_exclusion_lines(const fs::path& file) {
  auto lines = read_exclusion_file(file);
  if (!lines) return {};
  return std::move(lines).value();
}

// Joins the lines with line feeds and replaces the file in full, so the caller must pass every
// line that should survive. Carriage returns dropped on reading are not restored, which means an
// edited file ends up with plain line feeds.
client::IoResult<void> write_exclusion_lines(const fs::path& file,
                                             const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  // Makes the text end in a newline without doubling one: "a" and "b" give "a\nb\n", while "a" and
  // "" already end in a newline after joining and stay "a\n". An empty list becomes a single
  // newline.
  if (!text.ends_with('\n')) text.push_back('\n');
  // Nothing else locks this file, so nothing else clears what a writer
  // killed mid-replace left in the user's project.
  client::remove_stale_temporaries(file);
  // A project file, not one of ours: it keeps the mode the user gave it.
  return client::replace_state_file(file, text, client::FileMode::KeepExisting);
}

// Runs one action on the file in the chosen folder. A given path is used as it stands, relative or
// not, and the current directory is looked up only when there is none.
Result<void, std::string> run_exclude(const ExcludeArgs& args, const ExcludeIo& io) {
  std::ostream& out = io.err != nullptr ? *io.err : std::cerr;
  const ExcludePainter paint{io.styled};
  fs::path folder;
  if (args.path) {
    folder = *args.path;
  } else {
    std::error_code ec;
    folder = fs::current_path(ec);
    if (ec) return err(ec.message());
  }
  const fs::path file = folder / types::kContextIgnoreName;

  // Starts out as success, which is what List and Info return since they have no result of their
  // own.
  Result<void, std::string> done;
  switch (args.action) {
    case ExcludeAction::List:
      list_patterns(out, paint, file);
      break;
    case ExcludeAction::Add:
      done = add_patterns(out, paint, file, args.patterns);
      break;
    case ExcludeAction::Remove:
      done = remove_patterns(out, paint, file, args.patterns);
      break;
    case ExcludeAction::Reset:
      done = reset_patterns(out, paint, file);
      break;
    case ExcludeAction::Info:
      print_protections(out, paint);
      break;
  }
  // The helpers do not flush, so this one call pushes out their text, after a failed action as
  // well, before the caller prints anything about the result.
  out.flush();
  return done;
}

// The styling decision asks about the same descriptor that std::cerr writes to, so redirecting
// standard output has no effect on it.
Result<void, std::string> run_exclude(const ExcludeArgs& args) {
  return run_exclude(args, ExcludeIo{&std::cerr, types::styled_output(STDERR_FILENO)});
}

}  // namespace qx::server
