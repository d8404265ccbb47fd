// Indexing a media asset: the external-address filter, root containment,
// the local guards before anything is read or sent, and the upload against
// the fake API and a second host as the object store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/media_upload_routes.hpp"
#include "fake-service/object_store.hpp"
#include "mcp-client/client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/media/asset_guards.hpp"
#include "mcp-tools/domains/media/dispatch.hpp"
#include "mcp-tools/domains/media/upload.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "support/key_material.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::RecordedRequest;

// The session is bound to both ids in the fixture. The workspace id shows up in the expected
// request paths and the project id in the expected init body, so distinct last digits make a swap
// of the two fail a comparison.
constexpr const char* kUploadWorkspace = "5e5e5e5e-0000-4000-8000-00000000e001";
constexpr const char* kUploadProject = "5e5e5e5e-0000-4000-8000-00000000e002";

// Some error kinds may carry no message of their own; for those the generic text from to_string is
// used. Tests call this after the result is known to have failed, or in the streamed part of an
// assertion, which gtest evaluates only on failure.
std::string media_error_text(const types::ClientError& error) {
  return std::string(types::client_error_message(error).value_or(types::to_string(error)));
}

// An empty content list makes at(0) throw, which gtest reports as a failure. A first item of
// another kind gives an empty string, so the comparison with the expected text fails instead of
// dereferencing a null pointer.
std::string media_reply_first_text(const types::ToolResult& result) {
  const auto* text = std::get_if<types::ContentItem::Text>(&result.content.at(0).item);
  return text != nullptr ? text->text : std::string();
}

// 64-bit FNV-1a: XOR the byte in, then multiply, with overflow wrapping as unsigned arithmetic
// does. The results are compared with the body_digest the fake store reports, so the constants and
// the order of the two steps have to match the store's own calculation.
std::uint64_t media_fnv(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // would flip the upper 56 bits of h as well.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// The file is extended by ftruncate instead of by writing, so a size around half a gigabyte costs
// almost no disk blocks on a filesystem that supports holes. The assertions here return from this
// helper only; the calling test goes on after a failure.
void make_sparse(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(MediaIndexExternalUrl, RefusesAddressesThatPointInward) {
  struct Case {
    const char* url;
    const char* message;  // empty: passes
  };
  // Shared tail of the messages that quote a literal address. Table entries that need it stop
  // right after the quoted host and a space, and the loop appends it.
  const std::string host_refused = "because it is a private/loopback/link-local/metadata address (SSRF guard).";
  const Case cases[] = {
      {"https://example.com/a.mp4", ""},
      {"  http://cdn.example.org:8080/v?x=1  ", ""},
      {"http://172.32.0.1/x", ""},
      {"http://100.64.0.1/x", ""},
      {"http://192.169.0.1/x", ""},
      {"http://[2001:db8::1]/x", ""},
      {"http://localhost.example.com/x", ""},
      // IPv4-compatible forms get no IPv4 test.
      {"http://[::127.0.0.1]/x", ""},
      {"ftp://example.com/a", "media(action=\"index\") refuses external_url scheme 'ftp': only http and https are allowed."},
      {"FILE:///etc/passwd", "media(action=\"index\") refuses external_url scheme 'file': only http and https are allowed."},
      {"gopher://example.com/", "media(action=\"index\") refuses external_url scheme 'gopher': only http and https are allowed."},
      {"http://", "external_url must include a host"},
      {"http://localhost/x", "media(action=\"index\") refuses external_url pointing at localhost (SSRF guard)."},
      {"http://LocalHost:9000/x", "media(action=\"index\") refuses external_url pointing at localhost (SSRF guard)."},
      {"https://api.localhost/x", "media(action=\"index\") refuses external_url pointing at localhost (SSRF guard)."},
      {"http://10.1.2.3/x", "media(action=\"index\") refuses external_url host '10.1.2.3' "},
      {"http://172.31.0.1/x", "media(action=\"index\") refuses external_url host '172.31.0.1' "},
      {"http://169.254.169.254/latest/meta-data", "media(action=\"index\") refuses external_url host '169.254.169.254' "},
      {"http://0.0.0.0/x", "media(action=\"index\") refuses external_url host '0.0.0.0' "},
      {"http://255.255.255.255/x", "media(action=\"index\") refuses external_url host '255.255.255.255' "},
      {"http://192.168.1.1/x", "media(action=\"index\") refuses external_url host '192.168.1.1' "},
      {"http://user:pw@127.0.0.1:8080/x", "media(action=\"index\") refuses external_url host '127.0.0.1' "},
      {"http://example.com@10.0.0.1/x", "media(action=\"index\") refuses external_url host '10.0.0.1' "},
      // Written as the fetch would read them: decimal, octal and hex forms.
      {"http://2130706433/x", "media(action=\"index\") refuses external_url host '127.0.0.1' "},
      {"http://0177.0.0.1/x", "media(action=\"index\") refuses external_url host '127.0.0.1' "},
      {"http://0x7f.1/x", "media(action=\"index\") refuses external_url host '127.0.0.1' "},
      {"http://[::1]/x", "media(action=\"index\") refuses external_url host '[::1]' "},
      {"http://[::]/x", "media(action=\"index\") refuses external_url host '[::]' "},
      {"http://[fd00::1]/x", "media(action=\"index\") refuses external_url host '[fd00::1]' "},
      {"http://[fe80::1%25eth0]/x", "media(action=\"index\") refuses external_url host '[fe80::1]' "},
      {"http://[::ffff:192.168.1.1]/x", "media(action=\"index\") refuses external_url host '[::ffff:192.168.1.1]' "},
  };
  for (const Case& c : cases) {
    auto result = validate_media_external_url(c.url);
    // The view compares characters; comparing the const char* with "" directly would compare
    // pointers.
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(result.ok()) << c.url << ": " << media_error_text(result.error());
      continue;
    }
    // The assertion has to come before error() is read, and it ends the whole test, so later rows
    // are not tried once one address is wrongly accepted.
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.error().kind(), types::ClientErrorKind::Validation);
    std::string expected = c.message;
    if (expected.ends_with("' ")) expected += host_refused;
    EXPECT_EQ(media_error_text(result.error()), expected) << c.url;
  }
}

