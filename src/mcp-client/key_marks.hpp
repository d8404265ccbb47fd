// No private key leaves in a request's text: a prompt, an answer, a tool's
// input or a transcript an agent repeated a key in goes to the service with
// a mark in the key's place ("[private key removed: an OpenSSH private
// key]") and the rest as it was. The HTTP client applies these to every
// request it sends, whichever road built it; a file's bytes streamed to an
// object store are judged, and refused, by the guarded reader instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// The request body with each private key in it replaced by its mark, one
// cut off at the body's end or a string's too (a clipped tool result, a
// transcript's tail); none when it holds no key, which costs one scan of
// the body and no copy. A JSON body stays JSON.
std::optional<std::string> body_without_private_keys(std::string_view body);

// What is sent of `body`, a text that held keys, given `marked`, the text
// with each key's span replaced by its mark, when a span left the string
// that held it: a JSON body's parsed value written anew with the keys in
// each of its strings marked, so every other member goes as it was;
// `marked` itself for a body that never was JSON. Either way no key is
// left in it.
std::string marked_json_body(std::string_view body, std::string marked);

// A text bound for a body with each private key in it marked, judged as
// the text it is, before the body escapes it: the maker of a body whose
// every text went through here (or keys_marked_json) sends it with
// RequestOptions::body_judged, so the escaped copy is not judged again.
// A text without a key comes back as it was.
std::string keys_marked_text(std::string text);

// A free JSON member of a body (a caller's metadata) with each private key
// in its strings marked, judged as the JSON text it is written as, so a
// key whose lines are an array's items is whole there; the value as it
// was when it holds none.
types::JsonValue keys_marked_json(types::JsonValue value);

// The URL with each private key in a path segment or query value (as it
// reads decoded) replaced by its mark, encoded again; none when it holds no
// key. The scheme and authority are never changed.
std::optional<std::string> url_without_private_keys(std::string_view url);

}  // namespace qx::client
