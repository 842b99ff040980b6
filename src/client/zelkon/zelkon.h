// Zelkon stores: named key-value stores with an optional JSON schema, their
// items and the read tokens that deployed code uses to reach them.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace client {

// The HTTPS endpoint that serves stores to deployed code.
inline constexpr const char* kZelkonEndpoint = "https://zelkon.korvex.com";

struct Zelkon {
  std::string Slug;
  std::string ID;
  std::string OwnerID;  // "ownerId": a team, or the user on a personal account
  // The team the call was made for (the effective team, possibly empty), not
  // part of the JSON: the owner of a personal store is a user ID, which is no
  // team to send back.
  std::string TeamID;
  std::optional<int64_t> CreatedAt;  // "createdAt", milliseconds since the epoch
};

struct CreateZelkonRequest {
  std::string Name;  // sent as "slug"
  std::string TeamID;
};

struct UpdateZelkonRequest {
  std::string Slug;
  std::string TeamID;
  std::string ID;
};

struct ZelkonSchema {
  std::string ID;
  json Definition;
  std::string TeamID;
};

struct CreateZelkonItemRequest {
  std::string ZelkonID;
  std::string TeamID;
  std::string Key;
  std::string Value;
};
using ZelkonItemRequest = CreateZelkonItemRequest;

struct ZelkonItem {
  std::string TeamID;  // set by the client
  std::string Key;
  std::string Value;
  std::string ZelkonID;
};

struct CreateZelkonTokenRequest {
  std::string Label;
  std::string TeamID;
  std::string ZelkonID;
};

struct ZelkonTokenRequest {
  std::string TeamID;
  std::string ZelkonID;
  std::string Token;
};

struct ZelkonToken {
  std::string TeamID;  // set by the client
  std::string Token;
  std::string Label;
  std::string ID;
  std::string ZelkonID;

  // The endpoint URL of the store with the token as its query.
  std::string ConnectionString() const;
};

template <> struct RecordOf<Zelkon> { static const Record<Zelkon>& get(); };
template <> struct RecordOf<ZelkonItem> { static const Record<ZelkonItem>& get(); };
template <> struct RecordOf<ZelkonToken> { static const Record<ZelkonToken>& get(); };

// A JSON value as compact text: no white space, object members ordered by
// key, "<", ">" and "&" escaped, every number written as a double. Schema
// definitions travel and are compared in this form, so the configured
// formatting never reaches the platform.
Result<std::string> compactJSON(const json& v);

Result<Zelkon> CreateZelkon(Client& c, runtime::Context& ctx, const CreateZelkonRequest& req);
Result<Zelkon> GetZelkon(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID);
Result<Zelkon> UpdateZelkon(Client& c, runtime::Context& ctx, const UpdateZelkonRequest& req);
Error DeleteZelkon(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID);
Result<std::vector<Zelkon>> ListZelkons(Client& c, runtime::Context& ctx, const std::string& teamID);

// A store without a schema answers 204: an APIError 404 "Zelkon Schema not found".
Result<ZelkonSchema> UpsertZelkonSchema(Client& c, runtime::Context& ctx, const ZelkonSchema& req);
Result<ZelkonSchema> GetZelkonSchema(Client& c, runtime::Context& ctx, const std::string& id,
                                     const std::string& teamID);
Error DeleteZelkonSchema(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID);

// Items travel as one operation of a PATCH of the store's items. Values never
// reach a log record or an error text.
Result<ZelkonItem> CreateZelkonItem(Client& c, runtime::Context& ctx, const CreateZelkonItemRequest& req);
Error DeleteZelkonItem(Client& c, runtime::Context& ctx, const ZelkonItemRequest& req);
// A key the store does not hold answers 204: an APIError 404 "Zelkon Item not found".
Result<ZelkonItem> GetZelkonItem(Client& c, runtime::Context& ctx, const ZelkonItemRequest& req);

// Tokens never reach a log record or an error text.
Result<ZelkonToken> CreateZelkonToken(Client& c, runtime::Context& ctx, const CreateZelkonTokenRequest& req);
Error DeleteZelkonToken(Client& c, runtime::Context& ctx, const ZelkonTokenRequest& req);
Result<ZelkonToken> GetZelkonToken(Client& c, runtime::Context& ctx, const ZelkonTokenRequest& req);

}  // namespace client
