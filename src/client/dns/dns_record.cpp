/*
 * Creates, reads, updates, deletes and lists the DNS records of a domain. The functions share one
 * path: Client builds the address with the team, request bodies are written from a RecordOf table,
 * and answers are decoded through another. CreateDNSRecord needs two requests, since the create
 * answer is decoded for its uid alone and GetDNSRecord supplies the rest. Records handed back get
 * their team from Client::teamID, as teamId is marked kNotSent.
 */
#include "client/dns/dns_record.h"

namespace client {

// None of the four is marked kOmitEmpty, so a zero priority or weight, both valid in an SRV
// record, is still written.
const Record<SRV>& RecordOf<SRV>::get() {
  static const auto r = Record<SRV>()
                            .field("port", &SRV::Port)
                            .field("priority", &SRV::Priority)
                            .field("target", &SRV::Target)
                            .field("weight", &SRV::Weight);
  return r;
}

// domain stays out of the body because CreateDNSRecord puts it in the address. Fields that only
// some record types use, such as mxPriority and srv, are omitted when empty, while name, type and
// comment are always written.
const Record<CreateDNSRecordRequest>& RecordOf<CreateDNSRecordRequest>::get() {
  static const auto r = Record<CreateDNSRecordRequest>()
                            .field("domain", &CreateDNSRecordRequest::Domain, kNotSent)
                            .field("mxPriority", &CreateDNSRecordRequest::MXPriority, kOmitEmpty)
                            .field("name", &CreateDNSRecordRequest::Name)
                            .field("srv", &CreateDNSRecordRequest::SRV, kOmitEmpty)
                            .field("ttl", &CreateDNSRecordRequest::TTL, kOmitEmpty)
                            .field("type", &CreateDNSRecordRequest::Type)
                            .field("value", &CreateDNSRecordRequest::Value, kOmitEmpty)
                            .field("comment", &CreateDNSRecordRequest::Comment);
  return r;
}

const Record<SRVUpdate>& RecordOf<SRVUpdate>::get() {
  static const auto r = Record<SRVUpdate>()
                            .field("port", &SRVUpdate::Port)
                            .field("priority", &SRVUpdate::Priority)
                            .field("target", &SRVUpdate::Target)
                            .field("weight", &SRVUpdate::Weight);
  return r;
}

// Members left empty are omitted, so an update can name just what it changes; comment is the
// exception and is written each time, even when empty.
const Record<UpdateDNSRecordRequest>& RecordOf<UpdateDNSRecordRequest>::get() {
  static const auto r = Record<UpdateDNSRecordRequest>()
                            .field("mxPriority", &UpdateDNSRecordRequest::MXPriority, kOmitEmpty)
                            .field("name", &UpdateDNSRecordRequest::Name, kOmitEmpty)
                            .field("srv", &UpdateDNSRecordRequest::SRV, kOmitEmpty)
                            .field("ttl", &UpdateDNSRecordRequest::TTL, kOmitEmpty)
                            .field("value", &UpdateDNSRecordRequest::Value, kOmitEmpty)
                            .field("comment", &UpdateDNSRecordRequest::Comment);
  return r;
}

const Record<DNSRecord>& RecordOf<DNSRecord>::get() {
  static const auto r = Record<DNSRecord>()
                            .field("creator", &DNSRecord::Creator)
                            .field("domain", &DNSRecord::Domain)
                            .field("id", &DNSRecord::ID)
                            .field("teamId", &DNSRecord::TeamID, kNotSent)
                            .field("name", &DNSRecord::Name)
                            .field("ttl", &DNSRecord::TTL)
                            .field("value", &DNSRecord::Value)
                            .field("recordType", &DNSRecord::RecordType)
                            .field("priority", &DNSRecord::Priority)
                            .field("comment", &DNSRecord::Comment);
  return r;
}

namespace {

// Decoding targets for two answers, local to this source file. Their RecordOf specializations
// stand after the unnamed namespace, since a specialization has to be declared in a namespace that
// encloses the primary template, and before the functions that use them, or the primary template
// would be instantiated first.
struct CreatedRecord {
  std::string UID;
};
struct RecordList {
  std::vector<DNSRecord> Records;
};

}  // namespace

template <> struct RecordOf<CreatedRecord> {
  static const Record<CreatedRecord>& get() {
    static const auto r = Record<CreatedRecord>().field("uid", &CreatedRecord::UID);
    return r;
  }
};
template <> struct RecordOf<RecordList> {
  static const Record<RecordList>& get() {
    static const auto r = Record<RecordList>().field("records", &RecordList::Records);
    return r;
  }
};

Result<DNSRecord> CreateDNSRecord(Client& c, runtime::Context& ctx, const std::string& teamID,
                                  const CreateDNSRecordRequest& req) {
  const std::string url = c.url("/v4/domains/{}/records", {req.Domain}, teamID);
  auto created = c.request<CreatedRecord>(clientRequest{&ctx, "POST", url, toJSON(req), false});
  // A failed create ends here, so the read below runs only with a uid taken from a decoded answer.
  if (!created.ok()) return created.error();
  auto out = GetDNSRecord(c, ctx, created->UID, teamID);
  // The record created is the one the create answered, whatever the read says.
  if (out.ok() && out->ID.empty()) out->ID = created->UID;
  return out;
}

Result<DNSRecord> GetDNSRecord(Client& c, runtime::Context& ctx, const std::string& recordID,
                               const std::string& teamID) {
  const std::string url = c.url("/domains/records/{}", {recordID}, teamID);
  auto out = c.request<DNSRecord>(clientRequest{&ctx, "GET", url, "", false});
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

Result<DNSRecord> UpdateDNSRecord(Client& c, runtime::Context& ctx, const std::string& teamID,
                                  const std::string& recordID, const UpdateDNSRecordRequest& req) {
  const std::string url = c.url("/v4/domains/records/{}", {recordID}, teamID);
  const std::string payload = toJSON(req);
  ctx.log().info("updating DNS record", {{"url", url}, {"payload", payload}});
  auto out = c.request<DNSRecord>(clientRequest{&ctx, "PATCH", url, payload, false});
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

// No target for the answer is passed to doRequest, so the caller learns only whether the call
// failed.
Error DeleteDNSRecord(Client& c, runtime::Context& ctx, const std::string& domain, const std::string& recordID,
                      const std::string& teamID) {
  const std::string url = c.url("/v2/domains/{}/records/{}", {domain, recordID}, teamID);
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

Result<std::vector<DNSRecord>> ListDNSRecords(Client& c, runtime::Context& ctx, const std::string& domain,
                                              const std::string& teamID) {
  const std::string url = c.url("/v4/domains/{}/records", {domain}, teamID, {{"limit", "100"}});
  auto out = c.request<RecordList>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return out.error();
  // Resolved once before the loop, because the team is the same for each record in the list.
  const std::string team = c.teamID(teamID);
  for (DNSRecord& r : out->Records) r.TeamID = team;
  // The explicit move hands the vector over without copying it: out->Records is a member of a
  // local, which a plain return would copy.
  return std::move(out->Records);
}

}  // namespace client
