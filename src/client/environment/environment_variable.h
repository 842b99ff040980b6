// Environment variable endpoints: a project's variables one at a time and in
// batches, and team-wide shared variables. Creations that the platform
// refuses because the key already exists for overlapping targets name the
// variable in the way by its import ID.
//
// Variable values are secrets: they are left out of every logged payload and
// of every error text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "client/record.h"
#include "runtime/context.h"

namespace client {

// A project variable as the API returns it (also sent inside a project creation).
struct EnvironmentVariable {
  std::string Key;                                // "key"
  std::string Value;                              // "value" (secret)
  std::vector<std::string> Target;                // "target"
  std::vector<std::string> CustomEnvironmentIDs;  // "customEnvironmentIds"
  std::optional<std::string> GitBranch;           // "gitBranch", omitted when absent
  std::string Type;                               // "type": "encrypted" or "sensitive" (and others the API knows)
  std::string ID;                                 // "id", omitted when empty
  std::string TeamID;                             // not sent
  std::string Comment;                            // "comment"
  bool Decrypted = false;                         // "decrypted"
};

// One variable to create.
struct EnvironmentVariableRequest {
  std::string Key;                                // "key"
  std::string Value;                              // "value" (secret)
  std::vector<std::string> Target;                // "target", omitted when empty
  std::vector<std::string> CustomEnvironmentIDs;  // "customEnvironmentIds", omitted when empty
  std::optional<std::string> GitBranch;           // "gitBranch", omitted when absent
  std::string Type;                               // "type"
  std::string Comment;                            // "comment"
};

struct CreateEnvironmentVariableRequest {
  EnvironmentVariableRequest EnvironmentVariable;  // the body
  std::string ProjectID;
  std::string TeamID;
};

struct CreateEnvironmentVariablesRequest {
  std::vector<EnvironmentVariableRequest> EnvironmentVariables;  // the body, a JSON array
  std::string ProjectID;
  std::string TeamID;
};

struct UpdateEnvironmentVariableRequest {
  std::string Value;                              // "value" (secret)
  std::vector<std::string> Target;                // "target", always written
  std::vector<std::string> CustomEnvironmentIDs;  // "customEnvironmentIds", omitted when empty
  std::optional<std::string> GitBranch;           // "gitBranch", null when absent
  std::string Type;                               // "type"
  std::string Comment;                            // "comment"
  std::string ProjectID;                          // not sent
  std::string TeamID;                             // not sent
  std::string EnvID;                              // not sent
};

struct FailedItemError {
  std::optional<std::string> Action;     // "action"
  std::string Code;                      // "code"
  std::optional<std::string> EnvVarID;   // "envVarId"
  std::optional<std::string> EnvVarKey;  // "envVarKey"
  std::optional<std::string> GitBranch;  // "gitBranch"
  std::optional<std::string> Key;        // "key"
  std::optional<std::string> Link;       // "link"
  std::string Message;                   // "message"
  std::optional<std::string> Project;    // "project"
  std::vector<std::string> Target;       // "target"
  std::optional<std::string> Value;      // "value" (secret)
};

struct FailedItem {
  FailedItemError Error;  // "error"
};

struct CreateEnvironmentVariableResponse {
  EnvironmentVariable Created;     // "created"
  std::vector<FailedItem> Failed;  // "failed"
};

struct CreateEnvironmentVariablesResponse {
  std::vector<EnvironmentVariable> Created;  // "created"
  std::vector<FailedItem> Failed;            // "failed"
};

// The body of a conflict refusal, under "error".
struct EnvConflictError {
  std::string Code;                      // "code"
  std::string Message;                   // "message"
  std::string Key;                       // "key"
  std::string EnvVarKey;                 // "envVarKey": the key of the variable in the way
  std::vector<std::string> Target;       // "target"
  std::optional<std::string> GitBranch;  // "gitBranch"
};

// ---------------------------------------------------------------- shared variables

struct SharedEnvVarRequest {
  std::string Key;      // "key"
  std::string Value;    // "value" (secret)
  std::string Comment;  // "comment"
};

// The creation body.
struct SharedEnvironmentVariableRequest {
  std::string Type;                                      // "type"
  std::vector<std::string> ProjectIDs;                   // "projectId"
  std::vector<std::string> Target;                       // "target"
  std::vector<SharedEnvVarRequest> EnvironmentVariables;  // "evs"
};

struct CreateSharedEnvironmentVariableRequest {
  SharedEnvironmentVariableRequest EnvironmentVariable;  // the body
  std::string TeamID;
};

struct SharedEnvironmentVariableResponse {
  std::string Key;                      // "key"
  std::string TeamID;                   // "ownerId"
  std::string ID;                       // "id"
  std::string Value;                    // "value"
  std::string Type;                     // "type"
  std::vector<std::string> Target;      // "target"
  std::vector<std::string> ProjectIDs;  // "projectId"
  std::string Comment;                  // "comment"
};

struct UpdateSharedEnvironmentVariableRequestProjectIDUpdates {
  std::vector<std::string> Link;    // "link", omitted when empty
  std::vector<std::string> Unlink;  // "unlink", omitted when empty
};

struct UpdateSharedEnvironmentVariableRequest {
  std::string Value;                    // "value" (secret), omitted when empty
  std::string Type;                     // "type", omitted when empty
  // "projectId", omitted when absent: an empty list is sent, and unlinks every project.
  std::optional<std::vector<std::string>> ProjectIDs;
  UpdateSharedEnvironmentVariableRequestProjectIDUpdates ProjectIDUpdates;  // "projectIdUpdates", always written
  std::vector<std::string> Target;      // "target", omitted when empty
  std::optional<std::string> Comment;   // "comment", omitted when absent: "" clears it
  std::string TeamID;                   // not sent
  std::string EnvID;                    // not sent
};

// ---------------------------------------------------------------- project variables

Result<EnvironmentVariable> CreateEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                      const CreateEnvironmentVariableRequest& req);
// A batch: conflicts are passed over; other failures are reported together
// with the variables that were created.
// What a batch create made, and its failure when part or all of it failed:
// the variables created before a failure still exist and are recorded.
// A variable of a batch that the platform refused because its key already
// exists for an overlapping target.
struct BatchConflict {
  std::string Key;
  std::string EnvID;     // the variable in the way; empty when not found
  std::string ImportID;  // its "team/project/env" (or "project/env"); empty when not found
};

