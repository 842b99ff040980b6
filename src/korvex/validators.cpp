// String validators of the provider's own.
#include "korvex/validators.h"

#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "host/model.h"

namespace korvex {
namespace {

struct FrameworkEntry {
  std::string Slug;
};
struct RegionEntry {
  std::vector<std::string> Caps;
};

}  // namespace
}  // namespace korvex

template <>
struct client::RecordOf<korvex::FrameworkEntry> {
  static const Record<korvex::FrameworkEntry>& get() {
    static const auto r = Record<korvex::FrameworkEntry>().field("slug", &korvex::FrameworkEntry::Slug);
    return r;
  }
};
template <>
struct client::RecordOf<korvex::RegionEntry> {
  static const Record<korvex::RegionEntry>& get() {
    static const auto r = Record<korvex::RegionEntry>().field("caps", &korvex::RegionEntry::Caps);
    return r;
  }
};

namespace korvex {
namespace {

constexpr const char* kUnableToValidate = "Unable to validate attribute";
constexpr const char* kDeploymentCapability = "V2_DEPLOYMENT_CREATE";

std::string join(const std::set<std::string>& items, const std::string& sep) {
  std::string out;
  bool first = true;
  for (const std::string& s : items) {
    if (!first) out += sep;
    out += s;
    first = false;
  }
  return out;
}

// Fetches one of the platform's public lists; adds the "Unable to validate
// attribute" error and returns false when it cannot be had.
bool fetchList(const host::ValidatorRequest& req, const std::string& url, const std::string& what,
               std::string& body, host::Diagnostics& diags) {
  const std::string prefix = "Unable to retrieve Korvex " + what + ": ";
  client::HTTPResponse got = client::plainGet(req.ctx, url);
  if (got.status == 0) {
    diags.addAttributeError(req.path, kUnableToValidate, prefix + "unexpected error: " + got.failure.text());
    return false;
  }
  if (got.status != 200) {
    diags.addAttributeError(req.path, kUnableToValidate,
                            prefix + "unexpected status code: " + std::to_string(got.status));
    return false;
  }
  if (got.failure) {
    diags.addAttributeError(req.path, kUnableToValidate, prefix + "error reading response body: " + got.failure.text());
    return false;
  }
  body = std::move(got.body);
  return true;
}

// A value checked against a set of allowed texts fetched at validation time.
class ListValidator : public host::Validator {
 public:
  explicit ListValidator(std::string subject) : subject_(std::move(subject)) {}

  std::string description() const override {
    std::string base = "The " + subject_ + " provided is not supported on Korvex";
    if (allowed_.empty()) return base;
    return base + ". Must be one of " + join(allowed_, ", ") + ".";
  }
  std::string markdownDescription() const override {
    std::string base = "The " + subject_ + " provided is not supported on Korvex";
    if (allowed_.empty()) return base;
    return base + ". Must be one of `" + join(allowed_, "`, `") + "`.";
  }

 protected:
  std::string subject_;
  std::set<std::string> allowed_;  // empty when attached; filled per validation only
};

class FrameworkValidator : public ListValidator {
 public:
  FrameworkValidator() : ListValidator("framework") {}

  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    std::string body;
    if (!fetchList(req, client::frameworksURL(), "frameworks", body, diags)) return;
    auto entries = client::fromJSON<std::vector<FrameworkEntry>>(body);
    if (!entries.ok()) {
      diags.addAttributeError(
          req.path, kUnableToValidate,
          "Unable to retrieve Korvex frameworks: error parsing frameworks response: " + entries.error().text());
      return;
    }
    std::set<std::string> slugs;
    for (const FrameworkEntry& e : entries.value()) slugs.insert(e.Slug);
    const std::string& value = req.value.asString();
    if (slugs.count(value)) return;
    diags.addAttributeError(req.path, "Invalid Framework",
                            "The framework " + value + " is not supported on Korvex. Must be one of " +
                                join(slugs, ", ") + ".");
  }
};

class RegionValidator : public ListValidator {
 public:
  RegionValidator() : ListValidator("serverless function region") {}

  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    std::string body;
    if (!fetchList(req, client::regionsURL(), "serverless function regions", body, diags)) return;
    auto regions = client::fromJSON<std::map<std::string, RegionEntry>>(body);
    if (!regions.ok()) {
      diags.addAttributeError(req.path, kUnableToValidate,
                              "Unable to retrieve Korvex serverless function regions: error parsing serverless "
                              "function regions response: " +
                                  regions.error().text());
      return;
    }
    std::set<std::string> allowed;
    for (const auto& [id, region] : regions.value()) {
      for (const std::string& cap : region.Caps) {
        if (cap == kDeploymentCapability) {
          allowed.insert(id);
          break;
        }
      }
    }
    const std::string& value = req.value.asString();
    if (allowed.count(value)) return;
    diags.addAttributeError(req.path, "Invalid Serverless Function Region",
                            "The serverless function region " + value + " is not supported on Korvex. Must be one of " +
                                join(allowed, ", ") + ".");
  }
};

class JSONValidator : public host::Validator {
 public:
  std::string description() const override { return "Value must be valid JSON"; }
  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    auto doc = client::parseJSON(req.value.asString());
    if (doc.ok()) return;
    diags.addAttributeError(
        req.path, "Invalid value provided",
        "Value must be a valid JSON document, but it could not be parsed: " + doc.error().text() + ".");
  }
};

class AutomationBypassSecretValidator : public host::Validator {
 public:
  std::string description() const override {
    return "protection_bypass_for_automation_secret is only allowed when protection_bypass_for_automation is true";
  }
  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown()) return;
    const host::Path flagPath = host::Path{}.attr("protection_bypass_for_automation");
    const host::Value* flag = req.config.attr("protection_bypass_for_automation");
    host::Bool enabled;
    if (flag) {
      host::Diagnostics readDiags;
      host::Conv<host::Bool>::read(*flag, enabled, readDiags, flagPath);
      diags.append(readDiags);
      if (readDiags.hasError()) return;
    }
    // Only a flag known to be true allows a secret: an unknown flag fails too.
    if (enabled.isKnown() && enabled.get()) return;
    diags.addAttributeError(req.path, "Invalid Configuration",
                            "protection_bypass_for_automation_secret is not allowed unless "
                            "protection_bypass_for_automation is true.");
  }
};

}  // namespace

host::ValidatorRef validatorFramework() { return std::make_shared<FrameworkValidator>(); }
host::ValidatorRef validatorServerlessFunctionRegion() { return std::make_shared<RegionValidator>(); }
host::ValidatorRef validatorJSON() { return std::make_shared<JSONValidator>(); }
host::ValidatorRef validateAutomationBypassSecretConditional() {
  return std::make_shared<AutomationBypassSecretValidator>();
}

}  // namespace korvex
