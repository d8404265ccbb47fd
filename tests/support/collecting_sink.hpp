// A decoder row's sink that keeps what the row hands it: the segments in
// order, where it could not judge, within a budget of decoded bytes and a
// count after which it asks the row to stop; for a row's tests, which read
// a row alone.
#pragma once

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

}  // namespace qx::testing
