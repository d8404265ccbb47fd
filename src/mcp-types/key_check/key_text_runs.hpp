// Whether a stretch of a text holds a run that looks like key text: base64
// of 20 characters or more mixing capitals, small letters and digits, as
// names in source seldom do. The scan asks it of every escaped stretch it
// might decode, so most of a body's bytes pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qx::types::key_text_runs {

inline constexpr std::size_t kKeyLikeRun = 20;

// Whether the run of base64 around `at` looks like key text. `checked`:
// where the last run judged ended, which is not read again (a run is read
// back to it at most); it is left at the end of the run judged.
bool key_like_run_at(std::string_view text, std::size_t at, std::size_t& checked);

// Whether a run that begins in text[from, to) past `checked`, or the one
// `from` stands in, looks like key text, as key_like_run_at at every such
// run would say, with `checked` left where it would leave it. Runs too
// short to tell, most of any text, are passed over 64 bytes at a time.
bool key_like_run_in(std::string_view text, std::size_t from, std::size_t to, std::size_t& checked);

// The same, asked of each byte in turn: the plain form the fast one is held to.
bool key_like_run_in_each(std::string_view text, std::size_t from, std::size_t to,
                          std::size_t& checked);

// Where runs of 20 begin in a layer whose walk kept each block's bytes of
// base64 before its `stop` (ScanMarks::base64_bytes), asked in order of
// place: the runs are found in the walk's masks, and only the bytes from
// the stop on are classed here.
class KeyRunStarts {
 public:
  KeyRunStarts(std::string_view text, const std::vector<std::uint64_t>& blocks, std::size_t stop)
      : text_(text), blocks_(blocks), stop_(stop) {}
  // Whether the walk kept any of the layer's blocks.
  bool walked() const { return stop_ != 0; }
  // The first place in [from, to) where 20 bytes of base64 in a row
  // begin, or npos.
  std::size_t next(std::size_t from, std::size_t to) const;

 private:
  std::string_view text_;
  const std::vector<std::uint64_t>& blocks_;
  std::size_t stop_;
};

// key_like_run_in, the same answer and `checked`, with the runs of 20
// found by `starts` rather than by classing each byte of the stretch.
bool key_like_run_in(std::string_view text, std::size_t from, std::size_t to, std::size_t& checked,
                     const KeyRunStarts& starts);

}  // namespace qx::types::key_text_runs
