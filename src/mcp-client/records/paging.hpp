// One page of a list of projects or workspaces. The paging facts are taken
// as sent: none is checked against the others or against the items, and one
// left out (or null) stays absent rather than becoming 0 or false.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

template <class Item>
concept PageItem = std::same_as<Item, Project> || std::same_as<Item, Workspace>;

template <PageItem Item>
struct PaginatedResponse {
  std::vector<Item> items;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;  // also sent as `page_size`
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> total_pages;
  std::optional<bool> has_next;
  std::optional<bool> has_prev;

  friend bool operator==(const PaginatedResponse&, const PaginatedResponse&) = default;
};

template <PageItem Item>
const types::json::Record& describe(const PaginatedResponse<Item>*) {
  namespace json = types::json;
  using R = PaginatedResponse<Item>;
  static constexpr json::Field fields[] = {
      json::field<&R::items>("items"),
      json::defaulted<&R::page>("page"),
      json::defaulted<&R::per_page>("per_page", "page_size"),
      json::defaulted<&R::total>("total"),
      json::defaulted<&R::total_pages>("total_pages"),
      json::defaulted<&R::has_next>("has_next"),
      json::defaulted<&R::has_prev>("has_prev"),
  };
  static constexpr json::Record record{"PaginatedResponse", fields};
  return record;
}

using ProjectPage = PaginatedResponse<Project>;
using WorkspacePage = PaginatedResponse<Workspace>;

// The main name of the field a member fills (`page_size` gives "per_page"),
// or nullopt for a member that is skipped.
std::optional<std::string_view> identify_paginated_response_field(std::string_view name);

}  // namespace qx::client
