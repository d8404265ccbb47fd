#include "mcp-types/key_check/judge.hpp"

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types {
namespace {

Verdict of_secret(const SecretContent& found, bool compressed) {
  Verdict verdict;
  switch (found.kind) {
    case SecretContentKind::PrivateKey:
      verdict.kind = Verdict::Kind::Key;
      break;
    case SecretContentKind::KeyStore:
      verdict.kind = Verdict::Kind::KeyStore;
      break;
  }
  if (found.not_judged) verdict.kind = Verdict::Kind::NotJudged;
  verdict.what = std::string(found.what);
  verdict.at = compressed ? 0 : found.at;
  verdict.compressed = compressed;
  return verdict;
}

// A memory or disk image by the marks of the file's first bytes; they lie
// in its first page or so, which the first window of a stream holds.
Verdict image_of(std::string_view start) {
  Verdict verdict;
  if (const auto format = image_format_of(start.substr(0, kImageMarkBytes))) {
    verdict.kind = Verdict::Kind::Image;
    verdict.what = std::string(format->what);
    verdict.image = format->kind;
  }
  return verdict;
}

}  // namespace

Verdict judge_compressed(const CompressedFinding& found) {
  if (found.secret) return of_secret(*found.secret, true);
  Verdict verdict;
  verdict.kind = Verdict::Kind::NotJudged;
  verdict.what = found.not_judged;
  verdict.compressed = true;
  return verdict;
}

Verdict judge_file_window(std::string_view bytes, bool first, bool cut_end) {
  // An image is known by its marks before its bytes are scanned: they
  // would be judged for nothing else.
  if (first) {
    if (Verdict image = image_of(bytes)) return image;
  }
  if (const auto found = secret_content_of(bytes, first, !first, cut_end)) {
    return of_secret(*found, false);
  }
  return {};
}

Verdict judge_file_bytes(std::string_view bytes) {
  if (Verdict verdict = judge_file_window(bytes, true)) return verdict;
  // Only a file's start tells that it is compressed.
  if (const auto found = compressed_content_of(bytes)) return judge_compressed(*found);
  return {};
}

}  // namespace qx::types
