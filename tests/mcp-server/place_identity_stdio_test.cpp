// A system place reached under another name, and a Git folder's own files,
// through the built executable over stdio, in a private mount namespace of
// the test's own: tmpfs folders over /var, /etc, /root, /srv and /mnt hold
// the places, each bound and bound recursively below /srv, /mnt and
// /var/www. Each road (a root walked by `project` ingest_local, a session
// bound to a folder, a named file by `skill` import and `media` index)
// judges the folder by the place it is; a folder below a service's state
// is a checkout only where Git would open its repository as the folder's;
// and what Git keeps of a repository is never sent. The fake service
// records every body and every media upload it is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-session/git_fixture.hpp"
#include "mcp-types/files/broad_root.hpp"
#include "mcp-types/files/mount_table.hpp"
#include "support/mount_namespace.hpp"
#include "tool_calls.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing::places_by_what_they_are {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWs = "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";

std::string refusing(const fs::path& root, const std::string& why) {
  return "Refusing to ingest '" + root.string() + "' because it " + why;
}
std::string system_folder(const std::string& folder) {
  return "is, or lives inside, a system directory (" + folder + ")";
}
std::string sensitive(const std::string& store) {
  return "is, or lives inside, a sensitive directory (" + store + ")";
}

// A place of the table as the test makes it: where it is, what refuses a
// root there, whether a file below it is refused too (so the test lays
// one there) and what refuses such a file as an import and an index.
struct Place {
  fs::path path;
  std::string refusal;
  bool below = false;
  std::string import_refusal{};
  std::string index_refusal{};
};

// The places of live system state, where no file of the test's can lie.
bool pseudo(const fs::path& place) {
  return place == "/proc" || place == "/sys" || place == "/dev";
}

// Every place of the table from "/" that refuses all below it, each one
// that stands for any folder (/var/*, /var/lib/*) by the services the
// report named and by names no row names; the system's folders that are
// too broad themselves beside them. A place that is a link on this
// machine (/var/run) is the folder it leads to; one that is missing and
// lies outside what the test covers (/snap, /nix) is left out, as making
// it would change the machine's own root.
std::vector<Place> places_of_the_table() {
  const std::vector<std::string> var_any = {"backups", "mail", "qx-state"};
  const std::vector<std::string> lib_any = {"postgresql", "grafana", "mysql", "qx-service"};
  const std::vector<std::string> revision = {"4321"};
  std::vector<Place> out;
  const auto add = [&](const fs::path& path, const qx::types::PlaceRow& row) {
    const bool secret = row.kind == qx::types::PlaceKind::Secret;
    out.push_back({path, secret ? sensitive(path.string()) : system_folder(path.string()),
                   row.refuses_below && !pseudo(path),
                   secret ? "marks it as a secret" : "is too broad to read files from",
                   secret ? "a sensitive directory (" + path.string() + ")"
                          : "is too broad to read files from"});
  };
  for (const qx::types::PlaceRow& row : qx::types::place_rows()) {
    const std::string_view path = row.path;
    if (row.from != qx::types::PlaceFrom::Written || !path.starts_with('/') ||
        row.drives != qx::types::PlaceDrives::None ||
        row.kind == qx::types::PlaceKind::HomeAncestor) {
      continue;
    }
    // The folders the binds are made in, and the test's own temporary one.
    if (path == "/srv" || path == "/mnt" || path == "/var/www" || path == "/tmp") continue;
    // Secret stores are refused by their names wherever they lie; the one
    // of any revision stands for them here.
    if (row.kind == qx::types::PlaceKind::Secret && path.find('*') == std::string_view::npos) {
      continue;
    }
    const std::size_t any = path.find('*');
    if (any == std::string_view::npos) {
      std::error_code ec;
      if (fs::is_symlink(std::string(path), ec)) continue;
      const bool covered = path.starts_with("/var/") || path.starts_with("/etc") ||
                           path.starts_with("/root") || path.starts_with("/run");
      if (!covered && !fs::is_directory(std::string(path), ec)) continue;
      add(fs::path(path), row);
      continue;
    }
    const std::string head(path.substr(0, any));
    const std::string tail(path.substr(any + 1));
    const std::vector<std::string>& names =
        head == "/var/" ? var_any : head == "/var/lib/" ? lib_any : revision;
    for (const std::string& name : names) add(fs::path(head + name + tail), row);
  }
  return out;
}

