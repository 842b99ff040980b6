#include "client/zelkon/zelkon.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace client {

const Record<Zelkon>& RecordOf<Zelkon>::get() {
  static const auto r = Record<Zelkon>()
                            .field("slug", &Zelkon::Slug)
                            .field("id", &Zelkon::ID)
                            .field("ownerId", &Zelkon::OwnerID)
                            .field("teamId", &Zelkon::TeamID, kNotSent)
                            .field("createdAt", &Zelkon::CreatedAt, kOmitEmpty);
  return r;
}

const Record<ZelkonItem>& RecordOf<ZelkonItem>::get() {
  static const auto r = Record<ZelkonItem>()
                            .field("teamId", &ZelkonItem::TeamID, kNotSent)
                            .field("key", &ZelkonItem::Key)
                            .field("value", &ZelkonItem::Value, kSecret)
                            .field("zelkonId", &ZelkonItem::ZelkonID);
  return r;
}

const Record<ZelkonToken>& RecordOf<ZelkonToken>::get() {
  static const auto r = Record<ZelkonToken>()
                            .field("teamId", &ZelkonToken::TeamID, kNotSent)
                            .field("token", &ZelkonToken::Token, kSecret)
                            .field("label", &ZelkonToken::Label)
                            .field("id", &ZelkonToken::ID)
                            .field("zelkonId", &ZelkonToken::ZelkonID);
  return r;
}

std::string ZelkonToken::ConnectionString() const {
  return buildURL(kZelkonEndpoint, "/{}", {ZelkonID}, {{"token", Token}});
}

// ---------------------------------------------------------------- compact JSON

namespace {

void appendString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 end a line in some script parsers.
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

Error appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return Error::make("json: unsupported value: a number that is not finite");
  char buf[64];
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string t(buf, r.ptr);
    // "1e-07" -> "1e-7", as short as the exponent allows.
    const auto e = t.find('e');
    if (e != std::string::npos && e + 3 < t.size() && t[e + 2] == '0') t.erase(e + 2, 1);
    out += t;
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
  }
  return Error();
}

Error appendValue(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      out += "null";
      return Error();
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return Error();
    case json::value_t::number_integer:
      return appendNumber(out, static_cast<double>(v.get<int64_t>()));
    case json::value_t::number_unsigned:
      return appendNumber(out, static_cast<double>(v.get<uint64_t>()));
    case json::value_t::number_float:
      return appendNumber(out, v.get<double>());
    case json::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      return Error();
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& e : v) {
        if (!first) out += ',';
        first = false;
        if (Error err = appendValue(out, e)) return err;
      }
      out += ']';
      return Error();
    }
    case json::value_t::object: {
      // nlohmann::json keeps members in a std::map: already in byte order.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendString(out, k);
        out += ':';
        if (Error err = appendValue(out, e)) return err;
      }
      out += '}';
      return Error();
    }
    case json::value_t::binary:
      return Error::make("json: unsupported value: binary data");
  }
  return Error::make("json: unsupported value");
}

// ---------------------------------------------------------------- requests

std::string bodyText(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Sends a request and decodes the answer without ever quoting the answer's
// text in an error: these answers carry tokens and item values.
template <class R>
Result<R> requestQuiet(Client& c, const clientRequest& req) {
  std::string body;
  if (Error e = c.doRequestBody(req, body)) return e;
  auto j = parseJSON(body);
  if (!j.ok()) return Error::make("error unmarshaling response: the answer is not valid JSON");
  R out{};
  std::string err;
  if (!JsonCodec<R>::decode(j.value(), out, err, false)) return Error::make("error unmarshaling response: " + err);
  return out;
}

// A 204 where an object was asked for means there is none: a 404 of our own.
Error noContentAsNotFound(Error e, const char* message) {
  if (e.statusCode() != 204) return e;
  APIError api;
  api.Code = "not_found";
  api.Message = message;
  api.StatusCode = 404;
  return Error::api(std::move(api));
}

std::string storeURL(Client& c, const std::string& id, const std::string& teamID) {
  return c.url("/v1/zelkon/{}", {id}, teamID);
}

Result<Zelkon> withTeam(Client& c, Result<Zelkon> r, const std::string& teamID) {
  if (r.ok()) r->TeamID = c.teamID(teamID);
  return r;
}

struct SchemaAnswer {
  json Definition;
};

}  // namespace

template <> struct RecordOf<SchemaAnswer> {
  static const Record<SchemaAnswer>& get() {
    static const auto r = Record<SchemaAnswer>().field("definition", &SchemaAnswer::Definition);
    return r;
  }
};

Result<std::string> compactJSON(const json& v) {
  std::string out;
  if (Error e = appendValue(out, v)) return e;
  return out;
}

// ---------------------------------------------------------------- stores

Result<Zelkon> CreateZelkon(Client& c, runtime::Context& ctx, const CreateZelkonRequest& req) {
  const std::string url = c.url("/v1/zelkon", {}, req.TeamID);
  const std::string payload = bodyText({{"slug", req.Name}});
  ctx.log().info("creating zelkon", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<Zelkon>(clientRequest{&ctx, "POST", url, payload, false}), req.TeamID);
}

Result<Zelkon> GetZelkon(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = storeURL(c, id, teamID);
  ctx.log().info("reading zelkon", {{"url", url}});
  return withTeam(c, c.request<Zelkon>(clientRequest{&ctx, "GET", url, "", false}), teamID);
}

Result<Zelkon> UpdateZelkon(Client& c, runtime::Context& ctx, const UpdateZelkonRequest& req) {
  const std::string url = storeURL(c, req.ID, req.TeamID);
  const std::string payload = bodyText({{"slug", req.Slug}});
  ctx.log().trace("updating zelkon", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<Zelkon>(clientRequest{&ctx, "PUT", url, payload, false}), req.TeamID);
}

