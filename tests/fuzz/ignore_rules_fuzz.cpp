// Arbitrary bytes as ignore files and the paths matched against them. The
// input's NUL-separated parts are the root's ignore file, that of folder
// "src", the global excludes file and a list of paths, one a line; each
// rule's own pattern is tried as a path too. Besides not crashing, a few
// properties of Git's wildcards hold for any text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-types/walk/ignore_matcher.hpp"

namespace {

using qx::types::IgnoreFile;
using qx::types::IgnoreStack;
using qx::types::wildcard_match;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : fuzz::split_parts(text, '\n')) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Every character escaped: the pattern that matches exactly `text`.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void wildcard_properties(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return;
  fuzz::require(wildcard_match(literal_pattern(text), text));
  fuzz::require(wildcard_match("**", text));
  fuzz::require(wildcard_match("*", text) == (text.find('/') == std::string_view::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string_view> parts = fuzz::split_parts(text);
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

  IgnoreFile root = IgnoreFile::parse(part(0), "", ".gitignore");
  IgnoreFile nested = IgnoreFile::parse(part(1), "src", "src/.gitignore");
  IgnoreFile global = IgnoreFile::parse(part(2), "", "global excludes");

  std::vector<std::string> paths = lines_of(part(3));
  for (const IgnoreFile* file : {&root, &nested, &global}) {
    for (const auto& rule : file->rules()) {
      fuzz::require(!rule.pattern.empty() && rule.line >= 1);
      paths.push_back(rule.pattern);
      paths.push_back("src/" + rule.pattern);
    }
  }
  for (const char* fixed : {"src", "src/main.cpp", "build/out/a.o", ".env", "docs/a b.md"}) {
    paths.emplace_back(fixed);
  }

  IgnoreStack stack;
  stack.push_global(global);
  stack.push(root);
  stack.push(nested);
  for (const std::string& path : paths) {
    for (bool is_dir : {false, true}) {
      const auto alone = root.last_match(path, is_dir);
      if (alone != nullptr && alone->dir_only) fuzz::require(is_dir);
      (void)nested.last_match(path, is_dir);
      (void)stack.match(path, is_dir);
      (void)stack.check(path, is_dir);
    }
  }
  stack.pop_folder("src");
  for (const std::string& path : paths) (void)stack.check(path, false);

  // The raw first two lines, NULs and all, as pattern and text.
  const std::vector<std::string_view> raw = fuzz::split_parts(text, '\n');
  if (raw.size() >= 2) (void)wildcard_match(raw[0], raw[1]);
  for (const std::string& path : paths) wildcard_properties(path);
  return 0;
}