void rbind(const fs::path& from, const fs::path& at) {
  fs::create_directories(at);
  ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
      << from << " at " << at << ": " << std::strerror(errno);
}

class PlaceByWhatItIsStdioTest : public UploadPlacesTest {
 protected:
  PlaceByWhatItIsStdioTest() : UploadPlacesTest("qx-bound-places", kWs) {
    qx::testing::write_file(project / "notes.md", "project-notes-01\n");
  }

  // The namespace's own /run, /var (its lib, backups, mail, snap and www
  // made afresh), /etc, /root and /boot keeping what they held, /srv and /mnt.
  void cover_places() {
    ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/run"));
    ASSERT_NO_FATAL_FAILURE(
        qx::testing::cover_keeping("/var", {"lib", "backups", "mail", "qx-state", "www", "snap"}));
    for (const char* folder : {"/etc", "/root", "/boot"}) {
      if (fs::is_directory(folder)) ASSERT_NO_FATAL_FAILURE(qx::testing::cover_keeping(folder, {}));
    }
    for (const char* folder : {"/srv", "/mnt"}) {
      ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(folder));
    }
  }

  std::string git(const fs::path& cwd, const std::vector<std::string>& args) const {
    return qx::testing::run_git(cwd, home.path(), args);
  }

  // A repository of two commits at `folder`: one that adds `key_file`,
  // one that deletes it again.
  void commit_and_delete(const fs::path& folder, const std::string& key_file,
                         const std::string& key) const {
    fs::create_directories(folder);
    git(folder, {"init", "-q"});
    qx::testing::write_file(folder / key_file, key);
    qx::testing::write_file(folder / "notes.md", "checkout notes\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "add"});
    fs::remove(folder / key_file);
    git(folder, {"commit", "-q", "-a", "-m", "delete"});
  }

  bool upload_asked_for(const std::string& name) const {
    for (const std::string& body : media->initialized()) {
      if (body.find(name) != std::string::npos) return true;
    }
    return false;
  }
};

