#include "mcp-client/key_marks.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/files/secret_content.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::client {

namespace {

// Every string of the value, member names aside, with its keys marked.
// Walked by a stack of its own: a body may nest as deep as the payload it
// carries.
void mark_strings(nlohmann::json& value) {
  std::vector<nlohmann::json*> left{&value};
  while (!left.empty()) {
    nlohmann::json* at = left.back();
    left.pop_back();
    if (at->is_string()) {
      if (auto marked = types::without_private_keys(at->get_ref<const std::string&>())) {
        *at = std::move(*marked);
      }
    } else if (at->is_structured()) {
      for (nlohmann::json& item : *at) left.push_back(&item);
    }
  }
}

// Where a URL's path begins: past "scheme://authority", which names the
// service and is never a text of the user's.
std::size_t url_path_start(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return 0;
  const std::size_t path = url.find_first_of("/?#", scheme_end + 3);
  return path == std::string_view::npos ? url.size() : path;
}

bool url_separator(char c) { return c == '/' || c == '?' || c == '&' || c == '=' || c == '#'; }

}  // namespace

std::optional<std::string> body_without_private_keys(std::string_view body) {
  std::optional<std::string> marked = types::without_private_keys(body);
  if (!marked) return std::nullopt;
  return marked_json_body(body, std::move(*marked));
}

std::optional<std::string> files_body_without_private_keys(std::string_view body) {
  if (!types::secret_content_of(body, false)) return std::nullopt;
  return body_without_private_keys(body);
}

std::string marked_json_body(std::string_view body, std::string marked) {
  // A key's span starts and ends inside the strings that hold it, so the
  // marked text of a JSON body is JSON; a shape nobody foresaw that breaks
  // it is marked string by string, never sent broken or with its key.
  if (nlohmann::json::accept(marked) || !nlohmann::json::accept(body)) return marked;
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  mark_strings(value);
  std::string text = types::json::dump(value);
  // A key whose lines lie in several strings is whole only in the text.
  if (auto still = types::without_private_keys(text)) return std::move(*still);
  return text;
}

std::optional<std::string> url_without_private_keys(std::string_view url) {
  const std::size_t path_at = url_path_start(url);
  const std::string_view path = url.substr(path_at);
  // Escapes hide a key's spaces and line breaks from the scan, so the path
  // is read decoded: a copy of its few hundred bytes.
  if (types::private_keys_in(percent_decode(path)).empty()) return std::nullopt;
  std::string out(url.substr(0, path_at));
  std::size_t at = 0;
  while (at < path.size()) {
    if (url_separator(path[at])) {
      out.push_back(path[at++]);
      continue;
    }
    std::size_t end = at;
    while (end < path.size() && !url_separator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    if (auto marked = types::without_private_keys(percent_decode(part))) {
      percent_encode_component(out, *marked);
    } else {
      out.append(part);
    }
    at = end;
  }
  // A key spread over several parts is whole only in the path as a whole,
  // which is then sent as one encoded part: the service cannot read that
  // address, but no key reaches it.
  const std::string decoded = percent_decode(std::string_view(out).substr(path_at));
  if (auto still = types::without_private_keys(decoded)) {
    out.resize(path_at);
    out.push_back('/');
    percent_encode_component(out, *still);
  }
  return out;
}

}  // namespace qx::client