struct BatchCreated {
  std::vector<EnvironmentVariable> created;
  Error failure;
  // Conflicts are not failures: a batch re-sends variables that still exist.
  // The caller decides which of them matter.
  std::vector<BatchConflict> conflicts;
  bool ok() const { return !failure; }
};
BatchCreated CreateEnvironmentVariables(Client& c, runtime::Context& ctx, const CreateEnvironmentVariablesRequest& req);
// Not decrypted; no TeamID on the records.
Result<std::vector<EnvironmentVariable>> ListEnvironmentVariables(Client& c, runtime::Context& ctx,
                                                                  const std::string& teamID,
                                                                  const std::string& projectID);
// Decrypted values.
Result<std::vector<EnvironmentVariable>> GetEnvironmentVariables(Client& c, runtime::Context& ctx,
                                                                 const std::string& projectID,
                                                                 const std::string& teamID);
// The record's TeamID is set also when the call failed.
Result<EnvironmentVariable> GetEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                   const std::string& teamID, const std::string& envID);
// The record's TeamID and Value (the one sent) are set also when the call failed.
Result<EnvironmentVariable> UpdateEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                      const UpdateEnvironmentVariableRequest& req);
Error DeleteEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& projectID,
                                const std::string& teamID, const std::string& envID);

// ---------------------------------------------------------------- shared variable endpoints