// Each place of the table, bound and bound recursively below /srv, /mnt
// and /var/www, is the place it is, and a folder below it bound alone is
// its folder: a root there is refused as the place is, a session bound
// there or below gives no project to read a file from, and a walk of a
// project that holds such a bind leaves it out.
// Through / bound recursively each place is found below the bind, and a
// place of /var/lib bound over /var/www makes no project of its folders.
TEST_F(PlaceByWhatItIsStdioTest, ASystemPlaceBoundElsewhereIsThePlaceItIs) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(cover_places());
  if (const std::string why = kept_below({"/var", "/etc", "/root", "/srv", "/mnt"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<Place> places = places_of_the_table();
  std::vector<Laid> laid;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    if (pseudo(p.path)) continue;
    fs::create_directories(p.path);
    if (p.below) laid.push_back({p.path / "qx-sub/notes.md", "bound-place-" + std::to_string(i)});
  }
  lay(laid);
  const fs::path walked = "/srv/proj";
  qx::testing::write_file(walked / "notes.md", "walked-project-notes\n");
  std::vector<std::pair<ToolCall, std::string>> cases;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    SCOPED_TRACE(p.path);
    const std::string n = std::to_string(i);
    const std::vector<fs::path> binds = {"/srv/b" + n, "/mnt/b" + n, "/var/www/b" + n};
    const std::vector<fs::path> rbinds = {"/srv/r" + n, "/mnt/r" + n, "/var/www/r" + n};
    for (const fs::path& at : binds) ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(p.path, at));
    for (const fs::path& at : rbinds) ASSERT_NO_FATAL_FAILURE(rbind(p.path, at));
    ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(p.path, walked / ("data" + n)));
    // A folder below the place bound alone is the place's folder too.
    if (p.below) {
      const fs::path sub = p.path / "qx-sub";
      for (const fs::path& at : std::vector<fs::path>{"/srv/s" + n, "/var/www/s" + n}) {
        ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(sub, at));
        cases.push_back({ingest_local(at), refusing(at, p.refusal)});
        cases.push_back({init(at), ""});
        cases.push_back({import(at / "notes.md"), p.import_refusal});
        cases.push_back({index(at / "notes.md"), p.index_refusal});
      }
      ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(sub, walked / ("sub" + n)));
    }
    for (const std::vector<fs::path>* group : {&binds, &rbinds}) {
      for (const fs::path& at : *group) {
        // A whole file system bound in /mnt is a drive's root there too.
        const bool drive = at.parent_path() == "/mnt" &&
                           qx::types::whole_filesystem_mounted_at(p.path).value_or(false);
        cases.push_back({ingest_local(at), drive ? refusing(at, "is the root of a drive mounted in /mnt")
                                                 : refusing(at, p.refusal)});
        if (!p.below) continue;
        const fs::path file = at / "qx-sub/notes.md";
        cases.push_back({ingest_local(file.parent_path()), refusing(file.parent_path(), p.refusal)});
        cases.push_back({init(file.parent_path()), ""});
        cases.push_back({import(file), p.import_refusal});
        cases.push_back({index(file), p.index_refusal});
      }
    }
  }
  // / bound recursively: each place below the bind, at its own depth.
  ASSERT_NO_FATAL_FAILURE(rbind("/", "/mnt/whole"));
  for (const Place& p : places) {
    if (!p.below || pseudo(p.path)) continue;
    const fs::path sub = "/mnt/whole" / p.path.relative_path() / "qx-sub";
    cases.push_back({ingest_local(sub), refusing(sub, p.refusal)});
    cases.push_back({init(sub), ""});
    cases.push_back({index(sub / "notes.md"), p.index_refusal});
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env()));
  // The walk of a project that holds every place bound in it sends the
  // project's own file alone.
  ingest_local_holding(walked, 1);
  EXPECT_TRUE(sent("walked-project-notes"));
  for (const Laid& f : laid) EXPECT_FALSE(sent(f.marker)) << f.path;
  for (const Laid& f : laid) EXPECT_FALSE(upload_asked_for(f.marker)) << f.path;

  // /var/lib over /var/www: a service's state there is that state.
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount("/var/lib", "/var/www"));
  ASSERT_NO_FATAL_FAILURE(expect_results(
      {{ingest_local("/var/www/mysql"), refusing("/var/www/mysql", system_folder("/var/lib/mysql"))},
       {ingest_local("/var/www/mysql/qx-sub"),
        refusing("/var/www/mysql/qx-sub", system_folder("/var/lib/mysql"))},
       {init("/var/www/mysql/qx-sub"), ""},
       {index("/var/www/mysql/qx-sub/notes.md"), "is too broad to read files from"}},
      full_env()));
  for (const Laid& f : laid) EXPECT_FALSE(sent(f.marker)) << f.path;
}


