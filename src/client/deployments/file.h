// File uploads: the contents of one deployment file, keyed by its digest.
#pragma once

#include <string>

#include "client/body.h"
#include "client/client.h"
#include "client/error.h"
#include "runtime/context.h"

namespace client {

struct CreateFileRequest {
  std::string Filename;  // the file's path; not sent (contents are keyed by digest only)
  std::string SHA;       // lowercase hexadecimal SHA-1 of the contents
  std::string Content;   // the raw bytes, when Body is not set
  std::string TeamID;
  BodySource* Body = nullptr;  // when set: the contents, read while they are sent
};

// POST "/v2/dakto/files" with the raw contents and the "x-korvex-digest"
// header; a rate-limit answer is retried (Client::doUpload).
Error CreateFile(Client& c, runtime::Context& ctx, const CreateFileRequest& req);

}  // namespace client
