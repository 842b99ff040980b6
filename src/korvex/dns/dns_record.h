// korvex_dns_record: one DNS record in a domain that a team holds.
#pragma once

#include "client/dns/dns_record.h"
#include "host/model.h"
#include "host/schema.h"
#include "runtime/result.h"

namespace korvex {

// The `srv` attribute.
struct SRV {
  host::Int64 Port;
  host::Int64 Priority;
  host::String Target;
  host::Int64 Weight;
};

struct DNSRecord {
  host::String ID;
  host::String Domain;
  host::Int64 MXPriority;
  host::String Name;
  host::Tri<korvex::SRV> SRV;
  host::Int64 TTL;
  host::String TeamID;
  host::String Type;
  host::String Value;
  host::String Comment;
};

// The record as the platform answers it, against the planned (or prior)
// `value` and `srv`: SRV and MX values are split back into their attributes,
// and a configured host name without the final dot that the platform adds is
// kept as configured.
runtime::Result<DNSRecord> convertResponseToDNSRecord(const host::String& value, const host::Tri<SRV>& srv,
                                                      const client::DNSRecord& r);
client::CreateDNSRecordRequest toCreateDNSRecordRequest(const DNSRecord& plan);
// Members are present when planned and known: a value still unknown (a TTL
// the platform chooses) is left to the platform, never sent as 0.
client::UpdateDNSRecordRequest toUpdateRequest(const DNSRecord& plan);
// The configuration checks across attributes, all reported at once.
void validateDNSRecord(const DNSRecord& config, host::Diagnostics& diags);

}  // namespace korvex
