/*
 * Sends the create, read, update and delete calls for project and shared environment variables and
 * turns the JSON answers into records. The bindings in the first half tie struct members to JSON
 * keys and flags; the calls use them for request bodies, for answers, and for a log form without
 * secret values. A call builds its URL with the client, sends the request, and on success may fill
 * in members from the request or the client's team. When a creation is refused as a conflict, the
 * existing variables are listed and searched for the one in the way.
 */
#include "client/environment/environment_variable.h"

#include <algorithm>

namespace client {

namespace {

// An answer that holds its records under one key.
template <const char* Key, class T>
struct ListAnswer {
  std::vector<T> Items;
};

// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can. Each pair of key and record type gives a distinct ListAnswer type, and
// with it a separate binding.
constexpr char kEnvs[] = "envs";
constexpr char kCreated[] = "created";
constexpr char kUpdated[] = "updated";
constexpr char kData[] = "data";
using EnvsAnswer = ListAnswer<kEnvs, EnvironmentVariable>;
using SharedCreatedAnswer = ListAnswer<kCreated, SharedEnvironmentVariableResponse>;
using SharedUpdatedAnswer = ListAnswer<kUpdated, SharedEnvironmentVariableResponse>;
using SharedListAnswer = ListAnswer<kData, SharedEnvironmentVariableResponse>;

}  // namespace

// This stands outside the unnamed namespace because a specialization has to be declared in a
// namespace that encloses its template. One definition serves the four answer types above: the
// template argument doubles as the JSON key.
template <const char* Key, class T>
struct RecordOf<ListAnswer<Key, T>> {
  static const Record<ListAnswer<Key, T>>& get() {
    // The binding is built on the first call and kept until the program ends. C++ makes the
    // initialisation of a local static thread-safe, so get() can return a reference without a
    // lock. The bindings below follow the same pattern.
    static const auto r = Record<ListAnswer<Key, T>>().field(Key, &ListAnswer<Key, T>::Items);
    return r;
  }
};

// ---------------------------------------------------------------- bindings

const Record<EnvironmentVariable>& RecordOf<EnvironmentVariable>::get() {
  using R = EnvironmentVariable;
  // Target and customEnvironmentIds carry no kOmitEmpty here, so empty lists are written when this
  // record is sent, unlike in EnvironmentVariableRequest. TeamID is kNotSent; the calls that need
  // it on a record set it from c.teamID.
  static const auto r = Record<R>()
                            .field("key", &R::Key)
                            .field("value", &R::Value, kSecret)
                            .field("target", &R::Target)
                            .field("customEnvironmentIds", &R::CustomEnvironmentIDs)
                            .field("gitBranch", &R::GitBranch, kOmitEmpty)
                            .field("type", &R::Type)
                            .field("id", &R::ID, kOmitEmpty)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("comment", &R::Comment)
                            .field("decrypted", &R::Decrypted);
  return r;
}

const Record<EnvironmentVariableRequest>& RecordOf<EnvironmentVariableRequest>::get() {
  using R = EnvironmentVariableRequest;
  // The kSecret flag is what keeps the value out of toLogJSON, whose text goes to the log and into
  // error messages. A new member that holds a secret needs the same flag.
  static const auto r = Record<R>()
                            .field("key", &R::Key)
                            .field("value", &R::Value, kSecret)
                            .field("target", &R::Target, kOmitEmpty)
                            .field("customEnvironmentIds", &R::CustomEnvironmentIDs, kOmitEmpty)
                            .field("gitBranch", &R::GitBranch, kOmitEmpty)
                            .field("type", &R::Type)
                            .field("comment", &R::Comment);
  return r;
}

const Record<UpdateEnvironmentVariableRequest>& RecordOf<UpdateEnvironmentVariableRequest>::get() {
  using R = UpdateEnvironmentVariableRequest;
  // The struct carries the body and the parts of the path together, so the whole request can be
  // handed to toJSON. The three kNotSent members reach the platform through c.url instead.
  static const auto r = Record<R>()
                            .field("value", &R::Value, kSecret)
                            .field("target", &R::Target)
                            .field("customEnvironmentIds", &R::CustomEnvironmentIDs, kOmitEmpty)
                            // Always written: null takes a removed branch away.
                            .field("gitBranch", &R::GitBranch)
                            .field("type", &R::Type)
                            .field("comment", &R::Comment)
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("envId", &R::EnvID, kNotSent);
  return r;
}

const Record<FailedItemError>& RecordOf<FailedItemError>::get() {
  using R = FailedItemError;
  // Flags are combined with a bitwise or, as for the value, which is both optional and secret. The
  // batch creation reads the code, the keys, the targets and the branch from this record to look
  // up the variable in the way.
  static const auto r = Record<R>()
                            .field("action", &R::Action, kOmitEmpty)
                            .field("code", &R::Code)
                            .field("envVarId", &R::EnvVarID, kOmitEmpty)
                            .field("envVarKey", &R::EnvVarKey, kOmitEmpty)
                            .field("gitBranch", &R::GitBranch, kOmitEmpty)
                            .field("key", &R::Key, kOmitEmpty)
                            .field("link", &R::Link, kOmitEmpty)
                            .field("message", &R::Message)
                            .field("project", &R::Project, kOmitEmpty)
                            .field("target", &R::Target)
                            .field("value", &R::Value, kOmitEmpty | kSecret);
  return r;
}

const Record<FailedItem>& RecordOf<FailedItem>::get() {
  static const auto r = Record<FailedItem>().field("error", &FailedItem::Error);
  return r;
}

const Record<CreateEnvironmentVariableResponse>& RecordOf<CreateEnvironmentVariableResponse>::get() {
  using R = CreateEnvironmentVariableResponse;
  // Here "created" is a single record, while the batch answer below holds a list under the same
  // key. Both creations post to the same path, so the answer type has to be chosen by the call
  // that sends the body.
  static const auto r = Record<R>().field("created", &R::Created).field("failed", &R::Failed);
  return r;
}

const Record<CreateEnvironmentVariablesResponse>& RecordOf<CreateEnvironmentVariablesResponse>::get() {
  using R = CreateEnvironmentVariablesResponse;
  static const auto r = Record<R>().field("created", &R::Created).field("failed", &R::Failed);
  return r;
}

const Record<EnvConflictError>& RecordOf<EnvConflictError>::get() {
  using R = EnvConflictError;
  static const auto r = Record<R>()
                            .field("code", &R::Code)
                            .field("message", &R::Message)
                            .field("key", &R::Key)
                            .field("envVarKey", &R::EnvVarKey)
                            .field("target", &R::Target)
                            .field("gitBranch", &R::GitBranch);
  return r;
}

const Record<SharedEnvVarRequest>& RecordOf<SharedEnvVarRequest>::get() {
  using R = SharedEnvVarRequest;
  static const auto r = Record<R>()
                            .field("key", &R::Key)
                            .field("value", &R::Value, kSecret)
                            .field("comment", &R::Comment);
  return r;
}

const Record<SharedEnvironmentVariableRequest>& RecordOf<SharedEnvironmentVariableRequest>::get() {
  using R = SharedEnvironmentVariableRequest;
  // The JSON key "projectId" is singular, yet it holds the whole list of project IDs. The
  // variables themselves go under "evs", while type, projects and targets are given once for all
  // of them.
  static const auto r = Record<R>()
                            .field("type", &R::Type)
                            .field("projectId", &R::ProjectIDs)
                            .field("target", &R::Target)
                            .field("evs", &R::EnvironmentVariables);
  return r;
}

const Record<SharedEnvironmentVariableResponse>& RecordOf<SharedEnvironmentVariableResponse>::get() {
  using R = SharedEnvironmentVariableResponse;
  // TeamID is read from "ownerId" in the answer. The get and list calls then overwrite it with
  // c.teamID, whereas creation and update leave it as the platform answered.
  static const auto r = Record<R>()
                            .field("key", &R::Key)
                            .field("ownerId", &R::TeamID)
                            .field("id", &R::ID)
                            .field("value", &R::Value, kSecret)
                            .field("type", &R::Type)
                            .field("target", &R::Target)
                            .field("projectId", &R::ProjectIDs)
                            .field("comment", &R::Comment);
  return r;
}

const Record<UpdateSharedEnvironmentVariableRequestProjectIDUpdates>&
RecordOf<UpdateSharedEnvironmentVariableRequestProjectIDUpdates>::get() {
  using R = UpdateSharedEnvironmentVariableRequestProjectIDUpdates;
  // When both lists are empty, neither key is written and the enclosing update carries an empty
  // object, "projectIdUpdates": {}.
  static const auto r = Record<R>().field("link", &R::Link, kOmitEmpty).field("unlink", &R::Unlink, kOmitEmpty);
  return r;
}

const Record<UpdateSharedEnvironmentVariableRequest>& RecordOf<UpdateSharedEnvironmentVariableRequest>::get() {
  using R = UpdateSharedEnvironmentVariableRequest;
  static const auto r = Record<R>()
                            .field("value", &R::Value, kOmitEmpty | kSecret)
                            .field("type", &R::Type, kOmitEmpty)
                            .field("projectId", &R::ProjectIDs, kOmitEmpty)
                            .field("projectIdUpdates", &R::ProjectIDUpdates)
                            .field("target", &R::Target, kOmitEmpty)
                            .field("comment", &R::Comment, kOmitEmpty)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("envId", &R::EnvID, kNotSent);
  return r;
}

// ---------------------------------------------------------------- helpers

std::string bracketList(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    // The space goes before each item but the first, so {"production", "preview"} gives
    // "[production preview]" and an empty list gives "[]".
    if (i) out += ' ';
    out += xs[i];
  }
  return out + "]";
}

