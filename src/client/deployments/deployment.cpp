/*
 * Creates deployments and follows them until they are live or have failed, and also reads and
 * deletes them. CreateDeployment completes the request, turns a ref into a git source through
 * getGitSource, posts it and then loops: DeploymentResponse judges itself with IsComplete and
 * CheckForError, and GetDeployment fetches the next state after each wait. The RecordOf tables
 * drive both the JSON payloads and the decoding of answers. Once the platform has accepted the
 * creation, the loop holds the last record read successfully, and that record goes out with the
 * result on success and on failure alike.
 */
#include "client/deployments/deployment.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "client/projects/project.h"
#include "runtime/log.h"

namespace client {

const Record<DeploymentFile>& RecordOf<DeploymentFile>::get() {
  using R = DeploymentFile;
  static const auto r = Record<R>().field("file", &R::File).field("sha", &R::Sha).field("size", &R::Size);
  return r;
}

const Record<DeploymentBuild>& RecordOf<DeploymentBuild>::get() {
  using R = DeploymentBuild;
  // Environment values are secrets: left out of logged payloads.
  static const auto r = Record<R>().field("env", &R::Environment, kOmitEmpty | kSecret);
  return r;
}

// Which members are filled depends on Type, so the provider's own ones are omitted when empty
// while type and ref are always written. A github source, for example, is sent as type, org, repo
// and ref.
const Record<gitSource>& RecordOf<gitSource>::get() {
  using R = gitSource;
  static const auto r = Record<R>()
                            .field("type", &R::Type)
                            .field("org", &R::Org, kOmitEmpty)
                            .field("repo", &R::Repo, kOmitEmpty)
                            .field("projectId", &R::ProjectID, kOmitEmpty)
                            .field("owner", &R::Owner, kOmitEmpty)
                            .field("slug", &R::Slug, kOmitEmpty)
                            .field("ref", &R::Ref);
  return r;
}

const Record<DeploymentGitRef>& RecordOf<DeploymentGitRef>::get() {
  static const auto r = Record<DeploymentGitRef>().field("ref", &DeploymentGitRef::Ref);
  return r;
}

// env must keep kSecret here as well as in DeploymentBuild, because CreateDeployment puts the same
// values in both places and logs the request. Ref is not sent; it is used to fill GitSource.
const Record<CreateDeploymentRequest>& RecordOf<CreateDeploymentRequest>::get() {
  using R = CreateDeploymentRequest;
  static const auto r = Record<R>()
                            .field("files", &R::Files, kOmitEmpty)
                            .field("env", &R::Environment, kOmitEmpty | kSecret)
                            .field("build", &R::Build)
                            .field("project", &R::ProjectID, kOmitEmpty)
                            .field("projectSettings", &R::ProjectSettings)
                            .field("name", &R::Name)
                            .field("target", &R::Target, kOmitEmpty)
                            .field("gitSource", &R::GitSource, kOmitEmpty)
                            .field("ref", &R::Ref, kNotSent);
  return r;
}

const Record<DeploymentAliasError>& RecordOf<DeploymentAliasError>::get() {
  using R = DeploymentAliasError;
  static const auto r = Record<R>().field("code", &R::Code).field("message", &R::Message);
  return r;
}

const Record<DeploymentAliasWarning>& RecordOf<DeploymentAliasWarning>::get() {
  using R = DeploymentAliasWarning;
  static const auto r = Record<R>()
                            .field("code", &R::Code)
                            .field("message", &R::Message)
                            .field("link", &R::Link)
                            .field("action", &R::Action);
  return r;
}

const Record<DeploymentCreator>& RecordOf<DeploymentCreator>::get() {
  static const auto r = Record<DeploymentCreator>().field("username", &DeploymentCreator::Username);
  return r;
}

const Record<DeploymentResponse>& RecordOf<DeploymentResponse>::get() {
  using R = DeploymentResponse;
  static const auto r = Record<R>()
                            .field("alias", &R::Aliases)
                            .field("aliasError", &R::AliasError)
                            .field("aliasWarning", &R::AliasWarning)
                            .field("creator", &R::Creator)
                            .field("aliasAssigned", &R::AliasAssigned)
                            .field("checksConclusion", &R::ChecksConclusion)
                            .field("errorCode", &R::ErrorCode)
                            .field("errorMessage", &R::ErrorMessage)
                            .field("id", &R::ID)
                            .field("projectId", &R::ProjectID)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("readyState", &R::ReadyState)
                            .field("target", &R::Target)
                            .field("url", &R::URL)
                            .field("gitSource", &R::GitSource);
  return r;
}

// Describes the object found under "error" in the refusal, not the whole body; decodeMissingFiles
// unwraps it first.
const Record<MissingFilesError>& RecordOf<MissingFilesError>::get() {
  using R = MissingFilesError;
  static const auto r =
      Record<R>().field("code", &R::Code).field("message", &R::Message).field("missing", &R::Missing);
  return r;
}

const Record<DeleteDeploymentResponse>& RecordOf<DeleteDeploymentResponse>::get() {
  using R = DeleteDeploymentResponse;
  static const auto r = Record<R>().field("state", &R::State).field("uid", &R::UID);
  return r;
}

// ---------------------------------------------------------------- answer methods

bool DeploymentResponse::IsComplete() const { return AliasAssigned && !AliasError; }

// Joins origin, username, project and ID, dropping a leading dpl_ from the ID. With username team,
// project prj and ID dpl_abc the path is team/prj/abc. Only a match at position 0 counts, so an ID
// with dpl_ further in stays whole.
std::string DeploymentResponse::DeploymentLogsURL(const std::string& projectID) const {
  std::string id = ID;
  if (id.rfind("dpl_", 0) == 0) id.erase(0, 4);
  return fmt::format("{}/{}/{}/{}", kDashboardOrigin, Creator.Username, projectID, id);
}

// The order decides which message wins: cancellation, then a build error, then failed checks, then
// an alias error. Any other state gives an empty Error, which CreateDeployment takes as a sign to
// keep polling.
Error DeploymentResponse::CheckForError(const std::string& projectID) const {
  if (ReadyState == "CANCELED") return Error::make("deployment canceled");
  if (ReadyState == "ERROR")
    return Error::make(fmt::format("{} - {}. Visit {} for more information", ErrorCode, ErrorMessage,
                                   DeploymentLogsURL(projectID)));
  if (ChecksConclusion == "failed")
    return Error::make(fmt::format("deployment checks have failed. Visit {} for more information",
                                   DeploymentLogsURL(projectID)));
  if (AliasError)
    return Error::make(fmt::format("{} - {}. Visit {} for more information", AliasError->Code,
                                   AliasError->Message, DeploymentLogsURL(projectID)));
  return Error();
}

// ---------------------------------------------------------------- endpoints

std::chrono::milliseconds deploymentPollInterval() {
  constexpr long kDefault = 5000;
  constexpr long kFloor = 100;  // never poll the platform in a tight loop
  const std::optional<long> ms = wholeNumberFromEnv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS");
  // Values out of range fall back to the default instead of being clamped: -1 and 600001 give
  // 5000, whereas 0 and 50 pass this test and are raised to 100 below.
  if (!ms || *ms < 0 || *ms > 600000) return std::chrono::milliseconds(kDefault);
  return std::chrono::milliseconds(std::max(*ms, kFloor));
}

// Reads the project first, then copies only the members that its link type needs. A project
// without a link and one with a link type not listed here end the same way, with an error, so
// CreateDeployment posts nothing for a ref it cannot resolve.
Result<gitSource> getGitSource(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& ref,
                               const std::string& teamID) {
  Result<ProjectResponse> project = GetProject(c, ctx, projectID, teamID);
  if (project.error()) return Error::wrap("error getting project: ", project.error());
  gitSource gs;
  const std::optional<ProjectLink>& link = project.value().Link;
  if (link && link->Type == "github") {
    gs.Type = "github";
    gs.Org = link->Org;
    gs.Repo = link->Repo;
  } else if (link && link->Type == "gitlab") {
    gs.Type = "gitlab";
    gs.ProjectID = link->ProjectID;
  } else if (link && link->Type == "bitbucket") {
    gs.Type = "bitbucket";
    gs.Owner = link->Owner;
    gs.Slug = link->Slug;
  } else {
    return Error::make("unable to deploy project by ref: project has no linked git repository");
  }
  gs.Ref = ref;
  return gs;
}

namespace {

// The missing-files refusal inside an APIError's raw body: {"error": {...}}.
bool decodeMissingFiles(const std::string& body, MissingFilesError& out, std::string& err) {
  // Returns false with err filled when the body is not JSON, is not an object or does not decode.
  // An object without "error" counts as decoded and leaves out as it came in.
  auto parsed = parseJSON(body);
  if (!parsed.ok()) {
    err = parsed.error().text();
    return false;
  }
  const json& j = parsed.value();
  if (!j.is_object()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into an object";
    return false;
  }
  const json* inner = findKey(j, "error");
  if (!inner) return true;
  return JsonCodec<MissingFilesError>::decode(*inner, out, err, false);
}

}  // namespace

CreateDeploymentResult CreateDeployment(Client& c, runtime::Context& ctx, CreateDeploymentRequest req,
                                        const std::string& teamID) {
  CreateDeploymentResult out;
  // These lines overwrite whatever the caller put there: the project ID doubles as the name, and
  // the environment is given to the build too. req is taken by value, so the caller's own request
  // stays unchanged.
  req.Name = req.ProjectID;
  req.Build.Environment = req.Environment;
  if (!req.Ref.empty()) {
    // The lookup comes before the creation call, so when it fails no deployment has been created
    // and out carries only the error.
    Result<gitSource> gs = getGitSource(c, ctx, req.ProjectID, req.Ref, teamID);
    if (gs.error()) {
      out.err = gs.error();
      return out;
    }
    req.GitSource = std::move(gs.value());
  }

  const std::string url =
      c.url("/v12/dakto/deployments", {}, teamID, {{"skipAutoDetectionConfirmation", "1"}});
  const std::string payload = toJSON(req);
  ctx.log().info("creating deployment", {{"url", url}, {"payload", toLogJSON(req)}});

  DeploymentResponse d;
  if (Error e = c.doRequest(clientRequest{&ctx, "POST", url, payload, false}, &d)) {
    const APIError* api = e.apiError();
    // The pointer can be null, so it is tested before Code is read. A missing_files refusal is
    // decoded from the raw body so that the caller gets the lacking digests as a list and not just
    // as text.
    if (api && api->Code == "missing_files") {
      MissingFilesError missing;
      std::string why;
      if (!decodeMissingFiles(api->RawMessage, missing, why)) {
        out.err = Error::make("error unmarshaling missing files error: " + why);
        return out;
      }
      // The error text has to be made before the move below, which may leave missing without its
      // strings.
      out.err = Error::make(missing.text());
      out.missingFiles = std::move(missing);
      return out;
    }
    out.err = e;
    return out;
  }
  d.TeamID = c.teamID(teamID);

  const auto interval = deploymentPollInterval();
  // Polling is a read that repeats anyway: a failed poll is logged and the
  // next one follows at the interval; only this many failures in a row end
  // it (cancellation ends it at once).
  constexpr int kMaxFailedPolls = 5;
  int failedPolls = 0;
  while (true) {
    // Success is tested before failure, so a deployment whose aliases are assigned without an
    // alias error is complete whatever its ReadyState. Both tests also run on the creation answer,
    // before the first wait.
    if (d.IsComplete()) {
      if (d.AliasWarning) {
        const DeploymentAliasWarning& w = *d.AliasWarning;
        runtime::plainLog(runtime::LogLevel::Warn, fmt::format("{} - {}: {} - {}", w.Code, w.Message, w.Action, w.Link));
      }
      out.deployment = std::move(d);
      return out;
    }
    if (Error e = d.CheckForError(req.ProjectID)) {
      out.deployment = std::move(d);
      out.err = e;
      return out;
    }
    // A true result means that the wait was cancelled. An error made here then takes the place of
    // the request, so that one branch below handles both cases.
    const bool cancelled = ctx.sleepFor(interval);
    Result<DeploymentResponse> polled = cancelled ? Result<DeploymentResponse>(Error::make("context canceled"))
                                                  : GetDeployment(c, ctx, d.ID, teamID);
    // After a failed poll d is untouched, so the loop judges the same record again and waits once
    // more. With a limit of 5, failures 1 to 4 are logged and the fifth returns; at the default
    // interval that takes at least 25 seconds of waiting.
    if (polled.error()) {
      ++failedPolls;
      if (cancelled || ctx.cancelled() || failedPolls >= kMaxFailedPolls) {
        // The deployment exists on the platform: the caller gets its last
        // known record along with the error, so that it is not lost.
        out.deployment = std::move(d);
        out.err = failedPolls >= kMaxFailedPolls
                      ? Error::wrap(fmt::format("error getting deployment ({} polls in a row failed, the last: ",
                                                failedPolls),
                                    polled.error(), ")")
                      : Error::wrap("error getting deployment: ", polled.error());
        return out;
      }
      ctx.log().warn("polling deployment failed, polling goes on",
                     {{"deployment_id", d.ID}, {"failures_in_a_row", failedPolls}, {"error", polled.error().text()}});
      continue;
    }
    // A good poll starts the count afresh: four failures, one success and four more failures do
    // not end the loop.
    failedPolls = 0;
    if (polled->ReadyState != d.ReadyState)
      ctx.log().debug("deployment state changed",
                      {{"deployment_id", d.ID}, {"from", d.ReadyState}, {"to", polled->ReadyState}});
    d = std::move(polled.value());
  }
}

Result<DeploymentResponse> GetDeployment(Client& c, runtime::Context& ctx, const std::string& idOrURL,
                                         const std::string& teamID) {
  const std::string url = c.url("/v13/deployments/{}", {idOrURL}, teamID);
  ctx.log().info("getting deployment", {{"url", url}});
  Result<DeploymentResponse> r = c.request<DeploymentResponse>(clientRequest{&ctx, "GET", url, "", false});
  if (r.ok()) r->TeamID = c.teamID(teamID);
  return r;
}

Result<DeleteDeploymentResponse> DeleteDeployment(Client& c, runtime::Context& ctx, const std::string& deploymentID,
                                                  const std::string& teamID) {
  const std::string url = c.url("/v13/deployments/{}", {deploymentID}, teamID);
  ctx.log().info("deleting deployment", {{"url", url}});
  DeleteDeploymentResponse out;
  if (Error e = c.doRequest(clientRequest{&ctx, "DELETE", url, "", false}, &out)) return e;
  return out;
}

}  // namespace client