// A folder below a service's state is a checkout only where Git would open
// its repository as the folder's: a .git folder with a HEAD naming a ref or
// an object id and objects and refs of its own, or a .git file naming a
// repository that names the folder back (a linked worktree's gitdir, a
// submodule's core.worktree). Each forgery below each service's folder
// leaves the state the system's; the real checkouts there and below /var/www
// and /srv are projects, indexed as before.
TEST_F(PlaceByWhatItIsStdioTest, AServicesFolderIsACheckoutOnlyAsGitWouldOpenIt) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(cover_places());
  if (const std::string why = kept_below({"/var", "/srv"}); !why.empty()) GTEST_SKIP() << why;
  // Real repositories elsewhere, for the forgeries to name.
  const fs::path real = "/srv/real";
  commit_and_delete(real, "key.txt", "real-key\n");
  git(real, {"worktree", "add", "-q", "/srv/real-wt"});
  const fs::path super = "/srv/super";
  fs::create_directories(super);
  git(super, {"init", "-q"});
  git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", real.string(), "m"});
  const std::string head = git(real, {"rev-parse", "HEAD"});
  // Each forgery as a maker of a folder's .git.
  using Forge = std::function<void(const fs::path&)>;
  const std::vector<std::pair<std::string, Forge>> forgeries = {
      {"a HEAD and an empty objects folder",
       [](const fs::path& git) {
         qx::testing::write_file(git / "HEAD", "ref: refs/heads/main\n");
         fs::create_directories(git / "objects");
       }},
      {"a HEAD naming no ref with objects and refs",
       [](const fs::path& git) {
         qx::testing::write_file(git / "HEAD", "main\n");
         fs::create_directories(git / "objects");
         fs::create_directories(git / "refs");
       }},
      {"objects and refs without a HEAD",
       [](const fs::path& git) {
         fs::create_directories(git / "objects");
         fs::create_directories(git / "refs");
       }},
      {"a commondir naming a real repository",
       [&](const fs::path& git) {
         qx::testing::write_file(git / "HEAD", head);
         qx::testing::write_file(git / "commondir", (real / ".git").string() + "\n");
       }},
      {"a .git file naming a real repository",
       [&](const fs::path& git) {
         qx::testing::write_file(git, "gitdir: " + (real / ".git").string() + "\n");
       }},
      {"a .git file naming another worktree's folder",
       [&](const fs::path& git) {
         qx::testing::write_file(git, "gitdir: " + (real / ".git/worktrees/real-wt").string());
       }},
      {"a .git file naming a submodule's repository",
       [&](const fs::path& git) {
         qx::testing::write_file(git, "gitdir: " + (super / ".git/modules/m").string() + "\n");
       }},
  };
  const std::vector<std::pair<fs::path, std::string>> services = {
      {"/var/lib/mysql", "/var/lib/mysql"},
      {"/var/lib/qx-service", "/var/lib/qx-service"},
      {"/var/qx-state", "/var/qx-state"}};
  std::vector<Laid> state;
  std::vector<std::pair<ToolCall, std::string>> cases;
  for (std::size_t f = 0; f < forgeries.size(); ++f) {
    for (const auto& [service, place] : services) {
      SCOPED_TRACE(forgeries[f].first + " in " + service.string());
      const fs::path folder = service / ("db" + std::to_string(f));
      const Laid file = {folder / "notes.md", "forged-" + std::to_string(f) + service.string()};
      lay({file});
      state.push_back(file);
      forgeries[f].second(folder / ".git");
      cases.push_back({ingest_local(folder), refusing(folder, system_folder(place))});
      cases.push_back({init(folder), ""});
      cases.push_back({index(file.path), "is too broad to read files from"});
      cases.push_back({import(file.path), "is too broad to read files from"});
    }
  }
  // The real checkouts: one git made below the build server's state, a
  // worktree of it and a submodule's, whose .git files name them back, and
  // a site below /var/www.
  const fs::path app = "/var/lib/jenkins/workspace/app";
  commit_and_delete(app, "old.txt", "old\n");
  qx::testing::write_file(app / "notes.md", "jenkins-app-notes\n");
  const fs::path wt = "/var/lib/jenkins/workspace/wt";
  git(app, {"worktree", "add", "-q", wt.string()});
  qx::testing::write_file(wt / "notes.md", "jenkins-wt-notes\n");
  const fs::path site = "/var/www/site";
  commit_and_delete(site, "old.txt", "old\n");
  qx::testing::write_file(site / "notes.md", "www-site-notes\n");
  // The submodule's folder moved below the state with its repository's
  // worktree setting following it, as `git submodule` sets it.
  const fs::path module = "/var/lib/jenkins/workspace/module";
  fs::create_directories(module);
  qx::testing::write_file(module / "notes.md", "jenkins-module-notes\n");
  qx::testing::write_file(module / ".git", "gitdir: " + (super / ".git/modules/m").string() + "\n");
  git(super / ".git/modules/m", {"config", "core.worktree", module.string()});
  // A remote the service can name the repository by, as a clone's.
  git(super / ".git/modules/m", {"config", "remote.origin.url", "https://example.com/team/m.git"});
  for (const fs::path& checkout : {app, wt, site, module}) {
    cases.push_back({init(checkout), ""});
    cases.push_back({index(checkout / "notes.md"), ""});
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env()));
  for (const Laid& f : state) EXPECT_FALSE(sent(f.marker)) << f.path;
  for (const Laid& f : state) EXPECT_FALSE(upload_asked_for(f.path.string())) << f.path;
  ingest_local_holding(app, 1);
  ingest_local_holding(wt, 1);
  ingest_local_holding(site, 1);
  ingest_local_holding(module, 1);
  for (const char* marker :
       {"jenkins-app-notes", "jenkins-wt-notes", "www-site-notes", "jenkins-module-notes"}) {
    EXPECT_TRUE(sent(marker)) << marker;
  }
}