// The three texts fail to parse for different reasons: no scheme, nothing at all, and a reference
// that starts at the host. The wording after the fixed prefix belongs to the parser, so it is not
// pinned here.
TEST(MediaIndexExternalUrl, ATextThatIsNoURLNamesTheParsersReason) {
  for (const char* text : {"not a url", "", "//example.com/x"}) {
    auto result = validate_media_external_url(text);
    ASSERT_FALSE(result.ok()) << text;
    const std::string message = media_error_text(result.error());
    EXPECT_TRUE(message.starts_with("external_url is not a valid URL: ")) << message;
    // The prefix alone would satisfy starts_with, so the length check demands that a reason really
    // follows it.
    EXPECT_GT(message.size(), std::string_view("external_url is not a valid URL: ").size()) << text;
  }
}

TEST(MediaIndexRoot, ComparesCanonicalFormsByWholeComponents) {
  qx::testing::TempFolder dir("qx-media-root");
  const fs::path root = dir.path() / "proj";
  qx::testing::write_file(root / "in.png", "x");
  // "projx" begins with the same characters as "proj", so a plain string prefix test would wrongly
  // place near.png inside the root.
  qx::testing::write_file(dir.path() / "projx" / "near.png", "x");
  qx::testing::write_file(dir.path() / "outside.png", "x");
  // The two links cross the root's border in opposite directions. The one inside leads out and
  // must be refused, the one outside leads in and must be accepted, so the decision rests on the
  // target and not on where the link lies.
  fs::create_symlink(dir.path() / "outside.png", root / "link-out.png");
  fs::create_symlink(root / "in.png", dir.path() / "link-in.png");
  struct Case {
    fs::path file;
    fs::path root;
    bool within;
  };
  // Roots are also given with a trailing slash and with a detour through "..", and must behave
  // like the plain spelling. A file that does not exist has no canonical form and counts as
  // outside, even when its written path is under the root.
  const Case cases[] = {
      {root / "in.png", root, true},
      {root / "sub" / ".." / "in.png", root, false},  // "sub" does not exist
      {root / "." / "in.png", dir.path() / "proj" / "", true},
      {dir.path() / "projx" / "near.png", root, false},
      {root / "missing.png", root, false},
      {root / "link-out.png", root, false},
      {dir.path() / "link-in.png", root, true},
      // A root that does not exist is compared as written.
      {root / "in.png", dir.path() / "gone", false},
      {dir.path() / "outside.png", dir.path() / "proj" / ".." / "proj", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_within_root(c.file, c.root), c.within) << c.file << " in " << c.root;
  }
}

