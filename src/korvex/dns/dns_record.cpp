/*
 * Manages one DNS record as a Terraform resource: it checks the configuration, sends the record to
 * the platform and turns the answer back into state. Validation works on the configuration alone.
 * Creating and updating build a request from the plan, call the client and pass the answer through
 * convertResponseToDNSRecord. Reading and importing go through the same conversion, so SRV and MX
 * answers are taken apart in one place. The conversion also receives the planned or stored value,
 * so that a host name written without its final dot does not come back changed.
 */
#include "korvex/dns/dns_record.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

constexpr const char* kInvalid = "DNS Record Invalid";
// Creating, reading and updating use this summary when the answer cannot be converted; importing
// passes its own.
constexpr const char* kParseError = "Error parsing DNS Record response";

// Cuts at each single space and keeps empty parts, so the number of parts is the number of spaces
// plus one. "10 mx.test." gives two parts, "10  mx.test." with a doubled space gives three, and an
// empty string gives one empty part. The callers rely on that count to reject malformed answers.
std::vector<std::string> splitOnSpaces(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t sp = s.find(' ', start);
    parts.push_back(s.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return parts;
}

// Accepts a whole decimal number and nothing after it. The plus sign is stepped over by hand
// because std::from_chars does not take one. "+10" gives 10, while "", "+", "10x" and a number too
// large for int64_t give false.
bool parseInt(const std::string& s, int64_t& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out);
  // Parsing "10x" succeeds but stops at the x, so the end pointer has to be compared as well as
  // the error code.
  return r.ec == std::errc() && r.ptr == e;
}

// The configured text when the answer is that text with a final dot.
host::String keepConfigured(const host::String& configured, const std::string& answered) {
  // With "mx.test" configured and "mx.test." answered, the configured text is kept and the next
  // plan shows no difference. Any other answer replaces the configured text, so a real change made
  // elsewhere still shows up.
  if (configured.isKnown() && configured.get() + "." == answered) return configured;
  return answered;
}

// The SRV numbers and the MX priority: 0 to 65535.
host::AttrBuilder uint16Attribute(std::string name, Mode mode, std::string description) {
  return std::move(attr::int64(std::move(name), mode)
                       .describe(std::move(description))
                       .validate(validate::int64Between(0, 65535)));
}

host::LogFields recordFields(const DNSRecord& r) {
  return {{"team_id", r.TeamID.get()}, {"record_id", r.ID.get()}, {"domain", r.Domain.get()}};
}

}  // namespace

// Copies the fields that the record types share, then branches on the type in the answer, not on a
// planned one. A malformed value returns an error and drops the partly filled record, which is why
// create has a fallback of its own.
runtime::Result<DNSRecord> convertResponseToDNSRecord(const host::String& value, const host::Tri<SRV>& srv,
                                                      const client::DNSRecord& r) {
  DNSRecord m;
  m.ID = r.ID;
  m.Domain = r.Domain;
  m.Name = r.Name;
  m.TTL = r.TTL;
  m.Comment = r.Comment;
  m.Type = r.RecordType;
  m.TeamID = teamIDValue(r.TeamID);

  // An answer of "10 5 443 sip.test." becomes priority 10, weight 5, port 443 and target
  // "sip.test.". Value is left unset, in line with validateDNSRecord, which refuses a `value` on
  // SRV records.
  if (r.RecordType == "SRV") {
    const std::vector<std::string> parts = splitOnSpaces(r.Value);
    // Three parts are accepted as an SRV record with no target: "10 5 443" is stored with an empty
    // one.
    if (parts.size() < 3 || parts.size() > 4)
      return runtime::Error::make("expected a 3 or 4 part value '{priority} {weight} {port} {target}', but got " +
                                  r.Value);
    SRV out;
    // The table follows the order of the numbers in the answer, which differs from the field order
    // of the struct. Entry i must describe parts[i], and its name is also the one used in the
    // error text.
    const std::pair<const char*, host::Int64 SRV::*> numbers[] = {
        {"priority", &SRV::Priority}, {"weight", &SRV::Weight}, {"port", &SRV::Port}};
    for (size_t i = 0; i < 3; ++i) {
      int64_t n = 0;
      if (!parseInt(parts[i], n))
        return runtime::Error::make(fmt::format("expected SRV record {} to be an int, but got {}", numbers[i].first,
                                                parts[i]));
      out.*numbers[i].second = n;
    }
    out.Target = parts.size() == 4 ? parts[3] : "";
    // The target has to be filled from the answer first, because it is what the configured one is
    // compared with. An import has no known `srv`, so the answered target stands.
    if (srv.isKnown()) out.Target = keepConfigured(srv.get().Target, out.Target.get());
    m.SRV = out;
    return m;
  }
  // An answer of "10 mx.test." becomes priority 10 and value "mx.test.". The configuration holds
  // the two in separate attributes, so storing the joined text would differ from it on every plan.
  if (r.RecordType == "MX") {
    const std::vector<std::string> parts = splitOnSpaces(r.Value);
    if (parts.size() != 2)
      return runtime::Error::make("expected a 2 part value '{priority} {value}', but got " + r.Value);
    int64_t priority = 0;
    if (!parseInt(parts[0], priority))
      return runtime::Error::make("expected MX priority to be an int, but got " + parts[0]);
    m.MXPriority = priority;
    m.Value = keepConfigured(value, parts[1]);
    return m;
  }
  // Other types keep their value whole, so the spaces inside a TXT or CAA value do not matter
  // here.
  m.Value = keepConfigured(value, r.Value);
  return m;
}

