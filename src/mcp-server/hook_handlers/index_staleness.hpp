// Two small lookups other hooks share: whether the local index registry
// (indexed-projects.json) says the project covering a path is a week old,
// and a text found in a hook payload under one of several names.
#pragma once

#include <chrono>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-client/ingest/indexed_projects.hpp"

namespace qx::server::hooks {

// Absent: no registry entry covers the path. True: the deepest covering
// entry (whole components) was indexed at least 169 whole hours ago; among
// entries of equal depth, only when all of them are. False: fresh, or its
// age is unknown. The registry is read once per process.
std::optional<bool> indexed_folder_is_stale(std::string_view path);

// The same over a given registry, read on each call, and clock.
std::optional<bool> indexed_folder_is_stale(const client::IndexedProjects& registry,
                                            std::string_view path,
                                            std::chrono::system_clock::time_point now);

// The first of `names` holding a string, on the payload itself, else on its
// `task` object; the text is borrowed from the payload.
std::optional<std::string_view> payload_string_field(const nlohmann::json& payload,
                                                     std::initializer_list<std::string_view> names);

}  // namespace qx::server::hooks
