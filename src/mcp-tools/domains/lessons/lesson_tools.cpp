/*
 * Lists lessons and captures new ones, each through the lessons endpoint first and through memory
 * events when that endpoint answers not found. Listing resolves a scope, then builds a text and a
 * JSON reply from whichever source answered; the fallback source is read through the warm cache
 * and filtered here. Capturing checks its input, resolves a scope, records a key in the
 * process-wide repeat guard and only then writes. A write that fails gets one retry after scope
 * recovery, and a final failure takes the key out of the guard again.
 */
#include "mcp-tools/domains/lessons/lesson_tools.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "mcp-client/calls/lessons.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/capture/capture_tool.hpp"
#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/lessons/lesson_records.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;
using types::ClientError;
namespace lr = lesson_records;

constexpr std::string_view kLessonsBundle[] = {"session"};
constexpr DisplayTitles kCaptureLessonTitles{"Saving lesson to Quorvelantrix",
                                             "Lesson saved to Quorvelantrix"};
constexpr std::string_view kCaptureLessonAliases[] = {"save lesson", "capture lesson",
                                                      "lesson learned", "remember lesson"};
constexpr std::string_view kCaptureLessonTags[] = {"session", "lessons", "write", "save",
                                                   "memory"};
constexpr std::string_view kCaptureLessonExamples[] = {
    "save lesson learned about test verification",
    "capture this mistake so it does not happen again"};
constexpr SearchCard kCaptureLessonCard{
    "fast",
    false,
    false,
    "Persist a lesson learned from a correction, mistake, or workflow insight so it resurfaces "
    "later.",
    "Do not use for general code search or ordinary notes without a lesson/prevention "
    "pattern.",
    kCaptureLessonAliases,
    kCaptureLessonTags,
    kCaptureLessonExamples};

// Shared by both listing routes, so an empty result reads the same whichever source answered.
constexpr std::string_view kNoLessons = "No lessons found matching your criteria.";
constexpr std::string_view kListFallbackNotice =
    "[PARTIAL] /lessons endpoint unavailable (404); listed lessons from memory events.";
constexpr std::string_view kCaptureFallbackNote =
    "[PARTIAL] /lessons endpoint unavailable (404); stored the lesson as a memory event via "
    "/memory/events.";
constexpr std::string_view kLessonRepeat = "Lesson already captured recently";
// An entry exactly this old has already expired; see repeat_or_record.
constexpr auto kRepeatWindow = std::chrono::seconds(120);

// This one error opens the fallback routes. Other failures, such as a refused or broken request,
// must not be hidden behind a degraded answer.
bool lesson_is_not_found(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// Fractions, strings and negative numbers count as absent. An unsigned value too large for the
// signed type is clamped first, since a plain cast could turn it negative: 18446744073709551615
// becomes 9223372036854775807.
std::optional<std::int64_t> lesson_non_negative(const json& value, std::string_view key) {
  const json* member = types::json_member(value, key);
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(member->get<std::uint64_t>(), INT64_MAX));
  }
  const auto n = member->get<std::int64_t>();
  return n >= 0 ? std::optional(n) : std::nullopt;
}