// Maps the plan onto the creation request. The reference to the SRV data is taken for every type,
// but its fields are read only when the type is SRV; otherwise the request carries none. The
// client's SRV is filled by position as port, priority, target, weight, which is not the order of
// the answer's text, so a swap of two numbers would still compile.
client::CreateDNSRecordRequest toCreateDNSRecordRequest(const DNSRecord& plan) {
  const SRV& s = plan.SRV.get();
  return {.Domain = plan.Domain.get(),
          .MXPriority = plan.MXPriority.get(),
          .Name = plan.Name.get(),
          .SRV = plan.Type.get() == "SRV"
                     ? std::optional(client::SRV{s.Port.get(), s.Priority.get(), s.Target.get(), s.Weight.get()})
                     : std::nullopt,
          .TTL = plan.TTL.get(),
          .Type = plan.Type.get(),
          .Value = plan.Value.get(),
          .Comment = plan.Comment.get()};
}

// Domain and type are not sent, because the schema replaces the record when either changes. The
// SRV block is present only when the planned one is known, whatever the type says. The comment is
// sent without a presence check: the schema defaults it to the empty string, so it has a value
// even when it is not configured.
client::UpdateDNSRecordRequest toUpdateRequest(const DNSRecord& plan) {
  const SRV& s = plan.SRV.get();
  return {.MXPriority = host::presentWhenKnown(plan.MXPriority),
          .Name = host::presentWhenKnown(plan.Name),
          .SRV = plan.SRV.isKnown() ? std::optional(client::SRVUpdate{
                                          host::presentWhenKnown(s.Port), host::presentWhenKnown(s.Priority),
                                          host::presentWhenKnown(s.Target), host::presentWhenKnown(s.Weight)})
                                    : std::nullopt,
          .TTL = host::presentWhenKnown(plan.TTL),
          .Value = host::presentWhenKnown(plan.Value),
          .Comment = plan.Comment.get()};
}

// Tells null from unknown throughout. A value that is unknown until apply satisfies the "must be
// set" checks, and it also counts as set where the attribute is not allowed. The checks do not
// stop at the first failure: an MX record with neither `value` nor `mx_priority` gets two errors.
void validateDNSRecord(const DNSRecord& config, host::Diagnostics& diags) {
  // Until the type is known there is nothing to check it against.
  if (config.Type.isUnknown()) return;
  const std::string& type = config.Type.get();
  const bool isSRV = type == "SRV";
  const bool isMX = type == "MX";
  if (isSRV && config.SRV.isNull())
    diags.addError(kInvalid, "A DNS Record type of 'SRV' requires the `srv` attribute to be set");
  if (!isSRV && config.Value.isNull())
    diags.addError(kInvalid, fmt::format("The `value` attribute must be set on records of `type` '{}'", type));
  if (isSRV && !config.Value.isNull())
    diags.addError(kInvalid, "The `value` attribute should not be set on records of `type` 'SRV'");
  if (!isSRV && !config.SRV.isNull())
    diags.addError(kInvalid, "The `srv` attribute should only be set on records of `type` 'SRV'");
  if (!isMX && !config.MXPriority.isNull())
    diags.addError(kInvalid, "The `mx_priority` attribute should only be set on records of `type` 'MX'");
  if (isMX && config.MXPriority.isNull())
    diags.addError(kInvalid, "A DNS Record type of 'MX' requires the `mx_priority` attribute to be set");
  // An address record holds an address of its family, checked before anything is sent.
  if ((type == "A" || type == "AAAA") && config.Value.isKnown()) {
    const bool v4 = type == "A";
    // in6_addr has 16 bytes, so the one buffer is large enough for the 4 bytes of an IPv4 address
    // too. The parsed bytes are not used; only the result of the parse counts.
    in6_addr addr{};
    // inet_pton returns 1 only for a well-formed address of the family asked for, so an IPv6 text
    // on an A record is refused, as is a host name.
    if (inet_pton(v4 ? AF_INET : AF_INET6, config.Value.get().c_str(), &addr) != 1) {
      diags.addAttributeError(host::Path{}.attr("value"), kInvalid,
                              fmt::format("The `value` of a record of `type` '{}' must be an {} address such as {}, "
                                          "got \"{}\"",
                                          type, v4 ? "IPv4" : "IPv6", v4 ? "203.0.113.7" : "2001:db8::7",
                                          config.Value.get()));
    }
  }
}

