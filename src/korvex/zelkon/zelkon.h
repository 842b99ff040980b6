// Zelkon stores and what hangs off them: korvex_zelkon, korvex_zelkon_schema,
// korvex_zelkon_item and korvex_zelkon_token (resources and data sources).
#pragma once

#include "client/zelkon/zelkon.h"
#include "host/model.h"
#include "host/schema.h"
#include "runtime/result.h"

namespace korvex {

struct Zelkon {
  host::String Name;
  host::String ID;
  host::String TeamID;
};

struct ZelkonSchema {
  host::String ID;  // the store's ID
  host::String Definition;
  host::String TeamID;
};

// Resource and data source alike; the data source binds ZelkonID to `id`.
struct ZelkonItem {
  host::String ZelkonID;
  host::String TeamID;
  host::String Key;
  host::String Value;
};

struct ZelkonToken {
  host::String Label;
  host::String Token;
  host::String ID;
  host::String TeamID;
  host::String ZelkonID;
  host::String ConnectionString;
};

// team_id is the team the provider used for the call (null when none): the
// store's owner is a user ID on a personal account.
Zelkon convertResponseToZelkon(const client::Zelkon& r);
// team_id as it came, also when empty.
ZelkonItem convertResponseToZelkonItem(const client::ZelkonItem& r);
ZelkonToken responseToZelkonToken(const client::ZelkonToken& r);
// The definition to keep in state after a read: the prior text while it
// means the same document as the platform's, else the platform's in compact form.
runtime::Result<std::string> definitionAfterRead(const std::string& prior, const client::json& platform);

// The fields of the log records of a store (its schema included) and of a token.
host::LogFields zelkonStoreFields(const std::string& teamID, const std::string& zelkonID);
host::LogFields zelkonTokenFields(const std::string& teamID, const std::string& zelkonID, const std::string& tokenID);

// The team_id description of every store type.
inline constexpr const char* kStoreTeam = "The team that owns the store. Defaults to the provider's team.";

// The sensitive `token` and the computed `connection_string` that the token
// resource, its data source and the ephemeral token declare alike.
host::AttrBuilder zelkonTokenAttribute(host::Mode mode, std::string description);
host::AttrBuilder zelkonConnectionStringAttribute();

const host::Schema& zelkonItemSchema();
const host::Schema& zelkonTokenSchema();

}  // namespace korvex
