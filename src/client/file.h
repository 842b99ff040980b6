// File uploads: the contents of one deployment file, keyed by its digest.
#pragma once

#include <string>

#include "client/client.h"
#include "client/error.h"
#include "runtime/context.h"

namespace client {

struct CreateFileRequest {
  std::string Filename;  // the file's path; not sent (contents are keyed by digest only)
  std::string SHA;       // lowercase hexadecimal SHA-1 of Content
  std::string Content;   // the raw bytes
  std::string TeamID;
};

// POST "/v2/dakto/files" with the raw contents and the "x-korvex-digest"
// header; one attempt, no retry.
Error CreateFile(Client& c, runtime::Context& ctx, const CreateFileRequest& req);

}  // namespace client
