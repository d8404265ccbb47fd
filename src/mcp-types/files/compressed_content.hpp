// What compressed bytes hold, judged by what they inflate to: a key
// gzipped under any name, or deflated into a zip's member (a .docx, a
// .jar, an .odt), is as much a key as the key file itself.
//
// A file is known as compressed by its first bytes alone: gzip (1f 8b 08;
// every member of a multi-member file, as one text), a zlib stream (its
// CMF/FLG check) and a zip archive (a local file header, "PK\3\4"). A
// zip's local headers are walked in order; each stored or deflated member
// (also one whose sizes follow it in a data descriptor) is judged as a
// file of its own. An encrypted member, or one of any other method, is
// passed over unjudged and does not refuse the archive: nothing can read
// it without its password or its method, and refusing them would refuse
// ordinary archives. So is all after a member whose end cannot be found.
// Inflated bytes that start with a compressed format's mark are inflated
// once more (a gzip in a zip, a jar in a zip), no deeper; a tar inside
// gzip needs nothing of its own, its members' bytes lying plain between
// its headers.
//
// Inflation is bounded per file: at most kMaxInflatedBytes over every
// member and level, and at most kMaxInflationRatio times the file's own
// size. Past either the file cannot be judged, which refuses it. A stream
// that is corrupt or cut short is judged by what inflated before the
// fault; the rest is no refusal (a truncated download is common).
//
// Inflated bytes are judged (secret_content_of) in windows of
// kInflatedWindowBytes, each with the last kInflatedHeldBytes of the one
// before, so memory stays bounded whatever a file inflates to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "mcp-types/files/secret_content.hpp"

namespace qx::types {

inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxInflationRatio = 1000;
inline constexpr std::size_t kInflatedWindowBytes = std::size_t{1} << 20;
inline constexpr std::size_t kInflatedHeldBytes = std::size_t{128} << 10;

enum class CompressedFormat : std::uint8_t { Gzip, Zlib, Zip };

// The format a file's first bytes mark it as; none for any other bytes
// (and for fewer than the mark needs). At most four bytes are looked at.
std::optional<CompressedFormat> compressed_format_of(std::string_view start);

// What compressed bytes were found to be: a secret in what they inflate
// to, or, without one, bytes that cannot be judged within the bounds.
struct CompressedFinding {
  std::optional<SecretContent> secret;
};

// The judgement of a whole file's bytes; none when they are not
// compressed, or inflate to no secret within the bounds.
std::optional<CompressedFinding> compressed_content_of(std::string_view file);

// The same judgement over a file read in parts, for a reader that sends
// what it has judged before it reads on: each part is inflated, and all
// it inflates to judged, before feed returns. A key of up to
// kInflatedHeldBytes across the parts' edges is judged whole when the
// part it ends in is fed.
class CompressedJudge {
 public:
  // `file_size`: the whole file's, which the ratio is taken of.
  CompressedJudge(CompressedFormat format, std::uint64_t file_size);
  CompressedJudge(CompressedJudge&&) noexcept;
  CompressedJudge& operator=(CompressedJudge&&) noexcept;
  ~CompressedJudge();

  // The file's next bytes, in order from its first; the finding once one
  // is made, and again for every part after it.
  std::optional<CompressedFinding> feed(std::string_view part);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx::types
