// Schemas in their protocol form, as GetProviderSchema sends them.
#pragma once

#include <string>
#include <string_view>

#include "host/schema.h"
#include "host/text.h"
#include "tfplugin6.pb.h"

namespace host {

void toProtoSchema(const Schema& schema, tfplugin6::Schema* out);
void toProtoBlock(const Block& block, tfplugin6::Schema::Block* out);
void toProtoAttribute(const Attribute& attr, tfplugin6::Schema::Attribute* out);
void toProtoNestedBlock(const NestedBlock& nb, tfplugin6::Schema::NestedBlock* out);

}  // namespace host
