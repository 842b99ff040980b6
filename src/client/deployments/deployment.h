// Deployment endpoints: create a deployment from file digests or a git
// reference and wait until it is live or has failed, read one, delete one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "client/record.h"
#include "runtime/context.h"

namespace client {

// One file of a deployment.
struct DeploymentFile {
  std::string File;  // "file": the path inside the deployment, with forward slashes
  std::string Sha;   // "sha": lowercase hexadecimal SHA-1 of the contents
  int64_t Size = 0;  // "size"
};

struct DeploymentBuild {
  std::map<std::string, std::string> Environment;  // "env", omitted when empty
};

// Where the platform fetches the sources of a git deployment.
struct gitSource {
  std::string Type;       // "type": "github", "gitlab" or "bitbucket"
  std::string Org;        // "org", omitted when empty
  std::string Repo;       // "repo", omitted when empty
  int64_t ProjectID = 0;  // "projectId", a JSON number, omitted when 0
  std::string Owner;      // "owner", omitted when empty
  std::string Slug;       // "slug", omitted when empty
  std::string Ref;        // "ref"
};

// What an answer's "gitSource" is read for.
struct DeploymentGitRef {
  std::string Ref;  // "ref"
};

struct CreateDeploymentRequest {
  std::vector<DeploymentFile> Files;               // "files", omitted when empty
  std::map<std::string, std::string> Environment;  // "env", omitted when empty
  DeploymentBuild Build;                           // "build", always written
  std::string ProjectID;                           // "project", omitted when empty
  std::map<std::string, json> ProjectSettings;     // "projectSettings", always written
  std::string Name;                                // "name", always written
  std::string Target;                              // "target", omitted when empty
  std::optional<gitSource> GitSource;              // "gitSource", only with a ref
  std::string Ref;                                 // not sent: turned into GitSource
};

struct DeploymentAliasError {
  std::string Code;     // "code"
  std::string Message;  // "message"
};

struct DeploymentAliasWarning {
  std::string Code;     // "code"
  std::string Message;  // "message"
  std::string Link;     // "link"
  std::string Action;   // "action"
};

struct DeploymentCreator {
  std::string Username;  // "username"
};

struct DeploymentResponse {
  std::vector<std::string> Aliases;                  // "alias"
  std::optional<DeploymentAliasError> AliasError;    // "aliasError"
  std::optional<DeploymentAliasWarning> AliasWarning;  // "aliasWarning"
  DeploymentCreator Creator;                         // "creator"
  bool AliasAssigned = false;                        // "aliasAssigned"
  std::string ChecksConclusion;                      // "checksConclusion"
  std::string ErrorCode;                             // "errorCode"
  std::string ErrorMessage;                          // "errorMessage"
  std::string ID;                                    // "id"
  std::string ProjectID;                             // "projectId"
  std::string TeamID;                                // not from JSON: the effective team
  std::string ReadyState;                            // "readyState"
  std::optional<std::string> Target;                 // "target"
  std::string URL;                                   // "url"
  DeploymentGitRef GitSource;                        // "gitSource" (only its ref is read)

  // Aliases are assigned and no alias error came: the deployment is live.
  bool IsComplete() const;
  // The dashboard address of the deployment's logs.
  std::string DeploymentLogsURL(const std::string& projectID) const;
  // The failure state of an unfinished deployment, or no error while it is
  // still in progress.
  Error CheckForError(const std::string& projectID) const;
};

// The platform's refusal of a creation call for missing file contents.
struct MissingFilesError {
  std::string Code;                  // "code"
  std::string Message;               // "message"
  std::vector<std::string> Missing;  // "missing": the digests it lacks

  std::string text() const { return Code + " - " + Message; }
};

struct DeleteDeploymentResponse {
  std::string State;  // "state"
  std::string UID;    // "uid"
};

// The answer of CreateDeployment. On success `deployment` is the live
// deployment and `err` is empty. On failure `err` is set and:
// - `missingFiles` is set when the platform refused for lacking file
//   contents (the error's text is that refusal's "%s - %s");
// - `deployment` is set whenever the platform did create the deployment
//   (its last known record: the build failed, or a poll failed or was
//   cancelled while it was in progress), so that it is never lost.
struct CreateDeploymentResult {
  std::optional<DeploymentResponse> deployment;
  Error err;
  std::optional<MissingFilesError> missingFiles;
  bool ok() const { return !err && deployment.has_value(); }
  const DeploymentResponse& value() const { return deployment.value(); }
  const Error& error() const { return err; }
};

template <>
struct RecordOf<DeploymentFile> {
  static const Record<DeploymentFile>& get();
};
template <>
struct RecordOf<DeploymentBuild> {
  static const Record<DeploymentBuild>& get();
};
template <>
struct RecordOf<gitSource> {
  static const Record<gitSource>& get();
};
template <>
struct RecordOf<DeploymentGitRef> {
  static const Record<DeploymentGitRef>& get();
};
template <>
struct RecordOf<CreateDeploymentRequest> {
  static const Record<CreateDeploymentRequest>& get();
};
template <>
struct RecordOf<DeploymentAliasError> {
  static const Record<DeploymentAliasError>& get();
};
template <>
struct RecordOf<DeploymentAliasWarning> {
  static const Record<DeploymentAliasWarning>& get();
};
template <>
struct RecordOf<DeploymentCreator> {
  static const Record<DeploymentCreator>& get();
};
template <>
struct RecordOf<DeploymentResponse> {
  static const Record<DeploymentResponse>& get();
};
template <>
struct RecordOf<MissingFilesError> {
  static const Record<MissingFilesError>& get();
};
template <>
struct RecordOf<DeleteDeploymentResponse> {
  static const Record<DeleteDeploymentResponse>& get();
};

// The origin of the platform's web dashboard (deployment logs links).
inline constexpr const char* kDashboardOrigin = "https://korvex.com";

// The wait between two polls of a new deployment: 5 seconds, or the
// milliseconds given by KORVEX_DEPLOYMENT_POLL_INTERVAL_MS (for tests; a value
// that is not a whole number from 0 to 600000 is ignored, and values below
// 100 count as 100).
std::chrono::milliseconds deploymentPollInterval();

// POST "/v12/dakto/deployments?skipAutoDetectionConfirmation=1", then polls
// until the deployment is complete or has failed.
CreateDeploymentResult CreateDeployment(Client& c, runtime::Context& ctx, CreateDeploymentRequest req,
                                        const std::string& teamID);
// GET "/v13/deployments/%s" by ID or URL. `TeamID` of the answer is the
// effective team, also when the call failed.
Result<DeploymentResponse> GetDeployment(Client& c, runtime::Context& ctx, const std::string& idOrURL,
                                         const std::string& teamID);
// DELETE "/v13/deployments/%s".
Result<DeleteDeploymentResponse> DeleteDeployment(Client& c, runtime::Context& ctx, const std::string& deploymentID,
                                                  const std::string& teamID);
// The git source of a deployment by ref, from the project's repository link.
Result<gitSource> getGitSource(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& ref,
                               const std::string& teamID);

}  // namespace client
