// String validators of the provider's own.
#include "korvex/validators.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "host/model.h"

namespace korvex {
namespace {

// Checks configured texts while Terraform validates a configuration and reports problems on the
// attribute concerned. Frameworks and regions are compared with lists downloaded from the
// platform: the validator asks the process-wide ListCache, which runs the validator's fetch
// function when it holds no list for that URL. The JSON, URL and bypass secret checks need no
// network. Values that are not yet known are skipped, because they can be judged only once they
// are. The types and record mappings at the top describe the downloaded JSON.
struct FrameworkEntry {
  std::string Slug;
};
// One value in the regions answer; the region's ID is not in here but is the key under which the
// entry is stored.
struct RegionEntry {
  std::vector<std::string> Caps;
};

}  // namespace
}  // namespace korvex

// The file leaves namespace korvex for these specializations because C++ requires them in a
// namespace that encloses the client template. They must also come before the first fromJSON call
// that uses them.
template <>
struct client::RecordOf<korvex::FrameworkEntry> {
  static const Record<korvex::FrameworkEntry>& get() {
    // Maps the JSON key "slug" to the member. The mapping is built once, on first use.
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
// Compared as exact text with the entries of `caps`; a region without it is not offered.
constexpr const char* kDeploymentCapability = "V2_DEPLOYMENT_CREATE";

// Puts the separator between items only: {"a", "b"} with ", " gives "a, b", and an empty set gives
// an empty text. A std::set iterates in sorted order, so error messages list the values the same
// way every time.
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
  // Status 0 means no HTTP answer arrived, so the failure text is the only information. This must
  // come before the next check, which would otherwise report a status code of 0.
  if (got.status == 0) {
    diags.addAttributeError(req.path, kUnableToValidate, prefix + "unexpected error: " + got.failure.text());
    return false;
  }
  if (got.status != 200) {
    diags.addAttributeError(req.path, kUnableToValidate,
                            prefix + "unexpected status code: " + std::to_string(got.status));
    return false;
  }
  // Reached only with status 200: the answer began well but its body could not be read to the end,
  // so it must not be parsed.
  if (got.failure) {
    diags.addAttributeError(req.path, kUnableToValidate, prefix + "error reading response body: " + got.failure.text());
    return false;
  }
  // `body` is written only on success; on the failure paths it stays as the caller passed it.
  body = std::move(got.body);
  return true;
}

// The platform's public lists are public and static: each is fetched at most
// once per process, keyed by its URL. The first validation that needs a list
// fetches it while the others that need it meanwhile wait for that fetch; a
// failed fetch is not kept, so the next validation tries again.
class ListCache {
 public:
  using Items = std::shared_ptr<const std::set<std::string>>;
  // Fills `items` and returns true, or returns false with diagnostics added.
  using Fetch = std::function<bool(std::set<std::string>& items, host::Diagnostics& diags)>;

  // One cache for the process, created on first use, so separate validator objects share the
  // lists.
  static ListCache& instance() {
    static ListCache cache;
    return cache;
  }

  // Returns the shared list, or null when this call's own fetch failed, in which case `fetch` has
  // added the diagnostics.
  Items get(const std::string& url, const Fetch& fetch, host::Diagnostics& diags) {
    std::unique_lock<std::mutex> lock(mu_);
    // Creates an empty entry on first use of the URL. The reference is used again after the lock
    // has been released and retaken, which works because std::map does not move its nodes.
    Entry& e = entries_[url];
    // Waits for a running fetch of this URL only. If that fetch fails, the waiters find no items;
    // the first to get the lock starts its own fetch and the others wait again.
    cv_.wait(lock, [&] { return !e.fetching; });
    if (e.items) return e.items;
    // Set before the lock is released, so no second caller can start fetching the same URL.
    e.fetching = true;
    // The network request runs without the lock, so validations that need another list are not
    // held up by it.
    lock.unlock();
    std::set<std::string> items;
    const bool ok = fetch(items, diags);
    lock.lock();
    e.fetching = false;
    if (ok) e.items = std::make_shared<const std::set<std::string>>(std::move(items));
    // Copies the pointer while the lock is held. The caller then shares ownership, so its list
    // survives even if the cache is cleared.
    Items got = ok ? e.items : nullptr;
    lock.unlock();
    // Wakes every waiter because one condition variable serves all URLs: waking a single one might
    // pick a thread that waits for a different list.
    cv_.notify_all();
    return got;
  }