namespace {

// Built once, on first use, and shared by the resource and validateConfig. Each attribute is bound
// to a model field, so a new field needs an attribute here as well as handling in the conversions.
// A changed domain or type replaces the record, while the other configurable attributes of the
// record are updated in place. An omitted `ttl` keeps the value from state instead of showing as
// unknown on each plan.
const host::Schema& dnsRecordSchema() {
  static const host::Schema s = schemaOf(
      "Provides a DNS Record resource: one record in a domain that the team holds.",
      {
        attrs::id("The ID of the DNS record.").bind(&DNSRecord::ID),
        attrs::teamID("The team that holds the domain. Defaults to the provider's team.").bind(&DNSRecord::TeamID),
        attr::string("domain", Mode::Required)
            .describe("The domain (zone) the record lives in.")
            .modify(planmod::requiresReplace())
            .bind(&DNSRecord::Domain),
        attr::string("name", Mode::Required)
            .describe("The subdomain part of the record; the empty string for the zone apex.")
            .bind(&DNSRecord::Name),
        attr::string("type", Mode::Required)
            .describe("The record type.")
            .validate(validate::oneOf({"A", "AAAA", "ALIAS", "CAA", "CNAME", "MX", "NS", "SRV", "TXT"}))
            .modify(planmod::requiresReplace())
            .bind(&DNSRecord::Type),
        attr::string("value", Mode::Optional)
            .describe("The record data. Required for every type but SRV.")
            .bind(&DNSRecord::Value),
        attr::int64("ttl", Mode::OptionalComputed)
            .describe("The time to live in seconds. The platform uses 60 when none is given.")
            .validate(validate::int64Between(60, 2147483647))
            .modify(planmod::useStateForUnknown())
            .bind(&DNSRecord::TTL),
        uint16Attribute("mx_priority", Mode::Optional, "The preference of an MX record; only for type MX.")
            .bind(&DNSRecord::MXPriority),
        attr::string("comment", Mode::OptionalComputed)
            .describe("A free-text note on the record.")
            .byDefault(host::Value::string(""))
            .validate(validate::lengthBetween(0, 500))
            .bind(&DNSRecord::Comment),
        attr::single("srv",
                     {
                         uint16Attribute("weight", Mode::Required,
                                         "The relative weight among records of equal priority.")
                             .bind(&SRV::Weight),
                         uint16Attribute("port", Mode::Required, "The TCP or UDP port of the service.")
                             .bind(&SRV::Port),
                         uint16Attribute("priority", Mode::Required,
                                         "The priority of the target host; lower is preferred.")
                             .bind(&SRV::Priority),
                         attr::string("target", Mode::Required)
                             .describe("The host name of the service, normally ending in a dot.")
                             .bind(&SRV::Target),
                     },
                     Mode::Optional)
            .describe("The data of an SRV record; only for type SRV.")
            .bind(&DNSRecord::SRV),
      });
  return s;
}

class DNSRecordResource : public ModelResource<DNSRecord> {
 public:
  DNSRecordResource() : ModelResource("_dns_record", dnsRecordSchema) {}

  // Stops when the configuration cannot be read into the model, so the cross-attribute checks
  // never run on a half-filled record.
  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    DNSRecord m;
    if (!host::readObject(dnsRecordSchema().block, config, m, diags)) return;
    validateDNSRecord(m, diags);
  }

