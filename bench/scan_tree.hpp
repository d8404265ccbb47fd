// The generated checkout the scan benchmarks share: 102,400 files of about
// 1.6 KB (160 MB) in folders of 256, two levels deep, an ignored build
// folder and a pruned dependency folder beside them, in a Git repository
// that tracks every file, so that `git status` beside a scan does the same
// work of one stat a file. Made once in /tmp/qx-bench-tree and reused while
// its marker says the same file count; QX_SCAN_BENCH_FILES sets another
// count (the tree is then made again).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp-types/process/process.hpp"

namespace qx::bench {

inline int scan_tree_file_count() {
  const char* text = std::getenv("QX_SCAN_BENCH_FILES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 102'400;
}

// Git's own folder holds the marker, so no walk or listing sees it.
inline const std::string& scan_tree() {
  namespace fs = std::filesystem;
  static const std::string root = [] {
    const fs::path base = "/tmp/qx-bench-tree";
    const fs::path marker = base / ".git" / "qx-bench-tracked-files";
    const int files = scan_tree_file_count();
    {
      std::ifstream in(marker);
      int made = 0;
      if (in >> made && made == files) return base.string();
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base);
    qx::types::Command init("git");
    init.args({"init", "-q", base.string()});
    if (auto out = qx::types::run_process(init); !out || !out->success()) std::abort();
    std::ofstream(base / ".gitignore") << "*.log\n/out/\n";
    const std::string line = "(x: &str) -> usize { x.len() } // padding text\n";
    for (int i = 0; i < files; ++i) {
      const fs::path dir = base / ("pkg" + std::to_string(i / 4096)) /
                           ("mod" + std::to_string((i / 256) % 16));
      if (i % 256 == 0) fs::create_directories(dir);
      std::ofstream out(dir / ("file" + std::to_string(i % 256) + (i % 50 == 0 ? ".log" : ".rs")));
      // Lines vary so that equal files are rare, as in a real checkout.
      for (int l = 0; l < 12 + i % 30; ++l) out << "fn f" << i << '_' << l << line;
    }
    for (const char* skipped : {"out/a.rs", "node_modules/dep/index.js"}) {
      fs::create_directories((base / skipped).parent_path());
      std::ofstream(base / skipped) << "fn f" << line;
    }
    qx::types::Command add("git");
    add.args({"-C", base.string(), "add", "-A"});
    qx::types::Command commit("git");
    commit.args({"-C", base.string(), "-c", "user.name=bench", "-c", "user.email=bench@localhost",
                 "commit", "-qm", "tree"});
    for (const qx::types::Command* step : {&add, &commit}) {
      if (auto out = qx::types::run_process(*step); !out || !out->success()) std::abort();
    }
    std::ofstream(marker) << files << '\n';
    return base.string();
  }();
  return root;
}

// The bytes of the files a scan reads: those not ignored (*.log, out/) nor
// pruned (node_modules).
inline std::uint64_t scan_tree_content_bytes() {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  const fs::path base = scan_tree();
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name == "out" || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !name.ends_with(".log") && name != ".gitignore") {
      total += it->file_size();
    }
  }
  return total;
}

}  // namespace qx::bench
