/*
 * Answers three read-only project views. Each one first turns the call's scope into a project id,
 * and a failure there or in the request goes back to the caller as the error. The overview may
 * come from the response cache, while the statistics are requested on each call. The file listing
 * has two roads to its result: a digest read straight from the reply bytes and, where that yields
 * none, the decoded JSON. Both roads build their sentence in files_text and must choose the
 * checkout annotation alike.
 */
#include "mcp-tools/domains/project/overview_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_text_value.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kOverviewLoadedText = "Project overview loaded.";
constexpr std::string_view kStatisticsLoadedText = "Project statistics loaded.";
// The leading space matters, because files_text appends this directly after the full stop of its
// sentence.
constexpr std::string_view kFilesNotConfirmedNote =
    " The hosted service did not confirm this exact checkout; this may be the canonical project "
    "file list rather than the active worktree overlay.";

// Looks the project up and keeps just its id. The action name is handed on for the refusal, as in
// "project_id is required for files." when the call names no project.
Result<types::Uuid, types::ClientError> views_project_id(const ProjectCall& call,
                                                         std::string_view action) {
  auto project = resolve_read_only_project_scope(
      call.handles, action, call.scope.effective_folder_path, call.scope.effective_workspace,
      call.scope.explicit_project, call.scope.effective_project);
  if (!project) return err(std::move(project).error());
  return project->id;
}

// An absent value stays absent, so it is not turned into page 1. The maximum is taken while the
// value is still signed: -3 and 0 give 1 and 25 stays 25, whereas casting -3 first would give a
// huge page number.
std::optional<std::uint64_t> views_at_least_one(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 1));
}

// A missing member and one that is not an array both count as 0.
std::size_t views_array_length(const json& reply, std::string_view key) {
  const json* member = types::json_member(reply, key);
  return member != nullptr && member->is_array() ? member->size() : 0;
}

// `total` counts when it is an integer; `unconfirmed`: a checkout was asked
// about and the service did not match it.
std::string files_text(std::size_t count, const json* total, bool unconfirmed) {
  // A null total never differs, which selects the short sentence. Any other total must hold an
  // integer, since get would throw on a string. With count 50, a total of 120 gives "Found 50
  // indexed files on this page (120 total indexed)." and a total of 50 gives "Found 50 indexed
  // files."
  bool total_differs = false;
  if (total != nullptr) {
    // nlohmann stores parsed non-negative integers as unsigned and negative ones as signed, so
    // each kind is compared in its own type. The test for a negative value comes before the cast,
    // so that -1 cannot wrap round and equal a count.
    total_differs = total->is_number_unsigned()
                        ? total->get<std::uint64_t>() != count
                        : total->get<std::int64_t>() < 0 ||
                              static_cast<std::uint64_t>(total->get<std::int64_t>()) != count;
  }
  std::string text;
  if (total_differs) {
    text = "Found " + std::to_string(count) + " indexed files on this page (" + total->dump() +
           " total indexed).";
  } else {
    text = "Found " + std::to_string(count) + " indexed files.";
  }
  if (unconfirmed) text += kFilesNotConfirmedNote;
  return text;
}

// What the text of `files` takes from a reply object, read without building
// it, and where its members end.
struct FilesDigest {
  std::size_t files = 0;
  // Tells an empty array from a member that is absent or of another type: an empty `files` still
  // wins over a filled `paths`.
  bool files_is_array = false;
  std::size_t paths = 0;
  bool paths_is_array = false;
  json total;  // null when absent
  std::optional<json> checkout_scope;
  // Belongs to the exact bytes the digest was read from, so it is of use only with that same body,
  // unchanged.
  types::ReplyObjectEnd end;
};

