// What log drains and webhooks share: what a refused endpoint verification
// tells the user to do (they are only created for an endpoint that proves it
// belongs to the team), and how an answered collection reaches the state.
#pragma once

#include <optional>
#include <string>

#include "client/client.h"
#include "host/model.h"

namespace korvex {

// An answered collection: null when absent, or when empty where `like` (the
// plan or prior state, when there is one) holds none.
template <class T>
host::Tri<T> answeredCollection(const std::optional<T>& v, const host::Tri<T>* like) {
  if (!v) return {};
  if (v->empty() && like && like->isNull()) return {};
  return *v;
}

// The error's text, followed (when the platform refused the endpoint's
// verification) by how the endpoint passes it.
inline std::string withVerificationHint(const client::Error& err) {
  std::string out = err.text();
  const client::APIError* a = err.apiError();
  if (!a || a->StatusCode != 400) return out;
  if (a->Code.find("verif") == std::string::npos && a->Message.find("x-korvex-verify") == std::string::npos) {
    return out;
  }
  if (!out.empty() && out.back() != '.') out += '.';
  return out + " The endpoint must answer the platform's request with the `x-korvex-verify` header, whose value "
               "the data source `korvex_endpoint_verification` gives (`data.korvex_endpoint_verification.<name>."
               "verification_code`).";
}

}  // namespace korvex
