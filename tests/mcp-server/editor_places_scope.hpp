// The executable installs setup's catalogue of the editors' places before
// any road reads a file; a test that drives such a road in this process
// installs it the same way, and takes it back, so the next test sees none.
#pragma once

#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-types/files/upload_policy.hpp"

namespace qx::server::testing {

class EditorPlacesInstalled {
 public:
  EditorPlacesInstalled() { types::install_editor_places(&setup::editor_upload_places); }
  ~EditorPlacesInstalled() { types::install_editor_places(nullptr); }
  EditorPlacesInstalled(const EditorPlacesInstalled&) = delete;
  EditorPlacesInstalled& operator=(const EditorPlacesInstalled&) = delete;
};

}  // namespace qx::server::testing