EnvConflict conflictingEnvVar(const Error& err) {
  EnvConflict out;
  const APIError* a = err.apiError();
  // The null test has to come first, since the other two read through the pointer. An error
  // without an API answer, another status or another code returns the default, with isConflict
  // false.
  if (!a || a->StatusCode != 400 || a->Code != "ENV_CONFLICT") return out;
  // This is set before the body is parsed, so the status and code alone decide that it is a
  // conflict. If the body cannot be read, the conflict's key stays empty and the later search will
  // normally find nothing.
  out.isConflict = true;
  // A body that does not decode leaves the record as far as it got.
  auto j = parseJSON(a->RawMessage);
  if (j.ok() && j->is_object()) {
    if (const json* e = findKey(j.value(), "error")) {
      std::string derr;
      (void)RecordOf<EnvConflictError>::get().decode(*e, out.conflict, derr);
    }
  }
  return out;
}

namespace {

// True when the lists share a target.
bool overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // An empty list on either side gives false, as there is nothing to share. For example,
  // {"production", "preview"} and {"preview"} overlap, while {"production"} and {"preview"} do
  // not.
  return std::any_of(a.begin(), a.end(),
                     [&](const std::string& t) { return std::find(b.begin(), b.end(), t) != b.end(); });
}

// The first variable with the conflict's key, the same git branch and an
// overlapping target (any target when the conflict names none).
const EnvironmentVariable* findConflictingEnv(const std::vector<EnvironmentVariable>& envs,
                                              const EnvConflictError& conflict) {
  for (const EnvironmentVariable& e : envs) {
    if (e.Key != conflict.EnvVarKey) continue;
    // An absent branch matches only an absent one; an empty string counts as present. This test
    // also makes the next line sound: once e.GitBranch holds a value, the conflict's branch is
    // known to hold one too, so both can be dereferenced.
    if (e.GitBranch.has_value() != conflict.GitBranch.has_value()) continue;
    if (e.GitBranch && *e.GitBranch != *conflict.GitBranch) continue;
    // The result points into the caller's vector, so it is valid only while that vector lives and
    // is not changed.
    if (conflict.Target.empty() || overlaps(conflict.Target, e.Target)) return &e;
  }
  return nullptr;
}

