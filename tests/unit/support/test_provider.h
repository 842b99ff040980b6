// A small provider for engine tests: resource types with nested attributes,
// static defaults, plan modifiers, validators and import, backed by an
// in-memory store that records what it was asked to do.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/resource.h"
#include "host/value.h"

namespace testprov {

// The remote side of the test resources: objects by ID and a call log.
struct Backend {
  std::mutex mu;
  std::map<std::string, host::Value> objects;
  std::vector<std::string> calls;
  int nextId = 1;

  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(call);
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

// Provider type "test" with resources test_widget (import, modifiers,
// defaults, nested attributes, a list block), test_plain (schema version 2,
// no import), test_combo (combination validators, also inside a set) and
// the data source test_lookup. Configure hands the backend on.
std::unique_ptr<host::Provider> newTestProvider(std::shared_ptr<Backend> backend);

// Value helpers for tests.
host::Value str(const std::string& s);
host::Value num(int64_t n);
// The type of an object attribute; aborts the test binary when missing.
host::TypeRef attrType(const host::TypeRef& object, const std::string& name);
// The object type of a collection (or single) attribute's elements.
host::TypeRef elemType(const host::TypeRef& object, const std::string& name);
host::Value obj(const host::TypeRef& type, host::ValueMap attrs);

}  // namespace testprov
