// The fast key check held against the reference judge over every regular
// file under a folder: each file is judged by both as a file (from its
// first byte) and as a text, and any verdict they differ on is printed with
// the file's path, with the count of files and each judge's time.
//
//   judge_agreement <folder> [largest file in bytes, 1 MiB if not given]
//
// As the tests compare them: where the reference could not judge the bytes
// past a place (it undoes more, so may spend the budget of decoded bytes
// sooner), they are compared before that place alone.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"

namespace {

using qx::types::PrivateKeySpan;
using qx::types::SecretContent;
using qx::types::TextJudgement;
using qx::types::UnjudgedStretch;
using Clock = std::chrono::steady_clock;

bool same(const std::optional<SecretContent>& a, const std::optional<SecretContent>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->what == b->what);
}

std::size_t unjudged(const TextJudgement& judged) {
  return judged.not_judged.empty() ? std::string_view::npos : judged.not_judged.back().begin;
}

std::string said(const std::optional<SecretContent>& found) {
  if (!found) return "nothing";
  return std::string(found->what);
}

std::string said(const TextJudgement& judged) {
  if (judged.empty()) return "no span";
  std::string out;
  for (const PrivateKeySpan& s : judged.spans) {
    out += "[" + std::to_string(s.begin) + ", " + std::to_string(s.end) + ") " +
           std::string(s.what) + "; ";
  }
  for (const UnjudgedStretch& s : judged.not_judged) {
    out += "[" + std::to_string(s.begin) + ", " + std::to_string(s.end) + ") not judged: " +
           std::string(s.why) + "; ";
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [largest file in bytes]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::size_t largest = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (1u << 20);
  std::size_t files = 0;
  std::size_t bytes = 0;
  std::size_t disagreements = 0;
  std::size_t unjudged_by_reference = 0;
  Clock::duration fast_time{};
  Clock::duration reference_time{};
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const std::uintmax_t size = it->file_size(type_ec);
    if (type_ec || size > largest) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++files;
    bytes += text.size();

    const auto t0 = Clock::now();
    const auto fast_file = qx::types::secret_content_of(text, true);
    auto fast_text = qx::types::private_keys_in(text);
    const auto t1 = Clock::now();
    const auto reference_file = qx::types::reference_secret_content_of(text, true);
    auto reference_text = qx::types::reference_private_keys_in(text);
    const auto t2 = Clock::now();
    fast_time += t1 - t0;
    reference_time += t2 - t1;

    const char* path = it->path().c_str();
    const bool file_unjudged =
        reference_file && reference_file->not_judged;
    const std::size_t at = unjudged(reference_text);
    if (file_unjudged || at != std::string_view::npos) ++unjudged_by_reference;
    if (!file_unjudged && !same(fast_file, reference_file)) {
      ++disagreements;
      std::printf("as a file: %s: fast %s, reference %s\n", path, said(fast_file).c_str(),
                  said(reference_file).c_str());
    }
    if (unjudged(fast_text) < at) {
      ++disagreements;
      std::printf("as a text: %s: the fast judge gives up sooner: fast %s, reference %s\n", path,
                  said(fast_text).c_str(), said(reference_text).c_str());
      continue;
    }
    if (at != std::string_view::npos) {
      fast_text = judged_before(fast_text, at);
      reference_text = judged_before(reference_text, at);
    }
    if (fast_text != reference_text) {
      ++disagreements;
      std::printf("as a text: %s: fast %s, reference %s\n", path, said(fast_text).c_str(),
                  said(reference_text).c_str());
    }
  }
  if (ec) std::fprintf(stderr, "stopped walking %s: %s\n", root.c_str(), ec.message().c_str());
  std::printf(
      "%zu files, %.1f MB; %zu disagreements; %zu the reference could not judge whole\n"
      "fast judge %.3f s (%.1f MB/s), reference judge %.3f s (%.1f MB/s), %.1fx\n",
      files, static_cast<double>(bytes) / 1e6, disagreements, unjudged_by_reference,
      seconds(fast_time), static_cast<double>(bytes) / 1e6 / seconds(fast_time),
      seconds(reference_time), static_cast<double>(bytes) / 1e6 / seconds(reference_time),
      seconds(reference_time) / seconds(fast_time));
  return disagreements == 0 ? 0 : 1;
}