  // Only while no validation runs (tests).
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    // A running get() holds a reference into this map while it fetches, so clearing at that moment
    // would leave it pointing at a destroyed entry.
    entries_.clear();
  }

 private:
  struct Entry {
    bool fetching = false;
    Items items;  // null until a fetch succeeds
  };
  // Guards the map and the fields of its entries; it is not held during a fetch.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> entries_;  // node-based: entries stay put while others are added
};

// A value checked against a set of allowed texts fetched at validation time.
class ListValidator : public host::Validator {
 public:
  explicit ListValidator(std::string subject) : subject_(std::move(subject)) {}

  std::string description() const override {
    std::string base = "The " + subject_ + " provided is not supported on Korvex";
    if (allowed_.empty()) return base;
    return base + ". Must be one of " + join(allowed_, ", ") + ".";
  }
  // The page states the rule: the list itself is the platform's, read when the value is checked.
  std::string markdownDescription() const override {
    return "value must be a " + subject_ + " that the platform lists as supported; the list is read from the "
           "platform when the configuration is validated";
  }

 protected:
  std::string subject_;
  std::set<std::string> allowed_;  // empty when attached; filled per validation only
};

class FrameworkValidator : public ListValidator {
 public:
  FrameworkValidator() : ListValidator("framework") {}

  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    // Skips unknown and null values as well as those that are not strings, so no list is
    // downloaded for them.
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    const std::string url = client::frameworksURL();
    ListCache::Items slugs = ListCache::instance().get(
        url,
        [&](std::set<std::string>& items, host::Diagnostics& fetchDiags) {
          std::string body;
          if (!fetchList(req, url, "frameworks", body, fetchDiags)) return false;
          // The answer is a JSON array of objects, of which only the slug is kept. A parse failure
          // returns false, so a bad answer is not cached.
          auto entries = client::fromJSON<std::vector<FrameworkEntry>>(body);
          if (!entries.ok()) {
            fetchDiags.addAttributeError(req.path, kUnableToValidate,
                                         "Unable to retrieve Korvex frameworks: error parsing frameworks response: " +
                                             entries.error().text());
            return false;
          }
          for (const FrameworkEntry& e : entries.value()) items.insert(e.Slug);
          return true;
        },
        diags);
    // The fetch has already reported its own error, so nothing is said about the value itself,
    // which may well be valid.
    if (!slugs) return;
    const std::string& value = req.value.asString();
    // An exact, case-sensitive match.
    if (slugs->count(value)) return;
    diags.addAttributeError(req.path, "Invalid Framework",
                            "The framework " + value + " is not supported on Korvex. Must be one of " +
                                join(*slugs, ", ") + ".");
  }
};

// Works like the framework check, but the list is an object keyed by region ID and is filtered by
// capability before it is cached.
class RegionValidator : public ListValidator {
 public:
  RegionValidator() : ListValidator("serverless function region") {}

  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    const std::string url = client::regionsURL();
    ListCache::Items allowed = ListCache::instance().get(
        url,
        [&](std::set<std::string>& items, host::Diagnostics& fetchDiags) {
          std::string body;
          if (!fetchList(req, url, "serverless function regions", body, fetchDiags)) return false;
          // Parsed as a map, so the region IDs come from the object's keys.
          auto regions = client::fromJSON<std::map<std::string, RegionEntry>>(body);
          if (!regions.ok()) {
            fetchDiags.addAttributeError(req.path, kUnableToValidate,
                                         "Unable to retrieve Korvex serverless function regions: error parsing "
                                         "serverless function regions response: " +
                                             regions.error().text());
            return false;
          }
          for (const auto& [id, region] : regions.value()) {
            for (const std::string& cap : region.Caps) {
              // One matching capability is enough. With regions r1 {A, V2_DEPLOYMENT_CREATE} and
              // r2 {A}, only r1 enters the allowed set.
              if (cap == kDeploymentCapability) {
                items.insert(id);
                break;
              }
            }
          }
          return true;
        },
        diags);
    // Null means the list could not be had, and the diagnostics already say so.
    if (!allowed) return;
    const std::string& value = req.value.asString();
    if (allowed->count(value)) return;
    diags.addAttributeError(req.path, "Invalid Serverless Function Region",
                            "The serverless function region " + value + " is not supported on Korvex. Must be one of " +
                                join(*allowed, ", ") + ".");
  }
};

