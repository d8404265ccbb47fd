// Whether a project folder already holds a file worth indexing. An empty
// folder, or one holding only editor scaffolding, agent rule files, build
// output or media, is linked without starting an index job: the sync
// bridge picks its files up as they appear.
#pragma once

#include <string>

namespace qx::server::setup {

// True at the first counted file. Symbolic links below the folder are never
// followed and never count; unreadable entries are skipped. Never fails.
bool folder_has_indexable_files(const std::string& folder);

}  // namespace qx::server::setup
