// Private keys as a text an agent or a tool sends holds them: the key's
// own lines, one line with spaces for its line breaks (as an environment
// export holds it), and a JSON string of it with its escapes (as an agent
// repeats a file it read as JSON); and what leaves of a text that repeats
// one. Made by the key makers, so no real key.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "support/key_material.hpp"

namespace qx::testing {

struct KeyInText {
  const char* form;
  std::string key;
  // What its mark names.
  std::string_view what;
  // A stretch of its secret body, which nothing sent may hold.
  std::string telltale;
};

// The line of `key` after the one starting with `after`, its line end cut.
inline std::string key_line_after(const std::string& key, std::string_view after) {
  const std::size_t line = key.find(after);
  const std::size_t start = key.find('\n', line) + 1;
  const std::size_t end = key.find_first_of("\r\n", start);
  return key.substr(start, end - start);
}

// `text` as a JSON string literal, quotes included.
inline std::string json_string_of(std::string_view text) {
  std::string out;
  types::json::write_string(out, text);
  return out;
}

// The JSON string keeps no line end after the key, so that the mark ends
// where its closing quote begins.
inline std::vector<KeyInText> keys_in_texts() {
  const std::string openssh = openssh_private_key();
  const std::string rsa = rsa_private_key(11);
  const std::string putty = putty_private_key(13);
  const std::string openssh_body = key_line_after(openssh, "-----BEGIN");
  return {
      {"OpenSSH lines", openssh, "an OpenSSH private key", openssh_body},
      {"PEM lines", rsa, "an RSA private key", key_line_after(rsa, "-----BEGIN")},
      {"PuTTY, CRLF lines", putty, "a PuTTY private key", key_line_after(putty, "Private-Lines:")},
      {"one line with spaces", one_line(openssh), "an OpenSSH private key", openssh_body},
      {"a JSON string with its escapes", json_string_of(rsa.substr(0, rsa.size() - 1)),
       "an RSA private key", key_line_after(rsa, "-----BEGIN")},
  };
}

inline constexpr std::string_view kBeforeKey = "Here is what the file holds:\n";
inline constexpr std::string_view kAfterKey = "\nKeep it out of the repository.";

// A text that repeats the key between two sentences, as an answer does.
inline std::string text_repeating(const KeyInText& form) {
  return std::string(kBeforeKey) + form.key + std::string(kAfterKey);
}

// Whether `sent`, what left of text_repeating(form), is that text with the
// key's mark in its place: the sentences around it whole, and between them
// the mark with nothing beside it but the line ends and quotes that framed
// the key.
inline ::testing::AssertionResult marked_in_place(std::string_view sent, const KeyInText& form) {
  const std::size_t around = kBeforeKey.size() + kAfterKey.size();
  if (sent.size() < around || !sent.starts_with(kBeforeKey) || !sent.ends_with(kAfterKey)) {
    return ::testing::AssertionFailure() << "the text around the key changed: " << sent;
  }
  std::string middle(sent.substr(kBeforeKey.size(), sent.size() - around));
  const std::string mark = types::private_key_mark(form.what);
  const std::size_t at = middle.find(mark);
  if (at == std::string::npos) {
    return ::testing::AssertionFailure() << "no \"" << mark << "\" in: " << sent;
  }
  middle.erase(at, mark.size());
  if (middle.find_first_not_of(" \t\r\n\"") != std::string::npos) {
    return ::testing::AssertionFailure() << "left of the key: " << middle;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qx::testing
