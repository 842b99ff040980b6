// Diagnostics collected by an operation.
#include "host/diag.h"

#include <algorithm>

namespace host {

// Every field counts: the same text on two paths, or with and without a path, makes two different
// diagnostics. add relies on this to recognise repeats.
bool Diagnostic::operator==(const Diagnostic& o) const {
  if (severity != o.severity || summary != o.summary || detail != o.detail) return false;
  if (path.has_value() != o.path.has_value()) return false;
  return !path || *path == *o.path;
}

void Diagnostics::addError(std::string summary, std::string detail) {
  add(Diagnostic{Severity::Error, std::move(summary), std::move(detail), std::nullopt, {}});
}

void Diagnostics::addWarning(std::string summary, std::string detail) {
  add(Diagnostic{Severity::Warning, std::move(summary), std::move(detail), std::nullopt, {}});
}

void Diagnostics::addAttributeError(const Path& path, std::string summary, std::string detail) {
  add(Diagnostic{Severity::Error, std::move(summary), std::move(detail), path, {}});
}

void Diagnostics::addAttributeWarning(const Path& path, std::string summary, std::string detail) {
  add(Diagnostic{Severity::Warning, std::move(summary), std::move(detail), path, {}});
}

namespace {

// A detail names the IDs it has ("Could not get project %s %s, unexpected
// error: %s"); an ID that is empty would leave two blanks, or a blank before
// the comma. Those are closed up in the detail's own words; the error text
// after the marker stays as it came.
void closeEmptyIDs(std::string& detail) {
  static const std::string kMarker = ", unexpected error: ";
  const size_t end = detail.find(kMarker);
  if (end == std::string::npos) return;
  std::string head;
  head.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    if (detail[i] == ' ' && (head.empty() || head.back() == ' ')) continue;
    head += detail[i];
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  if (head.size() != end) detail = head + detail.substr(end);
}

}  // namespace

void Diagnostics::add(Diagnostic d) {
  closeEmptyIDs(d.detail);
  if (std::find(items_.begin(), items_.end(), d) != items_.end()) return;
  if (!d.problem.empty() && std::any_of(items_.begin(), items_.end(), [&](const Diagnostic& o) {
        return o.problem == d.problem;
      }))
    return;
  items_.push_back(std::move(d));
}

void Diagnostics::append(const Diagnostics& other) {
  // Every item is already present, so there is nothing to add.
  if (&other == this) return;
  for (const Diagnostic& d : other.items_) add(d);
}

bool Diagnostics::hasError() const { return errorCount() > 0; }

size_t Diagnostics::errorCount() const {
  return static_cast<size_t>(
      std::count_if(items_.begin(), items_.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; }));
}

// With two severities, whatever is not an error is a warning; a third severity would be counted
// here as well.
size_t Diagnostics::warningCount() const { return items_.size() - errorCount(); }

}  // namespace host
