// Our own implementation of the published o200k_base byte-pair encoding:
// the exact pre-tokenizer split followed by byte-pair merging by rank.
// Special-looking text ("<|endoftext|>") is ordinary text here; the encoder
// knows no special tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::tools {

// Name and version of this implementation, as reported next to counts.
inline constexpr std::string_view kO200kImplementation = "quorvelantrix-o200k-bpe";
inline constexpr std::string_view kO200kImplementationVersion = "1.0.0";

// The vocabulary carried in the executable: data/o200k_base.tiktoken turned
// into a ready rank table at build time, so that start-up parses nothing.
std::string_view o200k_embedded_table_image();

// Splits UTF-8 text into the chunks that are merged independently. Bytes
// that are not valid UTF-8 are taken one at a time as punctuation-like
// characters, so every byte lands in exactly one chunk.
std::vector<std::string_view> o200k_split(std::string_view text);

// While one lives on a thread, counts there remember what each long chunk
// came to, so that a fitter measuring nearly the same text pass after pass
// merges each long chunk once. Memory is bounded; an inner memo leaves the
// outer one in charge.
class O200kCountMemo {
 public:
  O200kCountMemo();
  ~O200kCountMemo();
  O200kCountMemo(const O200kCountMemo&) = delete;
  O200kCountMemo& operator=(const O200kCountMemo&) = delete;

 private:
  friend class O200kEncoder;
  struct State;
  std::unique_ptr<State> state_;  // none while an outer memo serves
  static thread_local State* active_;
};

class O200kEncoder {
 public:
  // Parses a vocabulary in the .tiktoken form (base64 token, space, rank per
  // line). The error names the first bad line.
  static Result<std::unique_ptr<O200kEncoder>, std::string> from_tiktoken(std::string_view data);
  // Over a table image made by table_image() in the same build; the image
  // must outlive the encoder.
  static Result<std::unique_ptr<O200kEncoder>, std::string> from_table_image(
      std::string_view image);
  // The embedded vocabulary.
  static Result<std::unique_ptr<O200kEncoder>, std::string> from_embedded();

  ~O200kEncoder();
  O200kEncoder(const O200kEncoder&) = delete;
  O200kEncoder& operator=(const O200kEncoder&) = delete;

  std::vector<std::uint32_t> encode(std::string_view text) const;
  std::size_t count(std::string_view text) const;

  std::size_t vocabulary_size() const;
  std::string table_image() const;
  // Rank of one exact token, or none.
  std::optional<std::uint32_t> rank_of(std::string_view token) const;

 private:
  struct Tables;
  explicit O200kEncoder(std::unique_ptr<Tables> tables);
  std::unique_ptr<Tables> tables_;
};

}  // namespace qx::tools