// None where only the decoded reply tells: anything but an object
// parse_json accepts whole, the envelope the decoder takes off (`data`) and
// an annotation of the reply's own, which the one written here would
// repeat. Elsewhere the decoded road would find the very same object.
std::optional<FilesDigest> read_files_digest(std::string_view body) {
  FilesDigest digest;
  const auto count = [](types::JsonReader& reader, std::size_t& n, bool& is_array) {
    // Needed for a repeated name: the callback below does not run for an empty array, so three
    // entries followed by a second, empty `files` would otherwise still count 3.
    n = 0;
    return types::read_array_elements(
        reader,
        [&](std::size_t index) {
          // The index starts at 0, so the last element visited leaves the length: three entries
          // end with index 2 and n = 3.
          n = index + 1;
          return reader.skip_value(true);
        },
        &is_array);
  };
  // A repeated name counts as its last value, as parsing keeps it.
  const auto end =
      types::read_reply_object(body, [&](std::string_view key, types::JsonReader& reader) {
        // Returning false ends the read without a digest, which sends run_project_files down the
        // decoded road.
        if (key == "data" || key == "mcp_checkout_scope") return false;
        if (key == "files") return count(reader, digest.files, digest.files_is_array);
        if (key == "paths") return count(reader, digest.paths, digest.paths_is_array);
        // The assignment clears an earlier `total` and yields the member itself for the reader to
        // fill. The emplace below does the same for `checkout_scope`.
        if (key == "total") return reader.value(digest.total = json());
        if (key == "checkout_scope") return reader.value(digest.checkout_scope.emplace());
        return reader.skip_value(true);
      });
  if (!end) return std::nullopt;
  digest.end = *end;
  return digest;
}

// The listing's text and structured copy from its own bytes: the copy stays
// text, with the checkout annotation written after the reply's members.
types::ToolResult files_result_from_text(std::string body, const FilesDigest& digest,
                                         const std::optional<std::string>& folder,
                                         const std::optional<client::CheckoutStatusScope>& checkout) {
  // There are three cases: a local checkout is compared with the scope the service reported, a
  // folder without one is marked unavailable, and without a folder there is no annotation.
  // run_project_files makes the same choice on its decoded road, so change both together.
  std::optional<json> annotation;
  if (checkout) {
    annotation = client::checkout_scope_annotation(
        digest.checkout_scope ? &*digest.checkout_scope : nullptr, *checkout);
  } else if (folder) {
    annotation = client::unavailable_checkout_scope_annotation();
  }
  // Both annotation builders have to supply a boolean `matched`: the non-const [] would insert
  // null for a missing one, and get<bool> would then throw. Without an annotation the listing
  // counts as confirmed.
  const bool unconfirmed = annotation && !(*annotation)["matched"].get<bool>();
  // `files` is preferred even when empty, then `paths`, then 0. files_reply_text keeps the same
  // order, so both roads report the same number.
  const std::size_t count = digest.files_is_array   ? digest.files
                            : digest.paths_is_array ? digest.paths
                                                    : 0;
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(files_text(
      count, digest.total.is_number_integer() ? &digest.total : nullptr, unconfirmed)));
  if (types::include_structured_content()) {
    std::string members;
    if (annotation) members = "\"mcp_checkout_scope\":" + annotation->dump();
    // The body moves in here untouched, because digest.end was measured on it.
    result.structured_content = types::json_value_with_members(std::move(body), digest.end, members);
  }
  result.is_error = false;
  return result;
}

}  // namespace

std::string project_files_request_path(const types::Uuid& project_id, const ProjectInput& input,
                                       const std::optional<client::CheckoutStatusScope>& checkout) {
  // The views point into the strings of `input`, which therefore has to outlive the building of
  // the path. An absent option stays absent instead of becoming an empty string.
  const auto text = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
  };
  return client::project_files_query_path(
      project_id, views_at_least_one(input.page), views_at_least_one(input.page_size),
      text(input.path_pattern), text(input.sort_by), text(input.sort_order), checkout);
}

