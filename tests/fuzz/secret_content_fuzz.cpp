// Arbitrary bytes through the content check, as a file's bytes (from its
// start and as a later window) and as a text about to be sent: whatever it
// finds lies inside the bytes, in order and apart, and the text without its
// keys is the text with exactly those places replaced by their marks. A
// slow input is caught by the fuzzer's own time-out: the scan reads each
// byte a bounded number of times, however the marks repeat.
//
// A slow shape is one repeated: an input whose first byte is '*' stands for
// the rest of it repeated to about 256 KiB, so that the fuzzer, which keeps
// its inputs small, still meets each unit it finds at a size where a scan
// that reads on from every mark, in any layer it decodes, passes its
// time-out.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-types/key_check/secret_content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::types;
  std::string_view bytes = fuzz::as_text(data, size);
  std::string repeated;
  if (bytes.size() > 1 && bytes.front() == '*') {
    const std::string_view unit = bytes.substr(1);
    repeated.reserve((256u << 10) + unit.size());
    while (repeated.size() < (256u << 10)) repeated.append(unit);
    bytes = repeated;
  }

  for (const bool from_start : {true, false}) {
    if (const auto found = secret_content_of(bytes, from_start))
      fuzz::require(!found->what.empty());
  }

  const TextJudgement judged = private_keys_in(bytes);
  std::string expected;
  std::size_t at = 0;
  for (const PrivateKeySpan& span : judged.spans) {
    fuzz::require(span.begin >= at && span.begin < span.end && span.end <= bytes.size());
    fuzz::require(!span.what.empty());
    at = span.end;
  }
  at = 0;
  for (const TextMark& mark : marks_of(judged)) {
    fuzz::require(mark.begin >= at && mark.begin <= mark.end && mark.end <= bytes.size());
    fuzz::require(!mark.what.empty());
    expected.append(bytes.substr(at, mark.begin - at));
    expected += mark_of(mark);
    at = mark.end;
  }
  expected.append(bytes.substr(at));

  const auto without = without_private_keys(bytes);
  fuzz::require(without.has_value() == !judged.empty());
  if (without) fuzz::require(*without == expected);
  return 0;
}
