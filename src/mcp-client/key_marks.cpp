#include "mcp-client/key_marks.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/key_check/secret_content.hpp"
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

// Whether each mark's stretch lies inside one string of `body`, escapes
// whole, or crosses only from one item of an array of strings to the next
// (a key's lines as an array's items): the marks need no escape, so they
// leave a JSON body JSON, with every member it carried, without a parse of
// it to see. A stretch that crosses a member's name, or a value of another
// kind, would take members the request carries beside the key: that is for
// marked_json_body to judge.
bool marks_stay_in_strings(std::string_view body, const std::vector<types::TextMark>& marks) {
  bool in_string = false;
  std::size_t i = 0;
  for (const types::TextMark& mark : marks) {
    while (i < mark.begin) {
      const char c = body[i];
      if (in_string && c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = !in_string;
      ++i;
    }
    if (i != mark.begin || !in_string) return false;
    while (i < mark.end) {
      const char c = body[i];
      if (in_string) {
        if (c == '\\') {
          i += 2;
          continue;
        }
        if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c != ',' && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
        return false;
      }
      ++i;
    }
    if (i != mark.end || !in_string) return false;
  }
  return true;
}

// Where the escape or character of a JSON string's contents that holds
// byte `at` begins (`toward_end`: where it ends), so that a mark never
// parts an escape; `from` and `to` bound the contents.
std::size_t escape_edge(std::string_view text, std::size_t from, std::size_t to, std::size_t at,
                        bool toward_end) {
  std::size_t i = from;
  while (i < to) {
    const std::size_t width = text[i] != '\\' ? 1 : text[i + 1] == 'u' ? 6 : 2;
    const std::size_t next = std::min(to, i + width);
    if (at < next) return toward_end && at > i ? next : i;
    i = next;
  }
  return to;
}

// `text`, JSON, with each mark kept to the strings it lies over: a mark
// that crosses a member's name, a closing quote or a value of another kind
// (what a judging of the whole text that stopped part way leaves from
// there on) is put in each string it overlaps, in place of that string's
// part under it, so what is sent stays JSON with every member it carried.
std::string marked_within_strings(std::string_view text,
                                  const std::vector<types::TextMark>& marks) {
  std::vector<std::pair<std::size_t, std::size_t>> strings;  // values' contents
  bool in_string = false;
  std::size_t open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        // A member's name is no text of the body's: it is kept.
        std::size_t after = i + 1;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\n' ||
                                       text[after] == '\r' || text[after] == '\t')) {
          ++after;
        }
        if (after >= text.size() || text[after] != ':') strings.emplace_back(open, i);
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      open = i + 1;
    }
  }
  std::string out;
  std::size_t at = 0;
  std::size_t first = 0;
  for (const types::TextMark& mark : marks) {
    while (first < strings.size() && strings[first].second <= mark.begin) ++first;
    const std::string written = nlohmann::json(types::mark_of(mark)).dump();
    const std::string_view inner = std::string_view(written).substr(1, written.size() - 2);
    for (std::size_t k = first; k < strings.size() && strings[k].first < mark.end; ++k) {
      const auto [from, to] = strings[k];
      const std::size_t b = escape_edge(text, from, to, std::max(mark.begin, from), false);
      const std::size_t e = escape_edge(text, from, to, std::min(mark.end, to), true);
      if (b >= e || b < at) continue;
      out.append(text.substr(at, b - at));
      out.append(inner);
      at = e;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::optional<std::string> body_without_private_keys(std::string_view body) {
  const types::TextJudgement judged = types::private_keys_in(body);
  if (judged.empty()) return std::nullopt;
  std::string marked = types::with_key_marks(body, judged);
  if (marks_stay_in_strings(body, types::marks_of(judged))) return marked;
  return marked_json_body(body, std::move(marked));
}

std::string marked_json_body(std::string_view body, std::string marked) {
  // A key's span that leaves the strings holding it (a tail whose scan
  // found key-like text in a neighbour's value, a shape nobody foresaw) is
  // marked string by string: a marked text that still parses may have lost
  // members, and one that does not is never sent broken or with its key.
  if (!nlohmann::json::accept(body)) return marked;
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  mark_strings(value);
  std::string text = types::json::dump(value);
  // A key whose lines lie in several strings is whole only in the text.
  const types::TextJudgement judged = types::private_keys_in(text);
  if (judged.empty()) return text;
  const std::vector<types::TextMark> marks = types::marks_of(judged);
  if (marks_stay_in_strings(text, marks)) return types::with_key_marks(text, judged);
  return marked_within_strings(text, marks);
}

std::string keys_marked_text(std::string text) {
  if (auto marked = types::without_private_keys(text)) return std::move(*marked);
  return text;
}

types::JsonValue keys_marked_json(types::JsonValue value) {
  const std::string text = types::json::dump(value.get());
  auto marked = body_without_private_keys(text);
  if (!marked) return value;
  nlohmann::json parsed = nlohmann::json::parse(*marked, nullptr, false);
  // A marked text stays JSON; were it ever not, each string is marked on
  // its own.
  if (parsed.is_discarded()) {
    parsed = value.get();
    mark_strings(parsed);
  }
  return types::JsonValue(std::move(parsed));
}

std::optional<std::string> url_without_private_keys(std::string_view url) {
  const std::size_t path_at = url_path_start(url);
  const std::string_view path = url.substr(path_at);
  // The scan reads through the escapes itself and says where each key's
  // encoded bytes lie, so only those change: every other byte, a query's
  // "+" among them, goes as it was.
  const types::TextJudgement judged = types::private_keys_in(path);
  if (judged.empty()) return std::nullopt;
  std::string out(url.substr(0, path_at));
  std::size_t at = 0;
  for (const types::TextMark& mark : types::marks_of(judged)) {
    out.append(path.substr(at, mark.begin - at));
    percent_encode_component(out, types::mark_of(mark));
    at = mark.end;
  }
  out.append(path.substr(at));
  return out;
}

}  // namespace qx::client
