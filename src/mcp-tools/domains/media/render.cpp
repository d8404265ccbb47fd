/*
 * Turns JSON media records into plain text for the agent. The list renderer walks the first
 * records, resolves an address for some of them and passes both to the item renderer, which builds
 * one entry. Field reads mostly go through small helpers that treat a missing, blank or wrongly
 * typed value as absent, so an odd record yields fallback words and not an exception. The one
 * network call is the download address lookup, and its failures are swallowed. The remaining
 * functions summarise text extraction, unwrap list replies, shorten text and dump JSON.
 */
#include "mcp-tools/domains/media/render.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/media.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// These limits shape the text only; the JSON value passed in is left whole.
constexpr std::size_t kMediaListShown = 8;
// A lookup can cost one blocking request, so this bounds the delay a list adds.
constexpr std::size_t kMediaListUrlLookups = 3;
constexpr std::size_t kMediaTitleChars = 120;
constexpr std::size_t kMediaMatchChars = 180;
constexpr std::size_t kMediaTagsShown = 5;

// A record's text value counts only when it is a string that is not blank;
// it is used trimmed.
std::optional<std::string> media_text_at(const json& record, std::string_view key) {
  // A list entry may be a bare string or number; it then reads as having no fields.
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The order of `keys` is the priority, and a blank value does not stop the search: with content_id
// " " and id "a1" the result is "a1".
std::optional<std::string> media_first_text(const json& record,
                                            std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = media_text_at(record, key)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> media_identifier(const json& record) {
  return media_first_text(record, {"content_id", "id"});
}

// The JSON library keeps signed and unsigned integers as separate kinds, so both are read. -1 and
// 3.0 give none.
std::optional<std::uint64_t> media_non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Three decimals, so 0.85672 prints as "0.857". snprintf bounds the write to the buffer and cuts
// longer text.
std::string media_score_text(double score) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", score);
  return buffer;
}

}  // namespace

std::optional<MediaUseUrl> resolve_media_use_url(const json& record,
                                                 const std::optional<types::Uuid>& workspace,
                                                 const client::McpClient& client) {
  if (!record.is_object()) return std::nullopt;
  // Ordered from the asset itself to mere previews: a thumbnail is used only when the record has
  // no fuller address. A hit here avoids the request below.
  if (auto direct = media_first_text(record, {"download_url", "external_url", "source_url", "url",
                                              "thumbnail_url", "preview_url"})) {
    // A record's own address carries no known lifetime, so none is shown.
    return MediaUseUrl{std::move(*direct), std::nullopt};
  }
  const auto identifier = media_identifier(record);
  if (!identifier) return std::nullopt;
  // An id that is not a UUID ends the lookup without a request.
  const auto content_id = types::Uuid::parse(*identifier);
  if (!content_id) return std::nullopt;
  // Best effort: no workspace, a failed request or an odd reply all mean
  // the entry goes without an address.
  auto reply = client::get_media_download_url(client, workspace, *content_id);
  if (!reply) return std::nullopt;
  const json& body = reply->get();
  auto url = media_text_at(body, "download_url");
  if (!url) return std::nullopt;
  std::optional<std::uint64_t> lifetime;
  // `body` is known to be an object here, since media_text_at found a string in it. A bad lifetime
  // drops only the lifetime; the address is still returned.
  if (const auto it = body.find("expires_in_seconds"); it != body.end()) {
    lifetime = media_non_negative_integer(*it);
  }
  return MediaUseUrl{std::move(*url), lifetime};
}

