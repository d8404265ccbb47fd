// The lesson tools: `session_get_lessons` (the lessons endpoint, else the
// memory store behind the regional warm cache) and `session_capture_lesson`
// (the lessons endpoint, else a lesson memory event, behind a two-minute
// repeat guard).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {

class ProductLayer;

extern const ToolDeclaration SESSION_GET_LESSONS_TOOL;
extern const ToolDeclaration SESSION_CAPTURE_LESSON_TOOL;

struct GetLessonsHandles {
  ScopeServices services;
  std::shared_ptr<ProductLayer> product;  // the regional warm cache; may be null
};

ToolOutcome run_session_get_lessons(const SessionGetLessonsInput& input,
                                    const GetLessonsHandles& handles);
ToolHandle make_session_get_lessons_tool(GetLessonsHandles handles);

// Lesson keys seen in the last 120 seconds. One per process; tests build
// their own with a clock.
class RecentLessonCaptures {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RecentLessonCaptures(std::function<Clock::time_point()> now = {});

  // True when `key` was seen less than 120 s ago (its instant is then
  // refreshed); else records it now. Older entries are dropped first.
  bool repeat_or_record(const std::string& key);
  // A capture that failed no longer blocks its retry.
  void forget(const std::string& key);

  static RecentLessonCaptures& process();

 private:
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::map<std::string, Clock::time_point, std::less<>> seen_;
};

// The seven normalised parts joined with "|": workspace (or "global"),
// project (or ""), category, title, trigger, impact, prevention.
std::string lesson_capture_key(const SessionCaptureLessonInput& input,
                               const std::optional<types::Uuid>& workspace_id,
                               const std::optional<types::Uuid>& project_id);

struct ScopeRecoveryOps;

struct CaptureLessonHandles {
  ScopeServices services;
  RecentLessonCaptures* recent = nullptr;  // null: the process's
  const ScopeRecoveryOps* ops = nullptr;   // null: the resolver's own
};

ToolOutcome run_session_capture_lesson(const SessionCaptureLessonInput& input,
                                       const CaptureLessonHandles& handles);
ToolHandle make_session_capture_lesson_tool(CaptureLessonHandles handles);

}  // namespace qx::tools
