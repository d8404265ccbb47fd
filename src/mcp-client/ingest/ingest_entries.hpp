// Upload entries of an ingest: their size on the wire, counted without
// writing them out, and the fate of one too large for an upload: a
// compacted copy keeping the file's head, its symbol definitions and its
// tail under a fixed header, or deferral by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// An entry whose compact JSON is at most this many bytes travels as it is;
// a compacted one must fit as well.
inline constexpr std::size_t kIngestEntryLimit = 917'504;

// A scanned file's upload entry as a scan holds it until its batch is
// written. Its JSON members are made from these as it joins the batch:
// "path", then "language" (text; null when the name gives none) or
// "content_type" and "encoding" (media, sent as base64),
// "source_modified_at" when the time has a written form, and "content".
// A large checkout then holds a path, a time and a view per file instead
// of an object of strings.
struct UploadEntry {
  std::string path;
  // Empty while the content lies in a spill file.
  std::string content;
  // Media only: a name from the static table of media types.
  std::string_view content_type;
  bool has_modified_time = false;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  bool media() const { return !content_type.empty(); }
  // Every member but "content".
  nlohmann::json members() const;
  // The entry as sent, with `content` as its "content".
  types::JsonValue with_content(std::string content) const;
  // Bytes of the entry's compact JSON once a "content" of `content_len`
  // serialized bytes is added, counted without writing it.
  std::size_t serialized_len(std::size_t content_len) const;
};

// Bytes of the value's compact JSON text.
std::size_t ingest_entry_serialized_len(const nlohmann::json& entry);
// Bytes of `text` as a JSON string, quotes included.
std::size_t ingest_text_serialized_len(std::string_view text);
// The same when `text` is UTF-8, judged in the same scan; nothing when not.
std::optional<std::size_t> ingest_utf8_text_serialized_len(std::string_view text);
// Bytes of an object without "content" once a "content" string of
// `content_len` serialized bytes is added: a spilled entry is measured
// without reading it back.
std::size_t ingest_entry_serialized_len_with_content(const nlohmann::json& entry,
                                                     std::size_t content_len);

struct CompactedIngestPayload {
  // The entries to upload, in input order: the caller's own value when it
  // fit (the input must outlive this), else one held in `owned`.
  std::vector<const nlohmann::json*> entries;
  std::vector<types::JsonValue> owned;
  // Per entry of `owned`: its "content" as a JSON string, quotes included.
  std::vector<std::size_t> owned_content_lengths;
  // Per deferred entry, in input order: its path, or "<unknown>".
  std::vector<std::string> deferred_paths;
  std::uint64_t compacted_count = 0;
};

// `measured`: ingest_entry_serialized_len of the entries, when the caller
// holds it already (all of them or none).
CompactedIngestPayload compact_oversized_ingest_payload(std::span<const types::JsonValue> entries,
                                                        std::span<const std::size_t> measured = {});

// A tail of at most `budget` bytes starting on a character boundary, and on
// a line start when one lies in its first half.
std::string_view line_aligned_suffix(std::string_view text, std::size_t budget);

// Whether a trimmed line starts a definition (function, type, constant, ...)
// in the languages we see most; comments never do.
bool is_symbol_definition_line(std::string_view line, std::optional<std::string_view> language);

}  // namespace qx::client