// The prevention (else the content), cut at 1000 characters, on one line.
std::string lesson_body_text(const json& item) {
  std::string text;
  if (auto prevention = lr::lesson_prevention(item)) {
    text = std::move(*prevention);
  } else if (const std::string* content = types::json_string_member(item, "content")) {
    text = *content;
  }
  // Length is counted in characters, not bytes, so the cut cannot split a multi-byte character. A
  // text of 1001 characters becomes 1000 plus the three dots.
  if (types::count_scalar_values(text) > 1000) text = types::take_first_chars(text, 1000) + "...";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The scope note goes on a line of its own ahead of the text; without a note the text is
// unchanged.
std::string lesson_with_note(const std::optional<std::string>& note, std::string text) {
  return note ? *note + "\n" + text : text;
}

// Takes the reply by value because it is returned with extra members added. The items are separate
// copies, so the reply's own fields stay as the endpoint sent them.
std::pair<std::string, json> lessons_endpoint_reply(json reply) {
  std::vector<json> items = lr::extract_result_items(reply);
  // A missing or unusable total falls back to the number of items on this page, giving for example
  // "Found 3 of 3 lesson(s)."
  const auto total = lesson_non_negative(reply, "total")
                         .value_or(static_cast<std::int64_t>(items.size()));
  std::string text;
  if (items.empty()) {
    text = kNoLessons;
  } else {
    text = "Found " + std::to_string(items.size()) + " of " + std::to_string(total) +
           " lesson(s).\n\n";
    std::size_t n = 0;
    for (const json& item : items) {
      const std::string* id = types::json_string_member(item, "id");
      // Status and category appear only when the record has them, so a full line reads like "1.
      // [HIGH] Title id=... status=... category=...".
      std::string details = "id=" + (id ? *id : std::string("unknown"));
      if (const std::string* status = types::json_string_member(item, "status")) {
        details += " status=" + *status;
      }
      if (auto category = lr::lesson_category(item)) details += " category=" + *category;
      text += std::to_string(++n) + ". [" + types::unicode_uppercase(lr::lesson_severity(item)) +
              "] " + lr::lesson_title(item) + " " + details + "\n   " + lesson_body_text(item) +
              "\n";
      if (const std::string* next = types::json_string_member(item, "superseded_by")) {
        text += "   superseded_by=" + *next + "\n";
      }
      text += "\n";
    }
    // The offset is repeated in words so that the caller can page on from the text alone, without
    // reading the JSON.
    if (auto next = lesson_non_negative(reply, "next_offset")) {
      const std::string offset = std::to_string(*next);
      text += "Next offset: " + offset + " (pass offset=" + offset + " to continue).\n";
    }
  }
  const std::string notes = render_degraded_notes(reply);
  if (!notes.empty()) text += "\n" + std::string(types::trim_white_space_end(notes));
  // Members can be added only to an object; a string key on a bare array would throw, so such a
  // reply goes back as it came.
  if (reply.is_object()) {
    // Counted before the items are moved away on the next line.
    const std::size_t count = items.size();
    reply["lessons"] = json(std::move(items));
    reply["lessons_count"] = count;
    reply["source"] = "lessons_api";
  }
  return {std::move(text), std::move(reply)};
}

// "Code Quality item" from "code_quality"; "Memory item" without words.
std::string related_kind_title(const std::optional<std::string>& kind) {
  if (!kind) return "Memory item";
  std::string words;
  std::string_view rest = *kind;
  while (!rest.empty()) {
    const auto first = types::decode_utf8_at(rest, 0);
    // A zero decoded length still advances by one byte, otherwise the loop would never end on such
    // input.
    const std::size_t step = first.length == 0 ? 1 : first.length;
    const bool separator = first.code_point == '-' || first.code_point == '_' ||
                           types::is_unicode_white_space(first.code_point);
    // Separators are dropped one at a time, so a run of them makes no empty word: "bug__fix" gives
    // "Bug Fix item".
    if (separator) {
      rest.remove_prefix(step);
      continue;
    }
    // The first character is known not to be a separator, so the search for the word's end starts
    // after it.
    std::size_t end = step;
    while (end < rest.size()) {
      const auto c = types::decode_utf8_at(rest, end);
      if (c.code_point == '-' || c.code_point == '_' || types::is_unicode_white_space(c.code_point))
        break;
      end += c.length == 0 ? 1 : c.length;
    }
    if (!words.empty()) words += ' ';
    // Only the first character is upper-cased; the rest of the word keeps its case.
    words += types::unicode_uppercase(rest.substr(0, step));
    words += rest.substr(step, end - step);
    rest.remove_prefix(end);
  }
  return (words.empty() ? std::string("Memory") : words) + " item";
}

// Returns the first text that is not blank after normalizing. The key order outranks the holder
// order: a "preview" inside the metadata wins over a "content" on the item itself. Empty when no
// key yields text.
std::string related_snippet(const json& item) {
  const json* metadata = types::json_member(item, "metadata");
  for (const auto key : {"preview", "content_preview", "content", "details", "description"}) {
    for (const json* holder : {&item, metadata}) {
      if (holder == nullptr) continue;
      if (const std::string* value = types::json_string_member(*holder, key)) {
        std::string snippet = lr::normalize_snippet(*value);
        if (!snippet.empty()) return snippet;
      }
    }
  }
  return {};
}

// Builds the listing from memory records. The endpoint applies severity, category and limit
// itself, but here the records come unfiltered by severity and category, so those tests are made
// in this function. When no lesson survives and a query was given, a wider memory search offers
// related items instead.
std::pair<std::string, json> lessons_fallback_reply(json found, const SessionGetLessonsInput& input,
                                                    const ResolvedScope& scope,
                                                    const client::McpClient& client) {
  // Zero and negative limits become 1; no limit means 10.
  const std::int64_t limit = input.limit ? std::max<std::int64_t>(*input.limit, 1) : 10;
  // A flag beside a plain rank: an optional here trips a false uninitialised warning at -O2.
  const bool by_rank = input.severity.has_value();
  // "high" gives 2, which keeps high and critical. An unknown word ranks 1 like "medium", so it
  // drops only low lessons.
  const int min_rank = by_rank ? lr::severity_rank(*input.severity) : 0;
  const std::optional<std::string> category =
      input.category ? std::optional(types::ascii_lowercase(*input.category)) : std::nullopt;

  std::vector<json> lessons;
  std::unordered_set<std::string> titles;
  for (json& item : lr::extract_result_items(found)) {
    // Checked against kept lessons, not records seen, so rejected records do not use up the limit.
    if (static_cast<std::int64_t>(lessons.size()) >= limit) break;
    if (!lr::is_lesson_record(item)) continue;
    // A record without a category compares as an empty string and so fails any non-empty filter.
    if (category && types::ascii_lowercase(lr::lesson_category(item).value_or("")) != *category) {
      continue;
    }
    if (by_rank && lr::severity_rank(lr::lesson_severity(item)) < min_rank) continue;
    // This test comes last because it also records the title. Placed earlier, a record that a
    // filter rejects would reserve its title and hide a later lesson of the same name that passes.
    // Titles differing only in case count as duplicates, and the first one stays.
    if (!titles.insert(types::unicode_lowercase(lr::lesson_title(item))).second) continue;
    lessons.push_back(std::move(item));
  }

  std::string text;
  std::vector<json> related;
  if (!lessons.empty()) {
    text = "Found " + std::to_string(lessons.size()) + " lessons.\n\n";
    std::size_t n = 0;
    for (const json& lesson : lessons) {
      text += std::to_string(++n) + ". [" + types::unicode_uppercase(lr::lesson_severity(lesson)) +
              "] " + lr::lesson_title(lesson) + "\n   " + lesson_body_text(lesson) + "\n\n";
    }
  } else if (input.query) {
    client::MemorySearchRequest search{.query = std::string(types::trim_white_space(*input.query)),
                                       .workspace_id = scope.workspace_id,
                                       .project_id = scope.project_id,
                                       .limit = limit};
    // The related search is an extra: if it fails, its error is dropped and the reply simply says
    // that no lessons were found.
    if (auto searched = client::memory_search_cached(client, search)) {
      related = lr::extract_result_items(*searched);
    }
    if (!related.empty()) {
      text = "No lessons found, but found related knowledge:\n\n";
      std::size_t n = 0;
      for (const json& item : related) {
        // The limit bounds the text; the JSON below carries whatever the search returned.
        if (static_cast<std::int64_t>(n) >= limit) break;
        const auto kind = lr::memory_item_kind(item);
        std::string title = derive_display_title(item);
        // A blank or placeholder title tells the reader nothing, so the kind is shown in its
        // place, such as "Code Quality item".
        if (types::trim_white_space(title).empty() || is_placeholder_title(title)) {
          title = related_kind_title(kind);
        }
        text += std::to_string(++n) + ". [" + types::unicode_uppercase(kind.value_or("memory")) +
                "] " + title + "\n   " + related_snippet(item) + "\n\n";
      }
    }
  }
  if (text.empty()) text = kNoLessons;
  // Each entry ends in blank lines; trimming them leaves exactly one blank line before the notice,
  // which is added even when nothing was found.
  text = std::string(types::trim_white_space_end(text)) + "\n\n" + std::string(kListFallbackNotice);

  // The counts and the object test are taken before the moves below empty their sources.
  const std::size_t shown = lessons.size();
  const std::size_t related_count = related.size();
  const bool object_reply = found.is_object();
  json out = object_reply ? std::move(found) : json::object();
  // A bare array or other non-object result is kept whole under "raw", so the reply is an object
  // either way and can take the members that follow.
  if (!object_reply) out["raw"] = std::move(found);
  out["lessons"] = json(std::move(lessons));
  out["lessons_count"] = shown;
  if (related_count > 0) {
    out["related_knowledge"] = json(std::move(related));
    if (object_reply) out["related_knowledge_count"] = related_count;
  }
  out["source"] = "memory_events";
  // The nested braces make an array holding one object with two members, not an array of pairs.
  out["degraded"] = json::array(
      {{{"source", "lessons_list"},
        {"detail", "GET /lessons returned 404; lessons listed from memory events"}}});
  return {std::move(text), std::move(out)};
}

}  // namespace