// A sparse record still gives a complete first line, such as "1. unnamed (content_id=unknown,
// type=unknown)". Optional parts are appended in a fixed order, and the bracket closes before the
// indented lines begin.
std::string render_media_item(std::size_t position, const json& record,
                              const std::optional<std::string>& use_url,
                              std::optional<std::uint64_t> expires_in_seconds) {
  const std::string identifier = media_identifier(record).value_or("unknown");
  const std::string name = media_first_text(record, {"filename", "name"}).value_or("unnamed");
  const std::string type = media_first_text(record, {"content_type", "type"}).value_or("unknown");

  std::string out = std::to_string(position) + ". " + name + " (content_id=" + identifier +
                    ", type=" + type;
  if (auto status = media_text_at(record, "status")) out += ", status=" + *status;
  if (record.is_object()) {
    // Only a JSON number is shown as a score; the string "0.9" is ignored.
    if (const auto it = record.find("score"); it != record.end() && it->is_number()) {
      out += ", score=" + media_score_text(it->get<double>());
    }
  }
  if (auto project = media_text_at(record, "project_id")) out += ", project_id=" + *project;
  if (record.is_object()) {
    if (const auto it = record.find("tags"); it != record.end() && it->is_array()) {
      std::string tags;
      std::size_t taken = 0;
      for (const json& tag : *it) {
        // `taken` counts accepted tags, so blanks and non-strings do not use up the limit: ["a",
        // 3, " ", "b"] prints "tags=a,b".
        if (taken == kMediaTagsShown) break;
        if (!tag.is_string()) continue;
        const std::string_view trimmed = types::trim_white_space(tag.get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        if (taken++ != 0) tags += ',';
        tags += trimmed;
      }
      if (taken != 0) out += ", tags=" + tags;
    }
  }
  out += ')';
  // A title equal to the name would only repeat the first line.
  if (auto title = media_text_at(record, "title"); title && *title != name) {
    out += "\n   title: " + truncate_media_chars(*title, kMediaTitleChars);
  }
  if (auto match = media_first_text(record, {"match_text", "text", "transcript"})) {
    out += "\n   match: " + truncate_media_chars(*match, kMediaMatchChars);
  }
  if (use_url) {
    out += "\n   use_url: " + *use_url;
    if (expires_in_seconds) {
      out += " (expires_in_seconds=" + std::to_string(*expires_in_seconds) + ")";
    }
  }
  // Without a real id the suggested call could not work, so the line is left out. The test relies
  // on the same fallback word as `identifier` above.
  if (identifier != "unknown") {
    out += "\n   status_call: media(action=\"status\", content_id=\"" + identifier + "\")";
  }
  return out;
}

std::string render_media_list(std::string_view noun, const json& value,
                              const std::optional<types::Uuid>& workspace,
                              const client::McpClient& client) {
  if (!value.is_array() || value.empty()) return {};
  const std::size_t total = value.size();
  const std::size_t shown = std::min(total, kMediaListShown);
  std::vector<std::string> lines;
  lines.push_back("Top " + std::to_string(shown) + " " + std::string(noun) + ":");
  for (std::size_t i = 0; i < shown; ++i) {
    std::optional<MediaUseUrl> use;
    // Entries past the lookup limit show no use_url, even when the record carries an address of
    // its own, because the resolver is not called for them.
    if (i < kMediaListUrlLookups) use = resolve_media_use_url(value[i], workspace, client);
    lines.push_back(render_media_item(
        i + 1, value[i], use ? std::optional<std::string>(use->url) : std::nullopt,
        use ? use->expires_in_seconds : std::nullopt));
  }
  // With 11 records the list shows 8 and this line says "... 3 more not shown".
  if (total > shown) {
    lines.push_back("... " + std::to_string(total - shown) +
                    " more not shown; rerun with a narrower query or lower limit.");
  }
  lines.push_back(
      "Use a `use_url` to download/copy the asset into the repo when the app needs a static "
      "image; use `content_id` for follow-up media status/details.");
  // Joined without a trailing newline, so the caller decides what follows.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// None means the record has no extraction entry at all. An entry that is present but not an object
// still gives a summary, with both values unknown.
std::optional<std::string> video_text_extraction_summary(const json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto metadata = record.find("metadata");
  if (metadata == record.end() || !metadata->is_object()) return std::nullopt;
  const auto extraction = metadata->find("video_text_extraction");
  if (extraction == metadata->end()) return std::nullopt;
  if (!extraction->is_object()) return std::string("provider=unknown, status=unknown");
  const json& x = *extraction;
  // These read untrimmed, an empty provider or status included.
  const auto raw = [&x](std::string_view key) -> std::optional<std::string> {
    const auto it = x.find(key);
    if (it == x.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // The fallback covers a missing or non-string value only; an empty provider prints as
  // "provider=, status=...".
  std::string out = "provider=" + raw("provider").value_or("unknown") +
                    ", status=" + raw("status").value_or("unknown");
  if (const auto it = x.find("segments_count"); it != x.end()) {
    if (auto count = media_non_negative_integer(*it)) out += ", segments=" + std::to_string(*count);
  }
  for (std::string_view key : {"job_id", "doc_id", "aws_profile"}) {
    // Unlike provider and status, these extras are dropped when empty.
    if (auto text = raw(key); text && !text->empty()) {
      out += ", " + std::string(key) + "=" + *text;
    }
  }
  return out;
}

// Takes the value by copy or move so that the inner array can be moved out without copying its
// records.
json extract_media_items(json value) {
  if (value.is_array()) return value;
  if (value.is_object()) {
    // The key must hold an array to count. An empty `items` array still wins over a filled
    // `results`, while `items: null` falls through to it.
    if (auto it = value.find("items"); it != value.end() && it->is_array()) return std::move(*it);
    if (auto it = value.find("results"); it != value.end() && it->is_array()) {
      return std::move(*it);
    }
  }
  return value;
}

std::string truncate_media_chars(std::string_view text, std::size_t max) {
  const std::string_view trimmed = types::trim_white_space(text);
  // The limit counts Unicode scalar values, not bytes, so a cut does not split a multi-byte
  // character. With max 120, a text of 130 becomes its first 117 and "...", again 120.
  if (types::count_scalar_values(trimmed) <= max) return std::string(trimmed);
  return types::take_first_chars(trimmed, max >= 3 ? max - 3 : 0) + "...";
}

// The listing's debug line uses this, so catching the exception keeps a bad text in a reply from
// failing the call just because it was logged.
std::string json_text_or_serialize_error(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return "serialize_error";
  }
}

}  // namespace qx::tools