  // A failed call leaves the state unset. Once the call has succeeded, both paths store a state
  // with the new ID, even if the answer's value cannot be parsed.
  void create(host::Context& ctx, DNSRecord& plan, host::StateResponse& resp) override {
    auto out = client::CreateDNSRecord(client(), ctx, plan.TeamID.get(), toCreateDNSRecordRequest(plan));
    if (!out.ok()) {
      addOpError(resp.diags, {"Error creating DNS Record", "Could not create DNS Record", ""}, out.error());
      return;
    }
    auto result = convertResponseToDNSRecord(plan.Value, plan.SRV, out.value());
    if (!result.ok()) {
      resp.diags.addError(kParseError,
                          "Could not parse create DNS Record response, unexpected error: " + result.error().text());
      // The record exists: keep it in state (Terraform marks it tainted) so
      // that it is not left behind unmanaged.
      DNSRecord created = plan;
      // These fields may still be unknown in the plan, and Terraform accepts no unknown values in
      // state after an apply, so they are taken from the answer. The value and `srv` that could
      // not be parsed stay as planned.
      created.ID = out->ID;
      created.TTL = out->TTL;
      created.Comment = out->Comment;
      created.TeamID = teamIDValue(out->TeamID);
      resp.setState(created);
      return;
    }
    ctx.log().info("created DNS Record", recordFields(result.value()));
    resp.setState(result.value());
  }

  // Passes the stored value and `srv` to the conversion, so a refresh keeps the spelling without
  // the final dot. A record that is not found is dropped from state rather than reported, which
  // lets the next plan create it again.
  void read(host::Context& ctx, DNSRecord& state, host::StateResponse& resp) override {
    auto out = client::GetDNSRecord(client(), ctx, state.ID.get(), state.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading DNS Record", fmt::format("Could not read DNS Record {} {}", state.TeamID.get(), state.ID.get()),
         "read DNS record", host::LogLevel::Info, kParseError},
        [&](const auto& r) { return convertResponseToDNSRecord(state.Value, state.SRV, r); }, recordFields);
  }

  // The record ID comes from the prior state, and the texts to preserve come from the plan. Unlike
  // in read, a record that is not found is reported, since there is nothing left to update.
  void update(host::Context& ctx, DNSRecord& plan, const DNSRecord& state, host::StateResponse& resp) override {
    auto out = client::UpdateDNSRecord(client(), ctx, plan.TeamID.get(), state.ID.get(), toUpdateRequest(plan));
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error updating DNS Record",
         fmt::format("Could not update DNS Record {} for domain {}", state.ID.get(), state.Domain.get()),
         "updated DNS record", host::LogLevel::Info, kParseError},
        [&](const auto& r) { return convertResponseToDNSRecord(plan.Value, plan.SRV, r); }, recordFields);
  }

  // The client takes the domain first here, then the record ID and the team; reading takes only
  // the record ID and the team.
  void remove(host::Context& ctx, const DNSRecord& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteDNSRecord(client(), ctx, state.Domain.get(), state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting DNS Record",
                fmt::format("Could not delete DNS Record {} for domain {}", state.ID.get(), state.Domain.get()),
                "delete DNS record"},
               {{"domain", state.Domain.get()}, {"record_id", state.ID.get()}, {"team_id", state.TeamID.get()}});
  }

  // Accepts a record ID alone or with a team in front of it. After the split, `first` is the
  // record ID in both forms.
  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing DNS Record", splitInto1Or2,
                             {"team_id/record_id", "record_id"});
    if (!parts) return;
    auto out = client::GetDNSRecord(client(), ctx, parts->first, parts->teamID);
    auto convert = [&](const client::DNSRecord& r) -> client::Result<DNSRecord> {
      // There is no configuration to compare with yet, so the answer's spelling is stored, final
      // dot included.
      auto result = convertResponseToDNSRecord(host::String(), host::Tri<SRV>(), r);
      if (result.ok()) return result;
      // Puts the team and record ID in front of the parse error, which by itself names only the
      // malformed value.
      return client::Error::wrap(fmt::format("Could not process DNS Record API response {} {}, unexpected error: ",
                                             parts->teamID, parts->first),
                                 result.error());
    };
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading DNS Record", fmt::format("Could not get DNS Record {} {}", parts->teamID, parts->first), "",
         host::LogLevel::Info, "Error processing DNS Record response"},
        convert);
  }
};

}  // namespace

// The class is local to this file, so other code obtains the resource through this function.
std::unique_ptr<host::Resource> newDNSRecordResource() { return std::make_unique<DNSRecordResource>(); }

}  // namespace korvex