// Wires a client and a session to a fake API, whose upload routes hand out addresses on a second
// fake host, the store. Tests go in either through index(), which runs the whole media action with
// its path guards, or through upload_media with request_for(), which starts at the upload itself.
class MediaUploadTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not the order written here. The client
  // needs api's address, the routes need both api and store, and root needs dir, so moving a
  // declaration can make one of these read an object that is not yet constructed.
  MediaUploadTest()
      : client(qx::testing::fake_client(qx::testing::fake_client_config(api.base_url()))),
        routes(qx::testing::MediaUploadRoutes::install(api, store)),
        root(dir.path() / "project") {
    fs::create_directories(root);
    sessions = std::make_shared<session::SessionManager>(client, qx::testing::fake_client_config(api.base_url()));
    // Binds the session to the project folder and the two ids. That is why a call giving only
    // file_path still has a root to be contained in, a workspace in its path and a project_id in
    // its init body.
    sessions->apply_init_scope(root.string(), std::nullopt, std::nullopt, types::Uuid::parse(kUploadWorkspace).value(),
                               types::Uuid::parse(kUploadProject).value());
  }

  // Takes the input by value and sets the action itself, so callers fill in only what they test
  // and can reuse their copy. The handles are built per call, which lets a test swap sessions or
  // change the client's configuration in between.
  ToolOutcome index(MediaInput input) {
    input.action = "index";
    const MediaToolHandles handles{client, sessions};
    return run_media_call(handles, input);
  }
  ToolOutcome index_file(const fs::path& path) {
    MediaInput input;
    input.file_path = path.string();
    return index(std::move(input));
  }
  // Returns copies in recorded order. Matching by suffix lets a test leave out the workspace part,
  // so "/uploads/init" and "/content/uploads/init" find the same requests.
  std::vector<RecordedRequest> api_requests(std::string_view suffix) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : api.requests()) {
      if (r.path.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
  // What the index action passes: the bound folder as the one place.
  MediaUploadOptions in_root() const {
    MediaUploadOptions options;
    options.places.project_root = root;
    return options;
  }
  // Goes with direct calls of upload_media, which take the workspace from the request because no
  // session is involved. No project id is set.
  MediaIndexRequest request_for(const fs::path& path) const {
    MediaIndexRequest request;
    request.file_path = path.string();
    request.workspace_id = types::Uuid::parse(kUploadWorkspace).value();
    return request;
  }

  // No opt-in from the environment the tests run in.
  qx::testing::ScopedSettings settings;
  // Destruction runs in reverse, so the session, the routes and the client go before the store and
  // the API they were built on.
  qx::testing::FakeService api;
  qx::testing::FakeObjectStore store;
  client::McpClient client;
  std::shared_ptr<qx::testing::MediaUploadRoutes> routes;
  qx::testing::TempFolder dir{"qx-media-upload"};
  fs::path root;
  std::shared_ptr<session::SessionManager> sessions;
};

TEST_F(MediaUploadTest, UploadsALocalFileInThreeSteps) {
  std::string bytes;
  // Numbered lines make the content differ from place to place, so a dropped, repeated or
  // reordered block changes the digest. The loop stops at the first length of 200,000 bytes or
  // more, hence the use of bytes.size() below.
  for (int i = 0; bytes.size() < 200'000; ++i) bytes += "frame " + std::to_string(i) + "\n";
  // The upper-case extension must still be classified as video, and the file name must reach the
  // init request with its case unchanged.
  const fs::path clip = root / "media" / "demo.MP4";
  qx::testing::write_file(clip, bytes);
  MediaInput input;
  input.file_path = clip.string();
  input.tags = std::vector<std::string>{"demo", "q3"};
  auto outcome = index(std::move(input));
  ASSERT_TRUE(outcome.ok()) << media_error_text(outcome.error());

  const auto inits = api_requests("/content/uploads/init");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].path, std::string("/api/v1/workspaces/") + kUploadWorkspace + "/content/uploads/init");
  // Both sides are compared as parsed JSON, so key order is irrelevant while an extra or missing
  // key fails. The inner list of two strings becomes an array, since a JSON object would need its
  // elements to be pairs.
  EXPECT_EQ(json::parse(inits[0].body), (json{{"filename", "demo.MP4"},
                                              {"size_bytes", bytes.size()},
                                              {"content_type", "video"},
                                              {"tags", {"demo", "q3"}},
                                              {"project_id", kUploadProject}}));

  // The id the fake routes gave out for this init; the PUT path, the completion path and the reply
  // text must all repeat it.
  const std::string id = routes->initialized().at(0);
  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/objects/" + id);
  // Names are collected in the order they arrived, so the comparison catches an added header as
  // well as a missing or reordered one.
  std::vector<std::string> names;
  for (const auto& [name, value] : puts[0].headers) names.push_back(name);
  // The init reply's headers and nothing of the API's: no key, no agent.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "x-amz-meta-origin", "Content-Length"}));
  EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(puts[0].header("Content-Length"), std::to_string(bytes.size()));
  // The body is checked by its length and digest, the two things the store reports about it here.
  EXPECT_EQ(puts[0].body_bytes, bytes.size());
  EXPECT_EQ(puts[0].body_digest, media_fnv(bytes));

  const auto completes = api_requests("/complete-upload");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].path, std::string("/api/v1/workspaces/") + kUploadWorkspace + "/content/" + id + "/complete-upload");
  EXPECT_EQ(json::parse(completes[0].body), json::object());
  // A local file must not also be registered by address, which is the other road the index action
  // can take.
  EXPECT_TRUE(api_requests("/content/external").empty());

  const std::string text = media_reply_first_text(*outcome);
  EXPECT_EQ(text, "Media indexed with content_id: " + id + " (status: processing). Next: call media(action=\"status\", content_id=\"" +
                      id + "\") until indexed, then media(action=\"search\", query=\"...\") or media(action=\"list\").");
}

// Each case leaves exactly one reason standing first, and the full message is compared, so the
// table also fixes which guard speaks when several would apply.
TEST_F(MediaUploadTest, LocalGuardsRefuseBeforeAnythingIsSent) {
  const fs::path outside_dir = dir.path() / "elsewhere";
  qx::testing::write_file(outside_dir / "clip.mp4", "x");
  qx::testing::write_file(root / ".config" / "shot.png", "x");
  qx::testing::write_file(root / ".env", "KEY=1");
  qx::testing::write_file(root / "id_rsa", "key");
  fs::create_directories(dir.path() / "home" / ".ssh");
  qx::testing::write_file(dir.path() / "home" / ".ssh" / "photo.png", "x");
  // The link has a harmless name and lies in the root, but its target is a credentials folder. The
  // expected message shows the path as given and names .ssh, so the resolved path is judged. The
  // target is also outside the root, yet the sensitive folder is the reason reported, so that
  // check comes before containment.
  fs::create_symlink(dir.path() / "home" / ".ssh", root / "pics");
  fs::create_directories(root / "folder.mp4");
  // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
  // guard that opened the file before checking its kind could hang the test.
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
  // One byte past the limit, 536870912 + 1 = 536870913, which is the size the message must show.
  // The counterpart of exactly the limit has its own test.
  make_sparse(root / "huge.mp4", MEDIA_ASSET_BYTE_LIMIT + 1);

  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const std::string secrets = ". Secrets and credentials are never uploaded.";
  const std::string opt_in = "(pass allow_broad=true or set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).";
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {root / "missing.mp4", "media(action=\"index\") cannot access file_path " + q(root / "missing.mp4") + ": No such file or directory"},
      {root / "folder.mp4", "media(action=\"index\") requires file_path to be a regular file, not a directory or special file: " + q(root / "folder.mp4") + "."},
      {root / "pipe.mp4", "media(action=\"index\") requires file_path to be a regular file, not a directory or special file: " + q(root / "pipe.mp4") + "."},
      {root / "huge.mp4", "media(action=\"index\") refuses " + q(root / "huge.mp4") + ": 536870913 bytes exceeds the 536870912-byte single-asset limit."},
      {root / ".config" / "shot.png", "media(action=\"index\") refuses " + q(root / ".config" / "shot.png") + " because it lives inside a sensitive directory (.config)" + secrets},
      {root / "pics" / "photo.png", "media(action=\"index\") refuses " + q(root / "pics" / "photo.png") + " because it lives inside a sensitive directory (.ssh)" + secrets},
      {root / ".env", "media(action=\"index\") refuses " + q(root / ".env") + " because '.env' matches the blocked-file filter (secrets, keys, archives, and binaries are never uploaded)" + secrets},
      {root / "id_rsa", "media(action=\"index\") refuses " + q(root / "id_rsa") + " because 'id_rsa' matches the blocked-file filter (secrets, keys, archives, and binaries are never uploaded)" + secrets},
      {outside_dir / "clip.mp4", "media(action=\"index\") refuses " + q(outside_dir / "clip.mp4") + " because it is outside the active project root '" + root.string() + "'. Move the asset into the project, or opt in explicitly " + opt_in},
  };
  for (const Case& c : cases) {
    auto outcome = index_file(c.path);
    ASSERT_FALSE(outcome.ok()) << c.path;
    EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_EQ(media_error_text(outcome.error()), c.message);
  }
  // Checked once after the loop, so it covers the whole table: neither host saw a single request.
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(store.requests().empty());
}

