// Structured logging in the JSON line format Terraform's launcher parses on
// stderr, plus the plain text log.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace runtime {

enum class LogLevel : uint8_t { Trace, Debug, Info, Warn, Error, Off };

using LogFields = std::vector<std::pair<std::string, nlohmann::json>>;

class Logger {
 public:
  Logger() = default;
  explicit Logger(std::string module) : module_(std::move(module)) {}

  // A logger carrying extra fields on every line (request IDs, resource type).
  Logger with(LogFields fields) const;
  Logger named(const std::string& sub) const;  // module "korvex.sub"

  void log(LogLevel level, const std::string& message, const LogFields& fields = {}) const;
  void trace(const std::string& m, const LogFields& f = {}) const { log(LogLevel::Trace, m, f); }
  void debug(const std::string& m, const LogFields& f = {}) const { log(LogLevel::Debug, m, f); }
  void info(const std::string& m, const LogFields& f = {}) const { log(LogLevel::Info, m, f); }
  void warn(const std::string& m, const LogFields& f = {}) const { log(LogLevel::Warn, m, f); }
  void error(const std::string& m, const LogFields& f = {}) const { log(LogLevel::Error, m, f); }

  const std::string& module() const { return module_; }
  const LogFields& fields() const { return fields_; }

 private:
  std::string module_ = "korvex";
  LogFields fields_;
};

// Minimum level written for a module ("korvex", "sdk.proto", "sdk.framework"),
// read once from TF_LOG_PROVIDER_KORVEX / TF_LOG_SDK_PROTO / TF_LOG_SDK_FRAMEWORK /
// TF_LOG_SDK; unset means everything is written (Terraform filters).
LogLevel moduleLevel(const std::string& module);

// The process's plain text log ("[WARN] ..." lines on stderr).
void plainLog(LogLevel level, const std::string& message);

// Writes one JSON log line to stderr: @level, @message, @module, @timestamp
// (six fractional digits) and the fields. Thread safe, one write per line.
void writeLogLine(LogLevel level, const std::string& module, const std::string& message,
                  const LogFields& fields);

}  // namespace runtime
