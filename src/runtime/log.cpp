// Structured JSON log lines and the plain text log, both on stderr.
#include "runtime/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

namespace runtime {

namespace {

// Created on first use, so a line logged during the static initialisation of another file still
// finds a constructed mutex.
std::mutex& writeMutex() {
  static std::mutex mu;
  return mu;
}

// Writes the whole buffer to stderr; a closed or failing stderr loses the line.
void writeAll(const std::string& line) {
  // Held for the whole loop: a write may take only part of the buffer, and another thread's line
  // must not land in the gap.
  std::lock_guard<std::mutex> lock(writeMutex());
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Lower-case names for the JSON lines; the plain log uses the upper-case set below.
const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Off: break;
  }
  return "off";
}

const char* plainLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Off: break;
  }
  return "OFF";
}

// "2024-05-01T10:20:30.123456Z": exactly six fractional digits, UTC.
std::string timestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  char buf[64];
  // tm counts years from 1900 and months from 0, hence the additions. Nanoseconds are cut to
  // microseconds, not rounded: 123456789 prints as 123456, and 5000 as 000005.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(ts.tv_nsec / 1000));
  return buf;
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Parses a level variable; unset, empty or unrecognised text means no filter.
LogLevel parseLevel(const char* text) {
  if (!text || !*text) return LogLevel::Trace;
  std::string_view s(text);
  if (iequals(s, "TRACE")) return LogLevel::Trace;
  if (iequals(s, "DEBUG")) return LogLevel::Debug;
  if (iequals(s, "INFO")) return LogLevel::Info;
  if (iequals(s, "WARN")) return LogLevel::Warn;
  if (iequals(s, "ERROR")) return LogLevel::Error;
  if (iequals(s, "OFF")) return LogLevel::Off;
  return LogLevel::Trace;
}

// Chooses the variable by module name, the more specific prefixes first, because "sdk" would match
// them as well. An empty variable counts as unset and falls back to TF_LOG_SDK; one with
// unrecognised text does not fall back and means no filter.
LogLevel resolveLevel(const std::string& module) {
  auto envLevel = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
  };
  // Matches whole dotted parts: "sdk.proto" and "sdk.proto.x" match the prefix "sdk.proto", but
  // "sdk.protocol" does not.
  auto startsWith = [&](std::string_view prefix) {
    return module.size() >= prefix.size() && module.compare(0, prefix.size(), prefix) == 0 &&
           (module.size() == prefix.size() || module[prefix.size()] == '.');
  };
  if (startsWith("sdk.proto")) {
    if (const char* v = envLevel("TF_LOG_SDK_PROTO")) return parseLevel(v);
    return parseLevel(envLevel("TF_LOG_SDK"));
  }
  if (startsWith("sdk.framework")) {
    if (const char* v = envLevel("TF_LOG_SDK_FRAMEWORK")) return parseLevel(v);
    return parseLevel(envLevel("TF_LOG_SDK"));
  }
  if (startsWith("sdk")) return parseLevel(envLevel("TF_LOG_SDK"));
  // Provider loggers: the root name before the first dot, upper-cased.
  std::string root = module.substr(0, module.find('.'));
  // For example, "my-mod.sub" has the root "my-mod" and reads TF_LOG_PROVIDER_MY_MOD.
  std::string var = "TF_LOG_PROVIDER_";
  for (char c : root) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
    var.push_back(c);
  }
  return parseLevel(envLevel(var.c_str()));
}

}  // namespace

// Each module is resolved once and cached, so later changes to the environment have no effect on
// it. The lock covers both lookup and insertion.
LogLevel moduleLevel(const std::string& module) {
  static std::mutex mu;
  static std::map<std::string, LogLevel, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(module);
  if (it != cache.end()) return it->second;
  LogLevel level = resolveLevel(module);
  cache.emplace(module, level);
  return level;
}

// Works on a copy and leaves this logger unchanged. A key that already exists is overwritten in
// place, so repeated keys do not pile up and the last value wins.
Logger Logger::with(LogFields fields) const {
  Logger l = *this;
  for (auto& f : fields) {
    bool replaced = false;
    for (auto& existing : l.fields_) {
      if (existing.first == f.first) {
        existing.second = std::move(f.second);
        replaced = true;
        break;
      }
    }
    if (!replaced) l.fields_.push_back(std::move(f));
  }
  return l;
}

// Keeps the fields and extends the module name. A logger below "korvex" still answers to the same
// level variable, since only the root name counts there.
Logger Logger::named(const std::string& sub) const {
  Logger l = *this;
  l.module_ = module_ + "." + sub;
  return l;
}

void Logger::log(LogLevel level, const std::string& message, const LogFields& fields) const {
  // Relies on the enum running from Trace up to Off. A module set to Off therefore drops
  // everything, as even Error is below it.
  if (level == LogLevel::Off || level < moduleLevel(module_)) return;
  if (fields.empty()) {
    writeLogLine(level, module_, message, fields_);
    return;
  }
  LogFields all = fields_;
  // The call's fields go last, so on an equal key they override the logger's when the line is
  // built.
  all.insert(all.end(), fields.begin(), fields.end());
  writeLogLine(level, module_, message, all);
}

// Applies no module level; that filter sits in Logger::log.
void writeLogLine(LogLevel level, const std::string& module, const std::string& message, const LogFields& fields) {
  if (level == LogLevel::Off) return;
  nlohmann::json line = nlohmann::json::object();
  // Fields first so that the reserved keys always win.
  for (const auto& [k, v] : fields) line[k] = v;
  line["@level"] = levelName(level);
  line["@message"] = message;
  line["@module"] = module;
  line["@timestamp"] = timestamp();
  // Invalid UTF-8 is replaced rather than thrown on.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The compact dump escapes line breaks inside strings, so this is the only one and each record
  // stays on one line.
  text.push_back('\n');
  writeAll(text);
}

void plainLog(LogLevel level, const std::string& message) {
  if (level == LogLevel::Off) return;
  std::string text;
  // The longest frame, "[ERROR] " plus the line break, takes 9 characters, so 10 avoids a second
  // allocation.
  text.reserve(message.size() + 10);
  text += '[';
  text += plainLevelName(level);
  text += "] ";
  text += message;
  text.push_back('\n');
  writeAll(text);
}

}  // namespace runtime