Result<SharedEnvironmentVariableResponse> CreateSharedEnvironmentVariable(
    Client& c, runtime::Context& ctx, const CreateSharedEnvironmentVariableRequest& req);
// The record's TeamID is set also when the call failed.
Result<SharedEnvironmentVariableResponse> GetSharedEnvironmentVariable(Client& c, runtime::Context& ctx,
                                                                       const std::string& teamID,
                                                                       const std::string& envID);
Result<std::vector<SharedEnvironmentVariableResponse>> ListSharedEnvironmentVariables(Client& c,
                                                                                      runtime::Context& ctx,
                                                                                      const std::string& teamID);
Result<SharedEnvironmentVariableResponse> UpdateSharedEnvironmentVariable(
    Client& c, runtime::Context& ctx, const UpdateSharedEnvironmentVariableRequest& req);
Error DeleteSharedEnvironmentVariable(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const std::string& envID);

// ---------------------------------------------------------------- conflict helpers

struct EnvConflict {
  EnvConflictError conflict;
  bool isConflict = false;
};
// A 400 "ENV_CONFLICT" refusal, with its body decoded (a malformed body
// leaves the record partly or wholly empty).
EnvConflict conflictingEnvVar(const Error& err);
// "team/project/env" (or "project/env" without a team) of the first variable
// with the conflict's key, the same git branch and an overlapping target.
std::optional<std::string> findConflictingEnvID(const std::string& teamID, const std::string& projectID,
                                                const std::vector<EnvironmentVariable>& envs,
                                                const EnvConflictError& conflict);
// A 409 "existing_key_and_target" refusal.
bool conflictingSharedEnv(const Error& err);
// "team/env" (or "env") of the shared variable in the way of a creation.
Result<std::string> findConflictingSharedEnvID(Client& c, runtime::Context& ctx,
                                               const SharedEnvironmentVariableRequest& req,
                                               const std::string& teamID);

// "[a b c]": a list of texts as the batch error prints it.
std::string bracketList(const std::vector<std::string>& xs);

// ---------------------------------------------------------------- JSON bindings

template <>
struct RecordOf<EnvironmentVariable> {
  static const Record<EnvironmentVariable>& get();
};
template <>
struct RecordOf<EnvironmentVariableRequest> {
  static const Record<EnvironmentVariableRequest>& get();
};
template <>
struct RecordOf<UpdateEnvironmentVariableRequest> {
  static const Record<UpdateEnvironmentVariableRequest>& get();
};
template <>
struct RecordOf<FailedItemError> {
  static const Record<FailedItemError>& get();
};
template <>
struct RecordOf<FailedItem> {
  static const Record<FailedItem>& get();
};
template <>
struct RecordOf<CreateEnvironmentVariableResponse> {
  static const Record<CreateEnvironmentVariableResponse>& get();
};
template <>
struct RecordOf<CreateEnvironmentVariablesResponse> {
  static const Record<CreateEnvironmentVariablesResponse>& get();
};
template <>
struct RecordOf<EnvConflictError> {
  static const Record<EnvConflictError>& get();
};
template <>
struct RecordOf<SharedEnvVarRequest> {
  static const Record<SharedEnvVarRequest>& get();
};
template <>
struct RecordOf<SharedEnvironmentVariableRequest> {
  static const Record<SharedEnvironmentVariableRequest>& get();
};
template <>
struct RecordOf<SharedEnvironmentVariableResponse> {
  static const Record<SharedEnvironmentVariableResponse>& get();
};
template <>
struct RecordOf<UpdateSharedEnvironmentVariableRequestProjectIDUpdates> {
  static const Record<UpdateSharedEnvironmentVariableRequestProjectIDUpdates>& get();
};
template <>
struct RecordOf<UpdateSharedEnvironmentVariableRequest> {
  static const Record<UpdateSharedEnvironmentVariableRequest>& get();
};

}  // namespace client