// Past the index guards, which judge the path: the opened file is refused
// when it lies on a pseudo-filesystem or resolves to a secret's name, even
// with broad ingestion allowed, before the init request.
TEST_F(MediaUploadTest, PseudoFilesAndLinksToSecretsAreNeverSent) {
  // The target has a blocked name while the link to it is called clip.mp4, so only looking through
  // the link reveals the secret.
  qx::testing::write_file(root / ".env", "KEY=1");
  fs::create_symlink("/proc/self/environ", root / "environ.mp4");
  fs::create_symlink(root / ".env", root / "clip.mp4");
  const std::string pseudo =
      " because it is on the proc pseudo-filesystem, live system state rather than a stored file";
  struct Case {
    fs::path path;
    std::string message;
  };
  // The expected texts begin with "media upload refused" instead of the index action's prefix,
  // which shows that the refusal comes from the later step that opens the file. For a link the
  // message quotes the link's path, and for the secret it gives the target's name, .env, as the
  // reason.
  const Case cases[] = {
      {"/proc/self/environ", "media upload refused: '/proc/self/environ'" + pseudo},
      {"/proc/self/cmdline", "media upload refused: '/proc/self/cmdline'" + pseudo},
      {root / "environ.mp4",
       "media upload refused: '" + (root / "environ.mp4").string() + "'" + pseudo},
      {root / "clip.mp4",
       "media upload refused: '" + (root / "clip.mp4").string() +
           "' because '.env' marks it as a secret: environment files, keys, credentials and "
           "what lies in credential folders are never uploaded"},
  };
  for (const Case& c : cases) {
    MediaInput input;
    input.file_path = c.path.string();
    // The /proc paths lie outside the project root. Without the opt-in the containment guard would
    // refuse them first and the check on the opened file would not be reached.
    input.allow_broad = true;
    auto outcome = index(std::move(input));
    ASSERT_FALSE(outcome.ok()) << c.path;
    EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_EQ(media_error_text(outcome.error()), c.message);
  }
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(store.requests().empty());
}

// Bytes that are a key or a key store, whatever the file is called, are
// refused before the upload is announced: the whole file is judged first,
// so a key deep in a large file is refused as one at its start is.
TEST_F(MediaUploadTest, AKeyInTheBytesIsNeverSent) {
  const std::string key = qx::testing::openssh_private_key();
  std::string frames;
  // More than three windows of filler stand before the key in long.mp4 and as many after it, so a
  // check of just the first or last window would miss it.
  for (int i = 0; frames.size() < 3 * types::UploadStream::kWindowBytes; ++i) {
    frames += "frame " + std::to_string(i) + "\n";
  }
  // The extensions are ordinary document, image and video ones, so the name-based filter has no
  // reason to object and the content has to give the files away.
  qx::testing::write_file(root / "deploy.pdf", key);
  qx::testing::write_file(root / "store.png", qx::testing::java_keystore());
  qx::testing::write_file(root / "long.mp4", frames + key + frames);
  const std::string held = "' because it holds a private key (an OpenSSH private key): private "
                           "keys are never uploaded, whatever the file is called";
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {root / "deploy.pdf", "media upload refused: '" + (root / "deploy.pdf").string() + held},
      {root / "store.png",
       "media upload refused: '" + (root / "store.png").string() +
           "' because it is a key store (a Java KeyStore): password databases and key stores are "
           "never uploaded, whatever the file is called"},
      {root / "long.mp4", "media upload refused: '" + (root / "long.mp4").string() + held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Clearing per case ties the checks below to the file just tried.
    api.clear_requests();
    auto outcome = index_file(c.path);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(media_error_text(outcome.error()), c.message);
    EXPECT_TRUE(api_requests("/content/uploads/init").empty());
    EXPECT_TRUE(api_requests("/complete-upload").empty());
  }
  EXPECT_TRUE(store.requests().empty());
}