Error DeleteZelkon(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = storeURL(c, id, teamID);
  ctx.log().info("deleting zelkon", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

Result<std::vector<Zelkon>> ListZelkons(Client& c, runtime::Context& ctx, const std::string& teamID) {
  const std::string url = c.url("/v1/zelkon", {}, teamID);
  ctx.log().info("listing zelkons", {{"url", url}});
  auto out = c.request<std::vector<Zelkon>>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return out;
  const std::string team = c.teamID(teamID);
  for (Zelkon& z : *out) z.TeamID = team;
  return out;
}

// ---------------------------------------------------------------- schemas

Result<ZelkonSchema> UpsertZelkonSchema(Client& c, runtime::Context& ctx, const ZelkonSchema& req) {
  auto definition = compactJSON(req.Definition);
  if (!definition.ok()) return definition.error();
  const std::string url = c.url("/v1/zelkon/{}/schema", {req.ID}, req.TeamID);
  const std::string payload = "{\"definition\":" + definition.value() + "}";
  ctx.log().info("creating zelkon schema", {{"url", url}, {"payload", payload}});
  auto out = c.request<SchemaAnswer>(clientRequest{&ctx, "POST", url, payload, false});
  if (!out.ok()) return out.error();
  return ZelkonSchema{req.ID, std::move(out->Definition), c.teamID(req.TeamID)};
}

Result<ZelkonSchema> GetZelkonSchema(Client& c, runtime::Context& ctx, const std::string& id,
                                     const std::string& teamID) {
  const std::string url = c.url("/v1/zelkon/{}/schema", {id}, teamID);
  ctx.log().info("getting zelkon schema", {{"url", url}});
  auto out = c.request<SchemaAnswer>(clientRequest{&ctx, "GET", url, "", true});
  if (!out.ok()) return noContentAsNotFound(out.error(), "Zelkon Schema not found");
  return ZelkonSchema{id, std::move(out->Definition), c.teamID(teamID)};
}

Error DeleteZelkonSchema(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = c.url("/v1/zelkon/{}/schema", {id}, teamID);
  ctx.log().info("deleting zelkon schema", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

// ---------------------------------------------------------------- items

namespace {

Error patchItem(Client& c, runtime::Context& ctx, const ZelkonItemRequest& req, const char* operation) {
  const std::string url = c.url("/v1/zelkon/{}/items", {req.ZelkonID}, req.TeamID);
  const std::string payload =
      bodyText({{"items", ojson::array({ojson{{"operation", operation}, {"key", req.Key}, {"value", req.Value}}})}});
  return c.doRequest(clientRequest{&ctx, "PATCH", url, payload, false});
}

}  // namespace

Result<ZelkonItem> CreateZelkonItem(Client& c, runtime::Context& ctx, const CreateZelkonItemRequest& req) {
  if (Error e = patchItem(c, ctx, req, "upsert")) return e;
  return ZelkonItem{c.teamID(req.TeamID), req.Key, req.Value, req.ZelkonID};
}

Error DeleteZelkonItem(Client& c, runtime::Context& ctx, const ZelkonItemRequest& req) {
  return patchItem(c, ctx, req, "delete");
}

Result<ZelkonItem> GetZelkonItem(Client& c, runtime::Context& ctx, const ZelkonItemRequest& req) {
  const std::string url = c.url("/v1/zelkon/{}/item/{}", {req.ZelkonID, req.Key}, req.TeamID);
  auto out = requestQuiet<ZelkonItem>(c, clientRequest{&ctx, "GET", url, "", true});
  if (!out.ok()) return noContentAsNotFound(out.error(), "Zelkon Item not found");
  out->TeamID = c.teamID(req.TeamID);
  return out;
}

// ---------------------------------------------------------------- tokens

Result<ZelkonToken> CreateZelkonToken(Client& c, runtime::Context& ctx, const CreateZelkonTokenRequest& req) {
  const std::string url = c.url("/v1/zelkon/{}/token", {req.ZelkonID}, req.TeamID);
  const std::string payload = bodyText({{"label", req.Label}});
  ctx.log().info("creating zelkon token", {{"url", url}, {"payload", payload}});
  auto out = requestQuiet<ZelkonToken>(c, clientRequest{&ctx, "POST", url, payload, false});
  if (!out.ok()) return out;
  out->Label = req.Label;
  out->TeamID = c.teamID(req.TeamID);
  out->ZelkonID = req.ZelkonID;
  return out;
}

Error DeleteZelkonToken(Client& c, runtime::Context& ctx, const ZelkonTokenRequest& req) {
  const std::string url = c.url("/v1/zelkon/{}/tokens", {req.ZelkonID}, req.TeamID);
  const std::string payload = bodyText({{"tokens", ojson::array({req.Token})}});
  ctx.log().info("deleting zelkon token", {{"url", url}, {"payload", bodyText({{"tokens", ojson::array()}})}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, payload, false});
}

Result<ZelkonToken> GetZelkonToken(Client& c, runtime::Context& ctx, const ZelkonTokenRequest& req) {
  const std::string url = c.url("/v1/zelkon/{}/token/{}", {req.ZelkonID, req.Token}, req.TeamID);
  const std::string masked = c.url("/v1/zelkon/{}/token/{}", {req.ZelkonID, "********"}, req.TeamID);
  ctx.log().info("getting zelkon token", {{"url", masked}});
  auto out = requestQuiet<ZelkonToken>(c, clientRequest{&ctx, "GET", url, "", false, masked});
  if (out.ok()) out->TeamID = c.teamID(req.TeamID);
  return out;
}

}  // namespace client
