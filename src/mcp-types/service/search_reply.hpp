// Normalisation of search replies that list only paths.
#pragma once

#include <utility>

namespace qx::types {

// Fills `results` from `paths` when the reply carries only paths, and sets a
// missing `total` from `count`, the paths or the results, in that order.
// Works on any reply record with `results` (hits with `id`, `file_path` and
// `location`), `paths`, and optional `total` and `count`.
template <class Response>
void normalize_search_response(Response& reply) {
  if (reply.results.empty() && !reply.paths.empty()) {
    reply.results.reserve(reply.paths.size());
    for (const auto& path : reply.paths) {
      typename decltype(reply.results)::value_type hit{};
      hit.id = path;
      hit.file_path = path;
      hit.location = path;
      reply.results.push_back(std::move(hit));
    }
  }
  if (!reply.total.has_value()) {
    if (reply.count.has_value()) {
      reply.total = reply.count;
    } else if (!reply.paths.empty()) {
      reply.total = reply.paths.size();
    } else {
      reply.total = reply.results.size();
    }
  }
}

}  // namespace qx::types