// "team/project/env", or "project/env" without a team: the import ID.
std::string envImportID(const std::string& teamID, const std::string& projectID, const std::string& envID) {
  std::string id = projectID + "/" + envID;
  // The team is used as the caller passed it, not as c.teamID would give it. With "t1", "p1" and
  // "e1" the result is "t1/p1/e1"; with an empty team it is "p1/e1".
  return teamID.empty() ? id : teamID + "/" + id;
}

}  // namespace

std::optional<std::string> findConflictingEnvID(const std::string& teamID, const std::string& projectID,
                                                const std::vector<EnvironmentVariable>& envs,
                                                const EnvConflictError& conflict) {
  const EnvironmentVariable* e = findConflictingEnv(envs, conflict);
  if (!e) return std::nullopt;
  return envImportID(teamID, projectID, e->ID);
}

bool conflictingSharedEnv(const Error& err) {
  const APIError* a = err.apiError();
  // The pointer is tested first, so an error without an API answer gives false and is never read
  // through.
  return a && a->StatusCode == 409 && a->Code == "existing_key_and_target";
}

Result<std::string> findConflictingSharedEnvID(Client& c, runtime::Context& ctx,
                                               const SharedEnvironmentVariableRequest& req,
                                               const std::string& teamID) {
  // This sends a further request, so it can fail for reasons of its own; that failure is returned
  // with a prefix saying what the listing was for.
  auto listed = ListSharedEnvironmentVariables(c, ctx, teamID);
  if (!listed.ok()) return Error::wrap("unable to list shared environment variables to detect conflict: ", listed.error());
  // The search goes by one key, so exactly one variable is required. The check also guards front()
  // below, which is undefined on an empty vector.
  if (req.EnvironmentVariables.size() != 1)
    return Error::make("cannot detect conflict for multiple shared environment variables");
  const std::string& key = req.EnvironmentVariables.front().Key;
  // The first match in the listed order wins. An empty req.Target overlaps nothing and ends in the
  // "not found" error, whereas the project search takes an empty conflict target as matching any.
  for (const SharedEnvironmentVariableResponse& e : listed.value())
    if (e.Key == key && overlaps(req.Target, e.Target)) return teamID.empty() ? e.ID : teamID + "/" + e.ID;
  return Error::make("conflicting shared environment variable not found");
}