const ToolDeclaration SESSION_GET_LESSONS_TOOL{
    .name = "session_get_lessons",
    .title = "Get Lessons",
    .description = "Retrieve lessons learned from past sessions.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionGetLessonsInput>,
    .schema_description = "Get lessons learned",
};

// The titles and card are held by pointer. They refer to constants of this file with static
// storage, so they stay valid as long as the declaration does.
const ToolDeclaration SESSION_CAPTURE_LESSON_TOOL{
    .name = "session_capture_lesson",
    .title = "Capture Lesson",
    .description = "Capture a lesson learned from a mistake or insight.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kCaptureLessonTitles,
              .card = &kCaptureLessonCard},
    .input = &types::json::record_of<SessionCaptureLessonInput>,
    .schema_description = "Capture a lesson learned",
};

// Resolves the scope, asks the endpoint and turns to memory events on not found alone. Whichever
// route answers, the result is one text and JSON pair, and the scope note is put ahead of the text
// at the end.
ToolOutcome run_session_get_lessons(const SessionGetLessonsInput& input,
                                    const GetLessonsHandles& handles) {
  auto resolved = resolve_tool_scope(handles.services, input.workspace_id, input.project_id);
  if (!resolved) return qx::err(std::move(resolved).error());
  const ResolvedScope scope = std::move(resolved).value();
  // The warm cache key below dereferences the workspace, so this check has to stay ahead of it.
  if (!scope.workspace_id) {
    return qx::err(ClientError::Validation{
        "workspace_id is required for session_get_lessons because no active Quorvelantrix scope "
        "is set. Run init(folder_path=\"...\") or pass workspace_id explicitly."});
  }
  const client::McpClient& client = handles.services.client;
  auto listed = client::list_lessons(client, {.workspace_id = scope.workspace_id,
                                              .project_id = scope.project_id,
                                              .query = input.query,
                                              .min_severity = input.severity,
                                              .category = input.category,
                                              .limit = input.limit.value_or(10)});
  std::pair<std::string, json> reply;
  if (listed) {
    reply = lessons_endpoint_reply(listed->take());
  } else {
    // Errors other than not found end the call here, before any cached or memory result can stand
    // in for them.
    if (!lesson_is_not_found(listed.error())) return qx::err(std::move(listed).error());
    const auto user_scope = user_scope_key_or_default();
    // The key carries the user scope as well as workspace, project and query, which keeps one
    // user's results apart from another's. Severity and category are not part of the search;
    // lessons_fallback_reply applies them to whatever comes back, cached or fresh.
    auto found = read_through(
        WarmCacheKind::LessonsWarning,
        lr::lessons_warm_cache_key(*scope.workspace_id, user_scope, scope.project_id, input.query),
        user_scope, scope.workspace_id, scope.project_id, 0, handles.product,
        [&]() -> Result<json, ClientError> {
          // The lambda captures by reference, which holds as long as it runs within this call.
          auto searched = client::search_lessons_with_fallback(client, input.query, input.limit,
                                                               scope.workspace_id,
                                                               scope.project_id);
          if (!searched) return qx::err(std::move(searched).error());
          return searched->take();
        });
    if (!found) return qx::err(std::move(found).error());
    reply = lessons_fallback_reply(std::move(found).value(), input, scope, client);
  }
  return tool_result_from_text_and_json(lesson_with_note(scope.note, std::move(reply.first)),
                                        std::move(reply.second));
}

