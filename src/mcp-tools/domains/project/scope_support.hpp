// What the two project scope resolutions share beyond the public interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

types::ClientError project_scope_validation(std::string message);

// The service's not-found answer (the `Http` kind with the NOT_FOUND code).
bool project_scope_is_not_found(const types::ClientError& error);

// The project the local index state records for the folder; `resolved`:
// the folder as canonicalize_lenient has it, when the caller has that.
std::optional<types::Uuid> project_scope_indexed_project(
    std::string_view folder, const std::filesystem::path* resolved = nullptr);

}  // namespace qx::tools