// ---------------------------------------------------------------- project variables

Result<EnvironmentVariable> CreateEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                      const CreateEnvironmentVariableRequest& req) {
  const std::string url = c.url("/v10/projects/{}/env", {req.ProjectID}, req.TeamID);
  const std::string body = toJSON(req.EnvironmentVariable);
  // The body holds the real value and goes only into the request. This second text is encoded
  // without it and serves both the log line and the error at the end of the failure branch.
  const std::string logBody = toLogJSON(req.EnvironmentVariable);
  ctx.log().info("creating environment variable", {{"url", url}, {"payload", logBody}});
  CreateEnvironmentVariableResponse answer;
  Error err = c.doRequest(clientRequest{&ctx, "POST", url, body}, &answer);
  if (err) {
    EnvConflict conflict = conflictingEnvVar(err);
    if (conflict.isConflict) {
      // The refusal describes the variable in the way but the ID is looked up here, by listing the
      // project's variables. If the listing fails, both error texts are joined so that the
      // original refusal is not lost.
      auto listed = ListEnvironmentVariables(c, ctx, req.TeamID, req.ProjectID);
      if (!listed.ok())
        return Error::make(err.text() + ": unable to list environment variables to detect conflict: " +
                           listed.error().text());
      // Without a match, control falls through to the general error below, the same one that other
      // failures get, with the payload in its log form.
      if (auto id = findConflictingEnvID(req.TeamID, req.ProjectID, listed.value(), conflict.conflict))
        return Error::wrap("", err, " the conflicting environment variable ID is " + *id);
    }
    return Error::wrap("", err, " - " + logBody);
  }
  EnvironmentVariable out = std::move(answer.Created);
  // The record takes the value that was sent, whatever form of it the answer holds, so the caller
  // gets back exactly what it asked for.
  out.Value = req.EnvironmentVariable.Value;
  out.TeamID = c.teamID(req.TeamID);
  return out;
}

