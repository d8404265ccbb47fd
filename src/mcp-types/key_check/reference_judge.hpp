// A second judge of the same question as secret_content.hpp's, for tests
// and benches to hold the fast one against: the same key shapes and
// decoder rows, with every road the scan takes past work it has shown
// finds nothing shut (the list stands at the scan's flag, in
// secret_content.cpp). Slower by a good deal on text with many escapes or
// strings, as each is undone and read; its verdicts are the ones the fast
// judge must give.
//
// No road calls it: only the tests and the bench driver that compares the
// two judges do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types {

// What secret_content_of(bytes, from_start) says, judged the slow way.
std::optional<SecretContent> reference_secret_content_of(std::string_view bytes,
                                                         bool from_start = true);

// What private_keys_in(text) says, judged the slow way.
TextJudgement reference_private_keys_in(std::string_view text);

// What of `judged` ends before `at`: the two judges are held to each other
// only before where either stopped.
TextJudgement judged_before(const TextJudgement& judged, std::size_t at);

namespace key_check_detail {

// The scan's own entries, fast or the reference's (secret_content.cpp).
// `views_at_once`: each view of a string is undone with its places, as
// the reference undoes them, rather than its places put together only
// where one is asked for.
std::optional<SecretContent> judged_content_of(std::string_view bytes, bool from_start,
                                               bool cut_start, bool reference,
                                               bool cut_end = false);
TextJudgement judged_keys_in(std::string_view text, bool reference, bool views_at_once = false);
// Where the string a view is read of ends, sought from `from` (past the
// escape that opened the view's stretch) before `to`: the first quote or
// line break no backslash escapes, the backslashes counted back to `from`;
// `to` where none stands.
std::size_t string_end(std::string_view text, std::size_t from, std::size_t to);
// The view of text[from, to) with a string's escapes undone, as the scan
// writes it (`plain`: as the escape undoer writes it, with its places);
// none where no escape was undone.
std::optional<std::string> string_view_of(std::string_view text, std::size_t from, std::size_t to,
                                          bool plain);

}  // namespace key_check_detail

}  // namespace qx::types
