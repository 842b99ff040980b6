// Schemas in their protocol form, as GetProviderSchema sends them.
#pragma once

#include <string>
#include <string_view>

#include "host/schema.h"
#include "tfplugin6.pb.h"

namespace host {

// Replaces every run of bytes that is not valid UTF-8 with U+FFFD: protocol
// string fields must hold valid UTF-8 or Terraform rejects the whole message.
std::string toValidUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);

void toProtoSchema(const Schema& schema, tfplugin6::Schema* out);
void toProtoBlock(const Block& block, tfplugin6::Schema::Block* out);
void toProtoAttribute(const Attribute& attr, tfplugin6::Schema::Attribute* out);
void toProtoNestedBlock(const NestedBlock& nb, tfplugin6::Schema::NestedBlock* out);

}  // namespace host