BatchCreated CreateEnvironmentVariables(Client& c, runtime::Context& ctx,
                                        const CreateEnvironmentVariablesRequest& req) {
  // One variable goes through the single creation, which sends an object rather than an array and
  // expects a single record back. An empty batch does not take this branch and is posted as an
  // empty array.
  if (req.EnvironmentVariables.size() == 1) {
    auto one = CreateEnvironmentVariable(
        c, ctx, CreateEnvironmentVariableRequest{req.EnvironmentVariables.front(), req.ProjectID, req.TeamID});
    if (!one.ok()) return BatchCreated{{}, one.error(), {}};
    return BatchCreated{{std::move(one.value())}, Error(), {}};
  }
  const std::string url = c.url("/v10/projects/{}/env", {req.ProjectID}, req.TeamID);
  const std::string body = toJSON(req.EnvironmentVariables);
  CreateEnvironmentVariablesResponse answer;
  Error err = c.doRequest(clientRequest{&ctx, "POST", url, body}, &answer);
  // When the call itself fails, no variables are reported as created and the payload is added in
  // its log form, without values.
  if (err) return BatchCreated{{}, Error::wrap("", err, " - " + toLogJSON(req.EnvironmentVariables)), {}};
  BatchCreated out{std::move(answer.Created), Error(), {}};
  // Returning here saves the listing request, which is needed only to name variables in the way.
  if (answer.Failed.empty()) return out;
  // One listing serves all the failed items. It is taken after the creation, so it can also
  // contain variables that this same batch has just made.
  auto listed = ListEnvironmentVariables(c, ctx, req.TeamID, req.ProjectID);
  if (!listed.ok()) {
    // The created variables stay in the result next to the failure, so the caller can still record
    // them. No conflicts are reported in this case, as none has been looked at yet.
    out.failure = Error::wrap("failed to create environment variables. error detecting conflicting environment variables: ",
                          listed.error());
    return out;
  }
  for (const FailedItem& f : answer.Failed) {
    if (f.Error.Code == "ENV_CONFLICT") {  // the key already exists for these targets
      EnvConflictError conflict;
      // The key of the variable in the way is preferred, then the key that was sent, then an empty
      // text. With envVarKey absent and key "API_URL", the search is for "API_URL".
      conflict.EnvVarKey = f.Error.EnvVarKey.value_or(f.Error.Key.value_or(""));
      conflict.Target = f.Error.Target;
      // The optional is copied as it is: an absent branch must stay absent, because the search
      // tells it apart from an empty one.
      conflict.GitBranch = f.Error.GitBranch;
      // The reported key is chosen the other way round, with the sent key first. Both IDs start
      // empty and stay so when the search finds nothing; the conflict is still reported.
      BatchConflict found{f.Error.Key.value_or(conflict.EnvVarKey), "", ""};
      if (const EnvironmentVariable* e = findConflictingEnv(listed.value(), conflict)) {
        found.EnvID = e->ID;
        found.ImportID = envImportID(req.TeamID, req.ProjectID, e->ID);
      }
      out.conflicts.push_back(std::move(found));
      continue;
    }
    // The text is made of the platform's message, the key and the targets, for example "failed to
    // create environment variables, Bad type API_URL [production preview]". The item's value is a
    // secret and is left out.
    out.failure = Error::make("failed to create environment variables, " + f.Error.Message + " " +
                          f.Error.Key.value_or("") + " " + bracketList(f.Error.Target));
  }
  return out;
}