// A JSON file whose one-line base64 value encodes a PEM key 700 KiB in is
// refused as the whole-file reader refuses it, wherever its value begins,
// read whole as a file of its size is and judged in windows as one of
// 64 MiB is (windows of 512 KiB here, whose edges cut the value at each
// phase): nothing is announced or sent. Without the key it goes up whole
// on both roads.
TEST_F(MediaUploadTest, ABase64ValueHoldingAKeyIsRefusedAsTheWholeFileReaderRefusesIt) {
  const std::string pem =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(9));
  // In base64 these 700 KiB grow by a third to about 955,700 characters, so the key starts in the
  // second 512 KiB window, well away from the start of the file.
  const std::string head = qx::testing::made_up_bytes(700 << 10, 5);
  const std::string tail = qx::testing::made_up_bytes(100 << 10, 6);
  const auto json_of_base64 = [](std::size_t at, std::string_view inner) {
    // The text before the value is two characters, then at - 5 letters, then three more, which
    // makes exactly at characters. With at = 6 the key is a single "d" and the value begins at
    // offset 6. The subtraction is unsigned, so at must be at least 5.
    return "{\"" + std::string(at - 5, 'd') + "\":\"" + types::base64_standard(inner) + "\"}";
  };
  MediaUploadOptions in_windows = in_root();
  // Lowering the whole-read bound to one window sends this file down the windowed road, although
  // its size alone would have it read whole by default.
  in_windows.stream_sizes = {.whole_bytes = types::UploadStream::kWindowBytes,
                             .window_bytes = types::UploadStream::kWindowBytes,
                             .held_bytes = 128 * 1024};
  // The reference reader gets the same root and the upload rules but no size cap, so its verdict
  // depends on the content alone.
  const types::GuardedReadOptions whole{
      .limit = types::kNoSizeCap, .for_upload = true, .places = {.project_root = root}};
  // Base64 is decoded in groups of four characters, and a window's length is a multiple of four.
  // The starts 6, 7, 8 and 9 leave remainders 2, 3, 0 and 1, so window edges fall at all four
  // positions within a group.
  for (std::size_t at = 6; at < 10; ++at) {
    SCOPED_TRACE("the value at " + std::to_string(at));
    const fs::path file = root / ("value-" + std::to_string(at) + ".json");
    qx::testing::write_file(file, json_of_base64(at, head + pem + tail));
    auto read = types::read_guarded(file, whole);
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(read.error().failure, types::GuardedFailure::PrivateKey);
    // The expected text is built from the reader's own description, so both upload roads must
    // agree with it word for word, and a change of wording there does not need repeating here.
    const std::string refused =
        "media upload refused: '" + file.string() + "' because " + types::describe(read.error(), 0);
    auto indexed = index_file(file);
    ASSERT_FALSE(indexed.ok());
    EXPECT_EQ(media_error_text(indexed.error()), refused);
    auto windowed = upload_media(client, request_for(file), in_windows);
    ASSERT_FALSE(windowed.ok());
    EXPECT_EQ(media_error_text(windowed.error()), refused);
  }
  EXPECT_TRUE(api_requests("/content/uploads/init").empty());
  EXPECT_TRUE(api_requests("/complete-upload").empty());
  EXPECT_TRUE(store.requests().empty());

  // The key is replaced by the same number of made-up bytes, so the file keeps its length and
  // layout and the missing key is the only thing that can explain its acceptance.
  const std::string plain =
      json_of_base64(6, head + qx::testing::made_up_bytes(pem.size(), 11) + tail);
  qx::testing::write_file(root / "plain.json", plain);
  ASSERT_TRUE(index_file(root / "plain.json").ok());
  auto windowed = upload_media(client, request_for(root / "plain.json"), in_windows);
  ASSERT_TRUE(windowed.ok()) << media_error_text(windowed.error());
  const auto puts = store.puts();
  // One PUT from the whole read and one from the windowed run; the refused files above added none.
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& put : puts) {
    EXPECT_EQ(put.body_bytes, plain.size());
    EXPECT_EQ(put.body_digest, media_fnv(plain));
  }
}

