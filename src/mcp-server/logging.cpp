/*
 * Picks the log filter in force and installs one process-wide spdlog logger on standard error.
 * effective_log_filter uses the environment variable only once valid_log_filter has accepted it,
 * and install_logging passes the chosen filter to spdlog's own level loader. Messages logged
 * through that logger pass EscapedMessage on their way to the sink. install_logging has to run
 * before log_warnings for the warnings to get this sink and pattern.
 */
#include "mcp-server/logging.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mcp-types/text/echoed_input.hpp"

namespace qx::server {

namespace {

// Compares after lower-casing ASCII letters and dropping spaces, inner ones too: " W arn" becomes
// "warn" and passes. Empty or all-space text matches no level and fails.
bool valid_level(std::string_view raw) {
  std::string level;
  for (char c : raw) {
    if (c == ' ') continue;
    level.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static constexpr std::string_view kLevels[] = {"trace", "debug", "info",     "warning", "warn",
                                                 "error", "err",   "critical", "off"};
  for (auto l : kLevels) {
    if (l == level) return true;
  }
  return false;
}

// Set by the first install_logging call and not reset afterwards.
std::atomic<bool> g_installed{false};

// Time, level, message; the event's target is not printed.
constexpr char kEscapedMessageFlag = '*';
// The Z is literal text, true only because the formatter is built with UTC time. %^ and %$ bound
// the coloured part, and %* is the custom flag that prints the escaped message.
constexpr const char* kLinePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %*";

// The message with input-derived control characters escaped, so that one
// event stays one line whatever its fields hold.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Escaping works on the finished payload, after the fields have been formatted in, so it
    // covers their text as well.
    const std::string text =
        types::escape_for_log(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessage>();
  }
};

}  // namespace

// Checks the list entry by entry; one bad entry rejects all of it. For "info,net=debug" the comma
// is at 4, so "info" is checked first, then "net=debug" with its '=' at 3. A trailing comma leaves
// an empty last entry, which is refused.
bool valid_log_filter(std::string_view directives) {
  // The facility ignores longer lists.
  if (directives.empty() || directives.size() > 512) return false;
  std::size_t start = 0;
  for (;;) {
    auto comma = directives.find(',', start);
    // For the last entry comma is npos; the length is then huge and substr clamps it to the end of
    // the text.
    auto entry = directives.substr(start, comma - start);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      // An '=' at 0 means an empty logger name. A second '=' stays in the level part and makes it
      // fail.
      if (eq == 0 || !valid_level(entry.substr(eq + 1))) return false;
    } else if (!valid_level(entry)) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

std::string effective_log_filter(const std::optional<std::string>& variable, bool verbose,
                                 bool quiet, std::string_view fallback) {
  // An invalid variable counts as unset, so the switches and the fallback still apply.
  if (variable && valid_log_filter(*variable)) return *variable;
  if (verbose) return "debug";
  if (quiet) return "error";
  return std::string(fallback);
}

void install_logging(bool verbose, bool quiet, std::string_view fallback) {
  // The exchange tests and sets in one atomic step, so of two threads racing here only one goes
  // on.
  if (g_installed.exchange(true)) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::abort();
  }
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset. In automatic mode the sink itself decides whether its
  // output takes colour.
  const bool colour = no_color == nullptr || *no_color == '\0';
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      colour ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before the pattern is set, because set_pattern compiles the pattern
  // with the flags known at that moment.
  formatter->add_flag<EscapedMessage>(kEscapedMessageFlag).set_pattern(kLinePattern);
  sink->set_formatter(std::move(formatter));
  auto logger = std::make_shared<spdlog::logger>("quorvelantrix", std::move(sink));
  spdlog::set_default_logger(logger);

  const char* raw = std::getenv(std::string(kLogFilterVariable).c_str());
  std::optional<std::string> variable;
  if (raw != nullptr) variable = std::string(raw);
  // Base level for a list that names only loggers, such as "net=debug": load_levels changes the
  // global level only when the list has an entry without a name.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::helpers::load_levels(effective_log_filter(variable, verbose, quiet, fallback));
}

void log_warnings(const std::vector<std::string>& warnings) {
  // The "{}" format keeps braces inside a warning from being read as placeholders.
  for (const std::string& warning : warnings) spdlog::warn("{}", warning);
}

}  // namespace qx::server