Result<std::vector<EnvironmentVariable>> ListEnvironmentVariables(Client& c, runtime::Context& ctx,
                                                                  const std::string& teamID,
                                                                  const std::string& projectID) {
  const std::string url = c.url("/v10/projects/{}/env", {projectID}, teamID);
  EnvsAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "GET", url, ""}, &answer);
  if (err) return err;
  // The explicit move is needed because Items is a member of a local object, which a return
  // statement would otherwise copy.
  return std::move(answer.Items);
}

Result<std::vector<EnvironmentVariable>> GetEnvironmentVariables(Client& c, runtime::Context& ctx,
                                                                 const std::string& projectID,
                                                                 const std::string& teamID) {
  // The "decrypt" query parameter is what sets this call apart from ListEnvironmentVariables,
  // along with the older path version and the team set on the records.
  const std::string url = c.url("/v8/projects/{}/env", {projectID}, teamID, {{"decrypt", "true"}});
  ctx.log().info("getting environment variables", {{"url", url}});
  EnvsAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "GET", url, ""}, &answer);
  if (err) return err;
  // The team is the same for the whole list, so it is worked out once before the loop.
  const std::string team = c.teamID(teamID);
  for (EnvironmentVariable& e : answer.Items) e.TeamID = team;
  return std::move(answer.Items);
}

Result<EnvironmentVariable> GetEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                   const std::string& teamID, const std::string& envID) {
  const std::string url = c.url("/v10/projects/{}/env/{}", {projectID, envID}, teamID);
  ctx.log().info("getting environment variable", {{"url", url}});
  // The answer is the record itself, with no enclosing key, so it is decoded straight into
  // EnvironmentVariable without a ListAnswer.
  Result<EnvironmentVariable> out = c.request<EnvironmentVariable>(clientRequest{&ctx, "GET", url, ""});
  // The record is touched only on success; a failed result is returned as it came, with its error.
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

Result<EnvironmentVariable> UpdateEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                      const UpdateEnvironmentVariableRequest& req) {
  const std::string url =
      c.url("/v10/projects/{}/env/{}", {req.ProjectID, req.EnvID}, req.TeamID);
  ctx.log().info("updating environment variable", {{"url", url}, {"payload", toLogJSON(req)}});
  Result<EnvironmentVariable> out = c.request<EnvironmentVariable>(clientRequest{&ctx, "PATCH", url, toJSON(req)});
  // The answer's value is replaced by the one sent, as in the creation, and the team is added. On
  // failure neither is set and the error goes back unchanged.
  if (out.ok()) {
    out->Value = req.Value;
    out->TeamID = c.teamID(req.TeamID);
  }
  return out;
}

Error DeleteEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& projectID,
                                const std::string& teamID, const std::string& envID) {
  const std::string url = c.url("/v8/projects/{}/env/{}", {projectID, envID}, teamID);
  ctx.log().info("deleting environment variable", {{"url", url}});
  // No answer object is passed, so a successful deletion yields nothing but an empty Error.
  return c.doRequest(clientRequest{&ctx, "DELETE", url, ""});
}

// ---------------------------------------------------------------- shared variables

namespace {

// The one record a creation or an update answers with.
Result<SharedEnvironmentVariableResponse> onlyRecord(std::vector<SharedEnvironmentVariableResponse>& records) {
  // Zero records are refused as well as several, which keeps front() below defined. The record is
  // moved out of the caller's vector, so that element should not be read afterwards.
  if (records.size() != 1)
    return Error::make("expected 1 environment variable to be created, got " + std::to_string(records.size()));
  return std::move(records.front());
}

}  // namespace

