// Diagnostics: what an operation tells Terraform besides its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.h"

namespace host {

enum class Severity : uint8_t { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string summary;
  std::string detail;
  std::optional<Path> path;
  // What went wrong, independent of which attribute noticed it (several
  // validators may see one missing setting); never shown. A diagnostic whose
  // problem was already reported is dropped.
  std::string problem;

  bool operator==(const Diagnostic& o) const;
};

class Diagnostics {
 public:
  void addError(std::string summary, std::string detail);
  void addWarning(std::string summary, std::string detail);
  void addAttributeError(const Path& path, std::string summary, std::string detail);
  void addAttributeWarning(const Path& path, std::string summary, std::string detail);
  // Appends, dropping exact duplicates and problems already reported.
  void add(Diagnostic d);
  // Goes through add item by item, so order is kept and repeats are dropped.
  void append(const Diagnostics& other);

  bool hasError() const;
  size_t errorCount() const;
  size_t warningCount() const;
  bool empty() const { return items_.empty(); }
  const std::vector<Diagnostic>& items() const { return items_; }

 private:
  // In order of first addition, with no two equal items.
  std::vector<Diagnostic> items_;
};

}  // namespace host