// What Git keeps of a repository (a .git folder's, a bare repository's
// whatever it is called, a linked worktree's and a submodule's) is its
// history, a key committed and deleted again among it: every file of it,
// a pack, a loose object, the index and ORIG_HEAD among them, is refused
// as an import and an index, with the opt-in as without it, and left out
// of a walk, while the checkout's own files go up.
TEST_F(PlaceByWhatItIsStdioTest, WhatGitKeepsOfARepositoryIsNeverSent) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  for (const char* folder : {"/srv", "/mnt"}) {
    ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(folder));
  }
  const fs::path app = "/srv/app";
  commit_and_delete(app, "deploy.txt", "qx-deleted-deploy-key\n");
  git(app, {"gc", "-q"});
  // A loose object after the pack, the index, ORIG_HEAD and a worktree's
  // folder of the repository.
  qx::testing::write_file(app / "later.md", "later notes\n");
  git(app, {"add", "later.md"});
  git(app, {"commit", "-q", "-m", "later"});
  git(app, {"reset", "-q", "HEAD"});
  git(app, {"worktree", "add", "-q", "/mnt/app-wt"});
  // Bare repositories in the checkout, one named as Git names them and
  // one not, and a submodule's repository in .git/modules.
  git(app, {"clone", "-q", "--bare", app.string(), (app / "vendor/mirror.git").string()});
  git(app, {"clone", "-q", "--bare", app.string(), (app / "vendor/mirror").string()});
  git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
            (app / "vendor/mirror.git").string(), "sub"});
  std::vector<fs::path> kept;
  for (const fs::path& git_folder :
       {app / ".git", app / "vendor/mirror.git", app / "vendor/mirror"}) {
    for (const auto& entry : fs::recursive_directory_iterator(git_folder)) {
      if (entry.is_regular_file() && !entry.is_symlink()) kept.push_back(entry.path());
    }
  }
  kept.push_back(app / "sub/.git");
  kept.push_back("/mnt/app-wt/.git");
  const auto has = [&](std::string_view part) {
    return std::any_of(kept.begin(), kept.end(), [&](const fs::path& p) {
      return p.string().find(part) != std::string::npos;
    });
  };
  ASSERT_TRUE(has("/objects/pack/pack-") && has(".pack") && has("/ORIG_HEAD") &&
              has(".git/index") && has(".git/modules/sub/") && has("vendor/mirror/objects/"))
      << "git left none of a pack, ORIG_HEAD, the index or a submodule's repository";
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<std::pair<ToolCall, std::string>> cases = {{init(app), ""}};
    for (const fs::path& file : kept) {
      cases.push_back({import(file), "sensitive directory ("});
      cases.push_back({index(file, true), "sensitive directory ("});
    }
    cases.push_back({index(app / "notes.md"), ""});
    ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(opted_in)));
  }
  for (const fs::path& file : kept) {
    EXPECT_FALSE(upload_asked_for(file.filename().string())) << file;
  }
  // The walk sends the checkout's notes.md, later.md and .gitmodules and
  // the submodule's notes.md and later.md, and nothing of the bare
  // repositories.
  const auto ingest = serve_ingest();
  EnvChanges e = full_env();
  e["SPDLOG_LEVEL"] = "info";
  const nlohmann::json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", "project"}, {"arguments", ingest_local(app).arguments}}}};
  const Outcome o = run_holding_input({}, e, call.dump() + "\n", "files indexed from");
  EXPECT_THAT(o.err, ::testing::HasSubstr("ingest_local completed: 5 files indexed from"));
  std::vector<std::string> paths;
  for (const auto& upload : ingest->uploads()) {
    for (const auto& file : upload.body().value("files", nlohmann::json::array())) {
      paths.push_back(file.value("path", ""));
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{".gitmodules", "later.md", "notes.md",
                                             "sub/later.md", "sub/notes.md"}));
}

}  // namespace
}  // namespace qx::server::testing::places_by_what_they_are