Result<SharedEnvironmentVariableResponse> CreateSharedEnvironmentVariable(
    Client& c, runtime::Context& ctx, const CreateSharedEnvironmentVariableRequest& req) {
  const std::string url = c.url("/v1/env", {}, req.TeamID);
  ctx.log().info("creating shared environment variable",
                 {{"url", url}, {"payload", toLogJSON(req.EnvironmentVariable)}});
  SharedCreatedAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "POST", url, toJSON(req.EnvironmentVariable)}, &answer);
  if (err) {
    // Errors other than the 409 for an existing key and target go back untouched, without the
    // extra listing request.
    if (!conflictingSharedEnv(err)) return err;
    auto id = findConflictingSharedEnvID(c, ctx, req.EnvironmentVariable, req.TeamID);
    // If the search fails, the original refusal still leads the message and the reason for the
    // failed search follows it.
    if (!id.ok()) return Error::wrap("", err, " " + id.error().text());
    return Error::wrap("", err, " the conflicting shared environment variable ID is " + id.value());
  }
  auto out = onlyRecord(answer.Items);
  // The emptiness check guards front(). The first variable's value is the one copied, which fits
  // because onlyRecord accepts an answer with exactly one record.
  if (out.ok() && !req.EnvironmentVariable.EnvironmentVariables.empty())
    out->Value = req.EnvironmentVariable.EnvironmentVariables.front().Value;
  return out;
}

Result<SharedEnvironmentVariableResponse> GetSharedEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                                       const std::string& teamID,
                                                                       const std::string& envID) {
  const std::string url = c.url("/v1/env/{}", {envID}, teamID);
  ctx.log().info("getting shared environment variable", {{"url", url}});
  Result<SharedEnvironmentVariableResponse> out =
      c.request<SharedEnvironmentVariableResponse>(clientRequest{&ctx, "GET", url, ""});
  // This replaces the team read from "ownerId" with the one the client works out for the request.
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

Result<std::vector<SharedEnvironmentVariableResponse>> ListSharedEnvironmentVariables(Client& c,
                                                                                      runtime::Context& ctx,
                                                                                      const std::string& teamID) {
  const std::string url = c.url("/v1/env/all", {}, teamID);
  ctx.log().info("listing shared environment variables", {{"url", url}});
  SharedListAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "GET", url, ""}, &answer);
  if (err) return err;
  const std::string team = c.teamID(teamID);
  // As in the single get, the team from the answer is overwritten, so listed and fetched records
  // agree on it.
  for (SharedEnvironmentVariableResponse& e : answer.Items) e.TeamID = team;
  return std::move(answer.Items);
}

Result<SharedEnvironmentVariableResponse> UpdateSharedEnvironmentVariable(
    Client& c, runtime::Context& ctx, const UpdateSharedEnvironmentVariableRequest& req) {
  const std::string url = c.url("/v1/env", {}, req.TeamID);
  const auto& rec = RecordOf<UpdateSharedEnvironmentVariableRequest>::get();
  ojson body = ojson::object();
  // The variable's ID is a key in the body and not part of the path, so the object is put together
  // by hand around the encoded request. For "e1" the body is {"updates":{"e1":{...}}}.
  body["updates"][req.EnvID] = rec.encode(req);
  ojson logBody = ojson::object();
  // The second argument asks for the log form, without the secret value. The two bodies are built
  // separately so that the real one never reaches the log line.
  logBody["updates"][req.EnvID] = rec.encode(req, true);
  ctx.log().info("updating shared environment variable", {{"url", url}, {"payload", logBody.dump()}});
  SharedUpdatedAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "PATCH", url, body.dump()}, &answer);
  if (err) return err;
  // The body updates a single ID, so one record is expected under "updated"; any other number
  // becomes an error, even though the request itself succeeded.
  auto out = onlyRecord(answer.Items);
  if (out.ok()) out->Value = req.Value;
  return out;
}

Error DeleteSharedEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const std::string& envID) {
  const std::string url = c.url("/v1/env", {}, teamID);
  ctx.log().info("deleting shared environment variable", {{"url", url}});
  ojson body = ojson::object();
  // The ID travels in the body as a list of one, for example {"ids":["e1"]}, and the path names no
  // variable. Sending the request without this body would leave out which variable is meant.
  body["ids"] = ojson::array({envID});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, body.dump()});
}

}  // namespace client