// The handles are moved into the bound lambda, so the tool keeps its own copy and does not depend
// on the caller's.
ToolHandle make_session_get_lessons_tool(GetLessonsHandles handles) {
  return bind_tool<SessionGetLessonsInput>(
      SESSION_GET_LESSONS_TOOL,
      [handles = std::move(handles)](const SessionGetLessonsInput& input, ToolContext&)
          -> ToolOutcome { return run_session_get_lessons(input, handles); });
}

// ---- capture ----

RecentLessonCaptures::RecentLessonCaptures(std::function<Clock::time_point()> now)
    : now_(std::move(now)) {}

// The check and the record happen under one lock, so of two simultaneous calls with the same new
// key just one gets false. A repeat restarts the window: with calls at 0, 100 and 210 seconds the
// third is still a repeat, being 110 seconds after the second.
bool RecentLessonCaptures::repeat_or_record(const std::string& key) {
  // Without an injected clock the steady clock is used, which changes of the system time do not
  // disturb.
  const Clock::time_point now = now_ ? now_() : Clock::now();
  std::lock_guard lock(mu_);
  // Purging on each call keeps the map to keys from the current window. It must come before the
  // insertion, or an expired entry would still count as a repeat.
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second >= kRepeatWindow; });
  // try_emplace leaves an existing instant alone, so the next line is what refreshes it.
  auto [it, inserted] = seen_.try_emplace(key, now);
  it->second = now;
  return !inserted;
}