class JSONValidator : public host::Validator {
 public:
  std::string description() const override { return "Value must be valid JSON"; }
  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    // Parses the text just to see whether it is valid; the parsed document is discarded and the
    // configured text is not changed.
    auto doc = client::parseJSON(req.value.asString());
    if (doc.ok()) return;
    diags.addAttributeError(
        req.path, "Invalid value provided",
        "Value must be a valid JSON document, but it could not be parsed: " + doc.error().text() + ".");
  }
};

// A check of the text alone: scheme, a non-empty host part and no whitespace. It does not resolve
// or contact the host.
class HTTPURLValidator : public host::Validator {
 public:
  std::string description() const override { return "value must be an http or https URL with a host"; }
  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown() || req.value.kind() != host::TypeKind::String) return;
    const std::string& url = req.value.asString();
    std::string scheme;
    const size_t colon = url.find("://");
    if (colon != std::string::npos) {
      scheme = url.substr(0, colon);
      // URL schemes are case-insensitive, so "HTTPS" is accepted. The cast to unsigned char is
      // needed because std::tolower is undefined for negative char values.
      for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The host starts three characters after the colon and runs to the first "/", "?" or "#". When
    // there is no "://", `colon` is npos and so is hostEnd.
    const size_t hostEnd = colon == std::string::npos ? colon : url.find_first_of("/?#", colon + 3);
    const bool hasHost = colon != std::string::npos &&
                         (hostEnd == std::string::npos ? url.size() : hostEnd) > colon + 3;
    if ((scheme == "http" || scheme == "https") && hasHost && url.find_first_of(" \t\r\n") == std::string::npos) {
      return;
    }
    // Quotes the scheme but not the whole value, which could carry a token in its path or query.
    diags.addAttributeError(req.path, "Invalid URL",
                            "Attribute " + req.path.toString() + " must be an http or https URL with a host, such as "
                            "https://example.com/hook; the platform sends its requests there. Got a value " +
                            (scheme.empty() ? std::string("without a scheme") : "with the scheme \"" + scheme + "\"") +
                            (hasHost || scheme.empty() ? "." : " and no host."));
  }
};

// Relates two attributes: it is attached to the secret but reads the flag from the whole
// configuration in the request.
class AutomationBypassSecretValidator : public host::Validator {
 public:
  std::string description() const override {
    return "protection_bypass_for_automation_secret is only allowed when protection_bypass_for_automation is true";
  }
  void validate(const host::ValidatorRequest& req, host::Diagnostics& diags) const override {
    if (!req.value.isKnown()) return;
    const host::Path flagPath = host::Path{}.attr("protection_bypass_for_automation");
    // Null when the configuration has no such attribute; `enabled` then keeps its default and the
    // secret is rejected.
    const host::Value* flag = req.config.attr("protection_bypass_for_automation");
    host::Bool enabled;
    if (flag) {
      // Collected separately so that hasError() speaks of this read alone and not of errors that
      // earlier validators left in `diags`.
      host::Diagnostics readDiags;
      host::Conv<host::Bool>::read(*flag, enabled, readDiags, flagPath);
      diags.append(readDiags);
      // A flag that cannot be read has its own error by now, so a second one about the secret
      // would only add noise.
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

// Each call makes a new validator object, but the downloaded lists live in ListCache and are
// shared between them.
host::ValidatorRef validatorFramework() { return std::make_shared<FrameworkValidator>(); }
host::ValidatorRef validatorServerlessFunctionRegion() { return std::make_shared<RegionValidator>(); }
// Makes the next validation download the lists again. Call it only while no validation is running.
void forgetPublicLists() { ListCache::instance().clear(); }
host::ValidatorRef validatorHTTPURL() { return std::make_shared<HTTPURLValidator>(); }

host::ValidatorRef validatorJSON() { return std::make_shared<JSONValidator>(); }
host::ValidatorRef validateAutomationBypassSecretConditional() {
  return std::make_shared<AutomationBypassSecretValidator>();
}

}  // namespace korvex
