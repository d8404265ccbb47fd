// One changed file of a checkout, judged between full scans: whether the
// path an editor, a hook, the watcher or a search repair reported may be
// uploaded, must be reported as skipped, or concerns nothing to upload. The
// scan's name rules and size limit apply; the ignore files are read for
// this one path, without walking the checkout.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "mcp-types/json/json_value.hpp"

namespace qx::session {

struct ChangedFileEntry {
  // path (checkout-relative), content, language (or null) and, when the
  // modification time has a text form, source_modified_at.
  types::JsonValue entry;
};
struct ChangedFileSkipped {
  std::string relative_path;
  friend bool operator==(const ChangedFileSkipped&, const ChangedFileSkipped&) = default;
};
struct ChangedFileNotApplicable {
  friend bool operator==(const ChangedFileNotApplicable&, const ChangedFileNotApplicable&) = default;
};
using ChangedFilePreparation =
    std::variant<ChangedFileEntry, ChangedFileSkipped, ChangedFileNotApplicable>;

// `candidate` absolute, or relative to `root`. Never fails, writes nothing;
// reads the ignore files as they are at the moment of the call.
ChangedFilePreparation prepare_changed_file_for_ingest(const std::filesystem::path& root,
                                                       std::string_view candidate);

}  // namespace qx::session
