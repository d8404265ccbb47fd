/*
 * Narrows a view over the URL step by step and copies text only at the return, falling back to a
 * fixed stem plus an extension chosen from the media kind.
 */
#include "mcp-client/calls/media_names.hpp"

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

std::string_view media_extension(const std::optional<std::string>& kind) {
  if (!kind) return "bin";
  const std::string word = types::ascii_lowercase(*kind);
  if (word == "doc" || word == "docs" || word == "document") return "pdf";
  if (word == "text") return "txt";
  if (word == "image" || word == "photo" || word == "photos") return "png";
  if (word == "video") return "mp4";
  if (word == "audio") return "mp3";
  return "bin";
}

}  // namespace

std::string media_file_name(std::string_view url, const std::optional<std::string>& kind) {
  // The query and fragment go first, so slashes and dots inside them don't count:
  // "/a/clip.mp4?src=x/y" gives "clip.mp4".
  url = url.substr(0, url.find_first_of("?#"));
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const auto slash = url.rfind('/'); slash != std::string_view::npos) {
    url.remove_prefix(slash + 1);
  }
  const std::string_view segment = types::trim_white_space(url);
  if (segment.find('.') != std::string_view::npos) return std::string(segment);
  return "external-media." + std::string(media_extension(kind));
}

}  // namespace qx::client
