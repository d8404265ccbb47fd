// Known models and clients, and the resolution of any reported model
// spelling (vendor namespaces, dots, hyphens, underscores, spaces, bracketed
// suffixes) to one record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qx::types {

enum class ModelVendor : std::uint8_t {
  Anthropic,
  OpenAI,
  Google,
  XAI,
  Moonshot,
  Quorvelantrix,  // the system's own namespace
  Other,
};

// 0 and 1 are models; 2 is an entry that names a client rather than a model.
enum class ModelProfileKind : std::uint8_t { Model, ModelVariant, Source };

struct ModelProfile {
  std::string_view version;  // empty for client entries
  std::string_view model_id;
  std::string_view display_name;
  std::string_view base_model_id;  // "source" for client entries
  ModelVendor vendor;
  ModelProfileKind kind;
};

struct ModelAlias {
  std::string_view alias;
  std::string_view target;  // a record's model_id
};

// The fixed table, in order.
std::span<const ModelProfile> model_profiles() noexcept;
std::span<const ModelAlias> model_aliases() noexcept;

// Trimmed, ASCII-lower-cased, cut at "[", runs of space, "-" and "_" as one
// "-", ":" as "/", and no "//".
std::string canonicalize_model_id(std::string_view text);

using ModelProfileIndex = std::unordered_map<std::string, const ModelProfile*>;

// Canonical ids, then canonical aliases; the first key wins.
ModelProfileIndex build_model_profile_table();

// The record for a reported model text; built once per process on first use.
std::optional<ModelProfile> lookup_model_profile(std::string_view model);

}  // namespace qx::types