// Reads the checkout annotation out of the reply itself, so it must run after the annotation has
// been added. A reply that is not an object gives a count of 0 and no total.
std::string files_reply_text(const json& reply) {
  std::size_t count = 0;
  const json* total = nullptr;
  if (reply.is_object()) {
    const json* files = types::json_member(reply, "files");
    count =
        files != nullptr && files->is_array() ? files->size() : views_array_length(reply, "paths");
    total = types::json_member(reply, "total");
    // Drops totals such as 12.5, "12" or null, as files_text accepts only an integer or no total.
    if (total != nullptr && !total->is_number_integer()) total = nullptr;
  }
  return files_text(count, total,
                    checkout_scope_requested(reply) && !checkout_scope_matched(reply));
}

// The project is resolved before the cache is consulted, so a failed lookup returns its error even
// when an overview is still stored.
ToolOutcome run_project_overview(const ProjectCall& call) {
  auto project = views_project_id(call, "overview");
  if (!project) return err(std::move(project).error());
  const std::optional<std::string> scope_key = client::request_user_scope_key();
  // Stays empty when the request has no user scope key. The overview is then not stored, since
  // nothing would tell one caller's copy from another's.
  std::optional<std::string> key;
  if (scope_key) key = client::project_overview_cache_key(*scope_key, *project);
  client::ResponseCache& cache = call.handles.client.cache();
  if (auto cached = client::response_cache_get(cache, key)) {
    return tool_result_from_text_and_json(std::string(kOverviewLoadedText), std::move(*cached));
  }
  auto reply =
      call.handles.client.get<types::JsonValue>("/projects/" + project->to_string() + "/overview");
  if (!reply) return err(std::move(reply).error());
  json value = std::move(reply).value().take();
  // Has to come before the next line, which moves the value away. A failed request has already
  // returned, so errors are not stored.
  if (key) client::response_cache_insert(cache, key, value, kProjectOverviewLifetime);
  return tool_result_from_text_and_json(std::string(kOverviewLoadedText), std::move(value));
}

ToolOutcome run_project_statistics(const ProjectCall& call) {
  auto project = views_project_id(call, "statistics");
  if (!project) return err(std::move(project).error());
  auto reply = call.handles.client.get<types::JsonValue>("/projects/" + project->to_string() +
                                                         "/statistics");
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(std::string(kStatisticsLoadedText),
                                        std::move(reply).value().take());
}

ToolOutcome run_project_files(const ProjectCall& call) {
  auto project = views_project_id(call, "files");
  if (!project) return err(std::move(project).error());
  const std::optional<std::string>& folder = call.scope.effective_folder_path;
  // A remote caller's folder names no checkout of this machine: neither
  // its locator nor this installation's id goes out with the listing.
  std::optional<client::CheckoutStatusScope> checkout;
  if (const auto local_folder = folder_on_this_disk(folder)) {
    checkout =
        client::checkout_status_scope(client::CheckoutScopeSources::for_process(), *local_folder);
  }
  // Sent raw, not through get as in the other two views, because the digest needs the body's own
  // bytes.
  auto response = call.handles.client.send(
      "GET", project_files_request_path(*project, call.input, checkout));
  if (!response) return err(std::move(response).error());
  // A listing of many paths is read for its text without building it; the
  // structured copy stays text until something reads it, which on stdio
  // nothing does.
  if (response->status != 204) {
    // The body is moved out only once a digest exists. Without one the response is still whole for
    // the decoder below.
    if (auto digest = read_files_digest(response->body)) {
      return files_result_from_text(std::move(response->body), *digest, folder, checkout);
    }
  }
  auto reply = client::decode_json_value_response(std::move(response).value());
  if (!reply) return err(std::move(reply).error());
  types::JsonValue annotated = std::move(reply).value();
  if (checkout) {
    annotated = client::checkout_scope_from_response(std::move(annotated), *checkout);
  } else if (folder) {
    annotated = client::with_unavailable_checkout_scope(std::move(annotated));
  }
  json value = annotated.take();
  // The sentence is made first, because the next line gives the value away.
  std::string text = files_reply_text(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