// Forgetting a key that is not held does nothing.
void RecentLessonCaptures::forget(const std::string& key) {
  std::lock_guard lock(mu_);
  seen_.erase(key);
}

// Built on first use and shared by every caller that brings no guard of its own; the language
// makes that first construction thread-safe.
RecentLessonCaptures& RecentLessonCaptures::process() {
  static RecentLessonCaptures captures;
  return captures;
}

// Two captures are the same when these parts agree after lower-casing and collapsing white space:
// " Run  Tests " and "run tests" are equal. Severity and keywords are left out, so a capture that
// changes only those still counts as a repeat.
std::string lesson_capture_key(const SessionCaptureLessonInput& input,
                               const std::optional<types::Uuid>& workspace_id,
                               const std::optional<types::Uuid>& project_id) {
  const auto normalised = [](std::string_view part) {
    const std::string lowered = types::unicode_lowercase(part);
    std::string out;
    for (std::string_view word : types::split_white_space(lowered)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    return out;
  };
  const std::string parts[] = {
      workspace_id ? workspace_id->to_string() : std::string("global"),
      project_id ? project_id->to_string() : std::string(),
      input.category.value_or(""),
      input.title,
      input.trigger,
      input.impact,
      input.prevention,
  };
  std::string key;
  for (const std::string& part : parts) {
    // Comparing addresses singles out the first part, so an empty part still keeps its place: no
    // workspace, no project and category "testing" begin "global||testing|".
    if (&part != &parts[0]) key += '|';
    key += normalised(part);
  }
  return key;
}

// Stores a lesson at most once per window for the same caller, scope and wording. The key is
// recorded before the write, so a second identical call is turned away even while the first is
// still running. The price is a rule: each error return after that point must call forget, or the
// caller's retry would be answered as a repeat although nothing was stored.
ToolOutcome run_session_capture_lesson(const SessionCaptureLessonInput& input,
                                       const CaptureLessonHandles& handles) {
  // Checked in this order, and the first blank field is the one reported. Impact may be blank.
  // Nothing has been resolved or recorded yet, so a refusal here leaves no trace.
  for (const auto& [value, message] :
       {std::pair{&input.title, "title is required"}, std::pair{&input.trigger, "trigger is required"},
        std::pair{&input.prevention, "prevention is required"}}) {
    if (types::trim_white_space(*value).empty()) {
      return qx::err(ClientError::Validation{message});
    }
  }
  const ScopeServices& services = handles.services;
  // Resolving and recovering go through the same set of operations, so a caller that supplies its
  // own replaces both.
  const ScopeRecoveryOps& ops = handles.ops ? *handles.ops : default_scope_recovery_ops();
  auto resolved = ops.resolve(services, input.workspace_id, input.project_id);
  if (!resolved) return qx::err(std::move(resolved).error());
  ValidatedScope scope = std::move(resolved).value();

  RecentLessonCaptures& recent = handles.recent ? *handles.recent : RecentLessonCaptures::process();
  // Each caller's own captures (its credential and side): another's never
  // answer for it.
  const std::string key = user_scope_key_or_default().value_or("") + "|" +
                          lesson_capture_key(input, scope.workspace_id, scope.project_id);
  if (recent.repeat_or_record(key)) {
    // A repeat is a success, not an error: nothing is written, and the JSON says so with
    // "deduplicated".
    return tool_result_from_text_and_json(std::string(kLessonRepeat),
                                          json{{"deduplicated", true}, {"message", kLessonRepeat}});
  }

  client::LessonCaptureRequest request{.workspace_id = scope.workspace_id,
                                       .project_id = scope.project_id,
                                       .title = input.title,
                                       .trigger = input.trigger,
                                       .impact = input.impact,
                                       .prevention = input.prevention,
                                       .severity = input.severity,
                                       .category = input.category,
                                       .keywords = input.keywords};
  // Scope and request must change together: the request decides where the retry writes, while the
  // scope supplies the recovery annotation and the note in the reply.
  const auto rescoped = [&](ValidatedScope recovered) {
    scope = std::move(recovered);
    request.workspace_id = scope.workspace_id;
    request.project_id = scope.project_id;
  };
  const client::McpClient& client = services.client;
  bool fell_back = false;
  auto stored = client::capture_lesson(client, request);
  // On not found the same request is stored as a memory event. If that fails too, its error
  // replaces the first one and is what recovery sees.
  if (!stored && lesson_is_not_found(stored.error())) {
    fell_back = true;
    stored = client::capture_lesson_event(client, request);
  }
  if (!stored) {
    // Recovery receives the failure along with the ids the caller gave, not the resolved ones. It
    // yields a new scope to retry with or the error to report.
    auto recovered =
        ops.recover(std::move(stored).error(), services, input.workspace_id, input.project_id);
    if (!recovered) {
      // The key was built from the scope first resolved, and it is this same key that is forgotten
      // here and below, even after the scope has changed.
      recent.forget(key);
      return qx::err(std::move(recovered).error());
    }
    rescoped(std::move(recovered).value());
    // The single retry stays on the route that failed last, so a missing endpoint is not asked
    // again.
    stored = fell_back ? client::capture_lesson_event(client, request)
                       : client::capture_lesson(client, request);
    if (!stored) {
      recent.forget(key);
      return qx::err(std::move(stored).error());
    }
  }

  json reply = stored->take();
  annotate_result_with_scope_recovery(reply, scope);
  // The JSON markers need an object to hold them; the text note further down is added in either
  // case.
  if (fell_back && reply.is_object()) {
    reply["fallback"] = "memory_events";
    reply["degraded"] = json::array(
        {{{"source", "lessons_create"},
          {"detail", "POST /lessons returned 404; lesson stored as a memory event"}}});
  }
  const json* id = types::json_member(reply, "id");
  // A missing or non-string id does not undo the stored lesson, so the text shows "unknown"
  // instead of failing.
  const std::string shown_id =
      id && id->is_string() ? id->get<std::string>() : std::string("unknown");
  mark_write_completed(reply, "session_capture_lesson", "Lesson saved.",
                       "Lesson capture is synchronous and complete when this response is returned.");
  std::string text =
      "Lesson captured: " + input.title + " (ID: " + shown_id + ").\nProgress: completed.";
  // Tells the reader of the text alone that the lesson went to memory events.
  if (fell_back) text += "\n" + std::string(kCaptureFallbackNote);
  return tool_result_from_text_and_json(lesson_with_note(scope.note, std::move(text)),
                                        std::move(reply));
}

// As with the listing tool, the lambda owns the handles, but the guard and operations inside them
// are raw pointers: when set, they must outlive the tool.
ToolHandle make_session_capture_lesson_tool(CaptureLessonHandles handles) {
  return bind_tool<SessionCaptureLessonInput>(
      SESSION_CAPTURE_LESSON_TOOL,
      [handles = std::move(handles)](const SessionCaptureLessonInput& input, ToolContext&)
          -> ToolOutcome { return run_session_capture_lesson(input, handles); });
}

}  // namespace qx::tools