TEST_F(MediaUploadTest, OptInAndMissingRootAndTheRemoteCaller) {
  const fs::path outside = dir.path() / "elsewhere" / "photo.jpeg";
  qx::testing::write_file(outside, "jpeg");

  // The same input is reused with the flag changed, which works because index() takes a copy.
  MediaInput broad;
  broad.file_path = outside.string();
  broad.allow_broad = true;
  auto accepted = index(broad);
  ASSERT_TRUE(accepted.ok()) << media_error_text(accepted.error());
  EXPECT_EQ(json::parse(api_requests("/uploads/init").at(0).body).at("content_type"), "image");
  // A false allow_broad does not undo the variable's opt-in.
  broad.allow_broad = false;
  // Refused because the variable is not set yet. It sends nothing, so the count below stays at
  // two: the accepted call before it and the one after it.
  ASSERT_FALSE(index(broad).ok());
  settings.set("QUORVELANTRIX_ALLOW_BROAD_INGEST", "yes");
  auto by_variable = index(broad);
  ASSERT_TRUE(by_variable.ok()) << media_error_text(by_variable.error());
  EXPECT_EQ(api_requests("/uploads/init").size(), 2u);
  // The opt-in has to be gone again, otherwise the next case would be let through in spite of
  // having no root.
  settings.unset("QUORVELANTRIX_ALLOW_BROAD_INGEST");

  // A session bound to no folder contains nothing, but an address still goes.
  sessions = std::make_shared<session::SessionManager>(client, qx::testing::fake_client_config(api.base_url()));
  qx::testing::write_file(root / "x.png", "png");
  auto unrooted = index_file(root / "x.png");
  ASSERT_FALSE(unrooted.ok());
  EXPECT_EQ(media_error_text(unrooted.error()),
            "media(action=\"index\") refuses '" + (root / "x.png").string() +
                "' because there is no active project root to contain it. Initialize a project first, or opt in "
                "explicitly (pass allow_broad=true or set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
  MediaInput by_url;
  // The path ends in "watch" with no extension, so the request falls back to the file name
  // external-media.mp4. The given content type "clips" is not passed on as written; the body says
  // video.
  by_url.external_url = "https://cdn.example.com/v/watch?id=7";
  by_url.content_type = "clips";
  // This session was never given a scope, so the workspace has to come with the input. No project
  // is known either, which is why project_id is expected to be null.
  by_url.workspace_id = kUploadWorkspace;
  auto fetched = index(by_url);
  ASSERT_TRUE(fetched.ok()) << media_error_text(fetched.error());
  EXPECT_EQ(json::parse(api_requests("/content/external").at(0).body),
            (json{{"external_url", "https://cdn.example.com/v/watch?id=7"},
                  {"filename", "external-media.mp4"},
                  {"content_type", "video"},
                  {"tags", json::array()},
                  {"project_id", nullptr}}));

  // In the HTTP role the caller names the root, so no file is looked at,
  // whoever the caller is.
  types::ClientConfig remote = qx::testing::fake_client_config(api.base_url());
  // The session still has no root, yet the expected message speaks of the gateway and not of the
  // missing root, so the gateway check must come first. The file does exist, which rules out an
  // access error.
  remote.gateway_mode = true;
  client.replace_config(remote);
  // Drops the earlier uploads from the log, so the empty list at the end speaks for this call
  // alone.
  api.clear_requests();
  auto refused = index_file(root / "x.png");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(media_error_text(refused.error()),
            "media(action=\"index\") refuses '" + (root / "x.png").string() +
                "' because local files are not read for a caller of the HTTP gateway. Pass "
                "external_url instead.");
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(MediaUploadTest, AnAddressBesideAFileIsCheckedButTheFileGoesUp) {
  qx::testing::write_file(root / "slides.pdf", "%PDF");
  MediaInput bad;
  bad.file_path = (root / "slides.pdf").string();
  // The file itself is acceptable, so only the address can cause the refusal. It must be checked
  // even though the upload would not use it.
  bad.external_url = "http://169.254.169.254/";
  auto refused = index(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(media_error_text(refused.error()).find("'169.254.169.254'"), std::string::npos);
  EXPECT_TRUE(api.requests().empty());

  bad.external_url = "https://example.com/deck.pdf";
  ASSERT_TRUE(index(bad).ok());
  // The count of one belongs to the second call. With both sources given, the file is uploaded and
  // the address is not registered.
  EXPECT_EQ(api_requests("/uploads/init").size(), 1u);
  EXPECT_TRUE(api_requests("/content/external").empty());
  EXPECT_EQ(store.puts().size(), 1u);
}

TEST_F(MediaUploadTest, AFileOfExactlyTheLimitPassesBothGuards) {
  make_sparse(root / "exact.mov", MEDIA_ASSET_BYTE_LIMIT);
  // Stopping at the init reply shows both size guards let it through
  // without sending half a gigabyte (it is still read and judged whole
  // before the init, which is what this test's time goes on).
  api.route("POST", "/api/v1/workspaces/:ws/content/uploads/init", qx::testing::replies::json(R"({"content_id":"c1"})"));
  auto outcome = index_file(root / "exact.mov");
  ASSERT_FALSE(outcome.ok());
  // The guards report Validation errors. A Tool error therefore shows that the request got past
  // them and failed on the service's reply.
  EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Tool);
  EXPECT_EQ(media_error_text(outcome.error()), "No upload_url in upload init response");
  EXPECT_EQ(json::parse(api_requests("/uploads/init").at(0).body).at("size_bytes"), MEDIA_ASSET_BYTE_LIMIT);
  EXPECT_TRUE(store.requests().empty());
}

TEST_F(MediaUploadTest, BadInitRepliesSendNoPut) {
  qx::testing::write_file(root / "a.png", "png");
  // An address that would work, so a row using it can fail only because of its id or its headers.
  const std::string good_url = store.url_for("k");
  struct Case {
    json reply;
    types::ClientErrorKind kind;
    std::string message;
  };
  // An id must be a non-empty string usable as a path segment: 7 counts as missing, while "" and
  // ".." would alter the completion path. A line break in a header value would begin a new header
  // line, and a space is not allowed in a header name. Defects in the ids or a missing address are
  // Tool errors; an unusable address or header is a Network error.
  const Case cases[] = {
      {json{{"upload_url", good_url}}, types::ClientErrorKind::Tool, "No content_id in upload init response"},
      {json{{"content_id", 7}, {"upload_url", good_url}}, types::ClientErrorKind::Tool, "No content_id in upload init response"},
      {json{{"content_id", "c1"}}, types::ClientErrorKind::Tool, "No upload_url in upload init response"},
      {json{{"content_id", ".."}, {"upload_url", good_url}}, types::ClientErrorKind::Tool, "Invalid content_id in upload init response"},
      {json{{"content_id", ""}, {"upload_url", good_url}}, types::ClientErrorKind::Tool, "Invalid content_id in upload init response"},
      {json{{"content_id", "c1"}, {"upload_url", "ftp://127.0.0.1/k"}}, types::ClientErrorKind::Network, "unsupported upload URL"},
      {json{{"content_id", "c1"}, {"upload_url", "objects/k"}}, types::ClientErrorKind::Network, "unsupported upload URL"},
      {json{{"content_id", "c1"}, {"upload_url", good_url}, {"headers", {{"X-Meta", "a\r\nAuthorization: x"}}}},
       types::ClientErrorKind::Network, "invalid upload header X-Meta"},
      {json{{"content_id", "c1"}, {"upload_url", good_url}, {"headers", {{"Bad Name", "v"}}}},
       types::ClientErrorKind::Network, "invalid upload header Bad Name"},
  };
  for (const Case& c : cases) {
    // Replaces the init reply for the next call. upload_media is then called directly, so the
    // error is seen as the upload returns it.
    api.route("POST", "/api/v1/workspaces/:ws/content/uploads/init", qx::testing::replies::json(c.reply.dump()));
    auto result = upload_media(client, request_for(root / "a.png"), in_root());
    ASSERT_FALSE(result.ok()) << c.reply.dump();
    EXPECT_EQ(result.error().kind(), c.kind) << c.reply.dump();
    EXPECT_EQ(media_error_text(result.error()), c.message);
  }
  // Bad replies are caught before contact with the store, so there is no PUT to undo and nothing
  // to complete.
  EXPECT_TRUE(store.requests().empty());
  EXPECT_TRUE(api_requests("/complete-upload").empty());
}

TEST_F(MediaUploadTest, ARefusedOrStalledPutEndsTheUpload) {
  qx::testing::write_file(root / "b.png", std::string(70'000, 'b'));
  struct Case {
    qx::testing::Reply reply;
    std::uint16_t status;
    types::ApiErrorCode code;
    std::string message;
  };
  // The status decides the code: 403 and 429 have their own, while 413 and 307 fall to
  // UnknownError. The texts "expired" and "too big" from the replies do not appear in the expected
  // messages, which are made from the status line.
  const Case cases[] = {
      {qx::testing::replies::error(403, "expired"), 403, types::ApiErrorCode::Forbidden, "Upload failed: 403 Forbidden"},
      {qx::testing::replies::error(413, "too big"), 413, types::ApiErrorCode::UnknownError, "Upload failed: 413 Payload Too Large"},
      {qx::testing::replies::error(429, "slow down"), 429, types::ApiErrorCode::RateLimited, "Upload failed: 429 Too Many Requests"},
      {qx::testing::replies::redirect(307, store.url_for("moved")), 307, types::ApiErrorCode::UnknownError, "Upload failed: 307 Temporary Redirect"},
  };
  for (const Case& c : cases) {
    // The log is emptied per case, so the count of one below means one PUT for this status, with
    // no retry after 429 and no second request to the redirect's target.
    store.service().clear_requests();
    store.answer(c.reply);
    auto result = upload_media(client, request_for(root / "b.png"), in_root());
    ASSERT_FALSE(result.ok()) << c.status;
    // The lookup gives null when the error is of another kind, so the assertion stops the test
    // before the fields are read.
    const auto* http = result.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr) << media_error_text(result.error());
    EXPECT_EQ(http->status, c.status);
    EXPECT_EQ(http->code, c.code);
    EXPECT_EQ(http->message, c.message);
    // Sent once, the redirect not followed.
    EXPECT_EQ(store.requests().size(), 1u);
  }
  EXPECT_TRUE(api_requests("/complete-upload").empty());

  store.answer(qx::testing::replies::slow(qx::testing::Reply{200, {}, ""}, std::chrono::seconds(10)));
  MediaUploadOptions quick = in_root();
  std::uint64_t limited_size = 0;
  // Stands in for the real limit, which would be at least 60 seconds, and records the size it is
  // asked about, to show that the file's length is what gets passed in.
  quick.put_time_limit = [&](std::uint64_t size) {
    limited_size = size;
    return std::chrono::milliseconds(300);
  };
  const auto start = std::chrono::steady_clock::now();
  auto stalled = upload_media(client, request_for(root / "b.png"), quick);
  // Five seconds lies between the 300 ms limit and the 10 s answer, so finishing earlier proves
  // that the limit ended the wait, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind(), types::ClientErrorKind::Network);
  EXPECT_EQ(limited_size, 70'000u);
  EXPECT_TRUE(api_requests("/complete-upload").empty());
}

// Files indexed one after another go up on the one connection the store
// keeps, a new one once the store closed it or an upload was cut off on
// it; a PUT the store refuses fails its own file only, a file changed
// since it was judged is not sent, and every body the store took is byte
// for byte what its file held, read whole or in windows.
TEST_F(MediaUploadTest, FilesInARowShareTheStoresConnectionAndEachLandsAsItWas) {
  struct File {
    fs::path path;
    std::string bytes;
    qx::testing::Reply answer;
    std::string failure;  // empty: uploaded
    bool changed_once_judged = false;
  };
  const qx::testing::Reply ok{200, {}, ""};
  qx::testing::Reply closing = ok;
  closing.close_after = true;
  // Past the whole-read bound given below: judged and sent in windows.
  constexpr std::size_t kWindowed = (1200 << 10) + 7;
  // The order matters. The refused b shows that the connection survives an error, c has it closed
  // by the store, d opens a new one, e breaks that one from this side, and f needs a third. Each
  // file has its own seed, so a body sent under another file's id would not match.
  const std::vector<File> files = {
      {root / "a.mp4", qx::testing::made_up_bytes(300 << 10, 1), ok, ""},
      {root / "b.mp4", qx::testing::made_up_bytes(70 << 10, 2),
       qx::testing::replies::error(503, "busy"), "Upload failed: 503 Service Unavailable"},
      {root / "c.mp4", qx::testing::made_up_bytes(kWindowed, 3), closing, ""},
      {root / "d.mp4", qx::testing::made_up_bytes(200 << 10, 4), ok, ""},
      {root / "e.mp4", qx::testing::made_up_bytes(kWindowed, 5), ok,
       "the file changed while it was read", true},
      {root / "f.mp4", qx::testing::made_up_bytes(kWindowed, 6), ok, ""},
  };
  // Tells the two callbacks below which file is in turn. The route handler answers for the fake
  // service and may run on another thread while this one is inside upload_media, hence the atomic.
  std::atomic<const File*> current{nullptr};
  store.service().route("PUT", "/objects/*",
                        [&](const RecordedRequest&) { return current.load()->answer; });
  MediaUploadOptions options = in_root();
  options.stream_sizes = {.whole_bytes = types::UploadStream::kWindowBytes,
                          .window_bytes = types::UploadStream::kWindowBytes,
                          .held_bytes = 128 * 1024};
  // Asked once the file is judged and announced, just before its PUT.
  options.put_time_limit = [&](std::uint64_t size) {
    const File& file = *current.load();
    if (file.changed_once_judged) {
      std::string changed = file.bytes;
      // Flipping one bit keeps the length the same, so a comparison of sizes alone would not
      // notice the change.
      changed[0] = static_cast<char>(changed[0] ^ 1);
      qx::testing::write_file(file.path, changed);
    }
    // The real limit is still returned, so the hook alters nothing about timing.
    return media_put_time_limit(size);
  };
  std::size_t closed_before = 0;
  std::vector<const File*> landed;
  for (const File& file : files) {
    SCOPED_TRACE(file.path.filename().string());
    // Has to be set before the upload starts, because both callbacks read it during the call.
    current = &file;
    qx::testing::write_file(file.path, file.bytes);
    auto result = upload_media(client, request_for(file.path), options);
    if (file.failure.empty()) {
      EXPECT_TRUE(result.ok()) << media_error_text(result.error());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(media_error_text(result.error()), file.failure);
    }
    // The refused b counts as landed: the store took its whole body before answering 503. Only the
    // changed file is left out.
    if (!file.changed_once_judged) landed.push_back(&file);
    if (file.answer.close_after) {
      // The close has reached this side before the next upload looks.
      ASSERT_TRUE(
          store.service().wait_for_closed_by_fake(++closed_before, std::chrono::seconds(10)));
    }
  }
  // The changed file's PUT was cut off before its body was whole: the store
  // kept nothing of it.
  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), landed.size());
  const std::vector<std::string> ids = routes->initialized();
  // Six ids, because the changed file was announced too; only its PUT failed.
  ASSERT_EQ(ids.size(), files.size());
  std::vector<std::string> landed_ids;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Leaves out the id of e, so that landed_ids, landed and puts line up by index: a, b, c, d and
    // f become 0 to 4.
    if (!files[i].changed_once_judged) landed_ids.push_back(ids[i]);
  }
  for (std::size_t i = 0; i < landed.size(); ++i) {
    EXPECT_EQ(puts[i].path, "/objects/" + landed_ids[i]) << i;
    EXPECT_EQ(puts[i].body_bytes, landed[i]->bytes.size()) << i;
    EXPECT_EQ(puts[i].body_digest, media_fnv(landed[i]->bytes)) << i;
  }
  // a, b and c on the first connection, d (and the cut-off e) on the one
  // opened after c's was closed, f on a third.
  EXPECT_EQ(puts[1].connection, puts[0].connection);
  EXPECT_EQ(puts[2].connection, puts[0].connection);
  EXPECT_NE(puts[3].connection, puts[2].connection);
  EXPECT_NE(puts[4].connection, puts[3].connection);
  // The comparisons above cover only PUTs that arrived whole. The total also rules out an extra
  // connection opened for the cut-off e.
  EXPECT_EQ(store.service().connections_opened(), 3u);
  // Completed in order, the refused and the changed ones left out.
  std::vector<std::string> completed;
  for (const auto& r : api_requests("/complete-upload")) completed.push_back(r.path);
  // Takes the index into files, not into landed, so 0, 2, 3 and 5 below are a, c, d and f.
  const auto complete_path = [&](std::size_t i) {
    return std::string("/api/v1/workspaces/") + kUploadWorkspace + "/content/" + ids[i] +
           "/complete-upload";
  };
  EXPECT_EQ(completed, (std::vector<std::string>{complete_path(0), complete_path(2),
                                                 complete_path(3), complete_path(5)}));
}

TEST_F(MediaUploadTest, TheReplyNamesTheIdTheServiceGave) {
  qx::testing::write_file(root / "c.wav", "RIFF");
  struct Case {
    json reply;
    std::string shown;
  };
  // The field "id" is used only when content_id is absent. In the second row content_id is present
  // but a number, so the reply says unknown instead of turning to "id", and a missing status also
  // reads unknown. The call succeeds either way, since the upload itself is done.
  const Case cases[] = {
      {json{{"id", "by-id"}, {"status", "uploaded"}}, "by-id (status: uploaded)"},
      {json{{"content_id", 42}, {"id", "ignored"}}, "unknown (status: unknown)"},
  };
  for (const Case& c : cases) {
    api.route("POST", "/api/v1/workspaces/:ws/content/:c/complete-upload", qx::testing::replies::json(c.reply.dump()));
    auto outcome = index_file(root / "c.wav");
    ASSERT_TRUE(outcome.ok()) << media_error_text(outcome.error());
    // Only the beginning is compared; the sentence goes on with the next steps, whose wording is
    // pinned in the three-step test.
    EXPECT_TRUE(media_reply_first_text(*outcome).starts_with("Media indexed with content_id: " + c.shown)) << media_reply_first_text(*outcome);
  }
  EXPECT_EQ(json::parse(api_requests("/uploads/init").at(0).body).at("content_type"), "audio");
}

// A base of 60 seconds plus one for each MiB begun: a single byte and a full MiB both give 61, so
// the division rounds up. The limit of 536,870,912 bytes is 512 MiB and gives 572 seconds.
TEST(MediaUploadLimit, GrowsBySecondPerStartedMib) {
  EXPECT_EQ(media_put_time_limit(0), std::chrono::seconds(60));
  EXPECT_EQ(media_put_time_limit(1), std::chrono::seconds(61));
  EXPECT_EQ(media_put_time_limit(std::uint64_t{1} << 20), std::chrono::seconds(61));
  EXPECT_EQ(media_put_time_limit(MEDIA_ASSET_BYTE_LIMIT), std::chrono::seconds(60 + 512));
}

}  // namespace
}  // namespace qx::tools
