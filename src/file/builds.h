// The build metadata of a prebuilt output: ".korvex/output/builds.json".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "file/path.h"

namespace file {

struct BuildStep {
  bool hasError = false;  // "error": present when this step failed
};

struct Builds {
  std::string Target;             // "target"
  bool hasError = false;          // "error": present when the build as a whole failed
  std::vector<BuildStep> Steps;   // "builds"

  // The build as a whole, or any of its steps, failed.
  bool failed() const;
};

// Reads and decodes a builds.json. A read failure is returned unchanged (so
// that a missing file can be told apart); a decoding failure is
// "could not parse file <path>: <reason>".
Result<Builds> ReadBuildsJSON(const std::string& path);

// Decodes the text of a builds.json; false with `err` set on failure.
bool parseBuilds(const std::string& text, Builds& out, std::string& err);

// Parses a JSON text of a prebuilt output (builds.json, .kx-config.json);
// false with `err` set to the parser's message (without its exception tag).
bool parseJSON(const std::string& text, nlohmann::json& out, std::string& err);
// A member by its exact key or, failing that, by the key in any letter case.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& key);

}  // namespace file
