// DNS records of the domains a team holds on the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

// The data of an SRV record; every member is always sent.
struct SRV {
  int64_t Port = 0;
  int64_t Priority = 0;
  std::string Target;
  int64_t Weight = 0;
};

struct CreateDNSRecordRequest {
  std::string Domain;  // goes into the path
  int64_t MXPriority = 0;
  std::string Name;    // always sent, "" for the zone apex
  std::optional<client::SRV> SRV;
  int64_t TTL = 0;     // left out when 0: the platform's default applies
  std::string Type;
  std::string Value;
  std::string Comment;  // always sent
};

// Members of an SRV update; an absent one is written as null.
struct SRVUpdate {
  std::optional<int64_t> Port;
  std::optional<int64_t> Priority;
  std::optional<std::string> Target;
  std::optional<int64_t> Weight;
};

// Absent members are left out; present ones are sent, also as 0 or "".
struct UpdateDNSRecordRequest {
  std::optional<int64_t> MXPriority;
  std::optional<std::string> Name;
  std::optional<client::SRVUpdate> SRV;
  std::optional<int64_t> TTL;
  std::optional<std::string> Value;
  std::string Comment;  // always sent
};

struct DNSRecord {
  std::string Creator;
  std::string Domain;
  std::string ID;
  std::string TeamID;  // the effective team, not part of the JSON
  std::string Name;
  int64_t TTL = 0;
  std::string Value;   // as the platform writes it: "10 mail.example.com." for MX
  std::string RecordType;
  int64_t Priority = 0;
  std::string Comment;
};

template <> struct RecordOf<SRV> { static const Record<SRV>& get(); };
template <> struct RecordOf<CreateDNSRecordRequest> { static const Record<CreateDNSRecordRequest>& get(); };
template <> struct RecordOf<SRVUpdate> { static const Record<SRVUpdate>& get(); };
template <> struct RecordOf<UpdateDNSRecordRequest> { static const Record<UpdateDNSRecordRequest>& get(); };
template <> struct RecordOf<DNSRecord> { static const Record<DNSRecord>& get(); };

// POST "/v4/domains/{domain}/records", then reads the new record back.
Result<DNSRecord> CreateDNSRecord(Client& c, runtime::Context& ctx, const std::string& teamID,
                                  const CreateDNSRecordRequest& req);
Result<DNSRecord> GetDNSRecord(Client& c, runtime::Context& ctx, const std::string& recordID,
                               const std::string& teamID);
Result<DNSRecord> UpdateDNSRecord(Client& c, runtime::Context& ctx, const std::string& teamID,
                                  const std::string& recordID, const UpdateDNSRecordRequest& req);
Error DeleteDNSRecord(Client& c, runtime::Context& ctx, const std::string& domain, const std::string& recordID,
                      const std::string& teamID);
// The first page (at most 100 records) of a domain.
Result<std::vector<DNSRecord>> ListDNSRecords(Client& c, runtime::Context& ctx, const std::string& domain,
                                              const std::string& teamID);

}  // namespace client
