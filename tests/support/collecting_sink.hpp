// A decoder row's sink that keeps what the row hands it: the segments in
// order, where it could not judge, within a budget of decoded bytes and a
// count after which it asks the row to stop; for a row's tests, which read
// a row alone.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::testing {

class CollectingSink final : public qx::types::decoders::Sink {
 public:
  std::size_t budget = std::numeric_limits<std::size_t>::max() / 2;
  std::size_t stop_after = std::numeric_limits<std::size_t>::max();
  std::vector<qx::types::decoders::Segment> segments;
  std::vector<std::size_t> unjudged;
  // The layer is a window of a file cut past its first byte.
  bool cut = false;
  // The rows read as for the reference judge, passing over nothing the
  // index shows them.
  bool plain = false;

  std::size_t room() const override { return budget - used_; }
  bool cut_start() const override { return cut; }
  bool reference() const override { return plain; }
  bool take(qx::types::decoders::Segment&& segment) override {
    used_ += segment.bytes.size();
    segments.push_back(std::move(segment));
    return segments.size() < stop_after;
  }
  void not_judged(std::size_t at) override { unjudged.push_back(at); }

 private:
  std::size_t used_ = 0;
};

// Whether two sinks were handed the same: each segment's place, its bytes,
// each byte's place and whether it begins where an object may, and each
// place a row could not judge.
inline ::testing::AssertionResult same_segments(const CollectingSink& a, const CollectingSink& b) {
  if (a.segments.size() != b.segments.size()) {
    return ::testing::AssertionFailure()
           << a.segments.size() << " segments against " << b.segments.size();
  }
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const auto& x = a.segments[i];
    const auto& y = b.segments[i];
    if (x.begin != y.begin || x.end != y.end || x.bytes != y.bytes || x.starts != y.starts ||
        x.object_start != y.object_start) {
      return ::testing::AssertionFailure() << "segment " << i << " at " << x.begin << ".." << x.end
                                           << " against " << y.begin << ".." << y.end;
    }
  }
  if (a.unjudged != b.unjudged) return ::testing::AssertionFailure() << "unjudged places differ";
  return ::testing::AssertionSuccess();
}

}  // namespace qx::testing
