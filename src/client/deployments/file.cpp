/*
 * Uploads the bytes of one deployment file, taken from Body when it is set and otherwise from
 * Content, with the digest as a header.
 */
#include "client/deployments/file.h"

namespace client {

Error CreateFile(Client& c, runtime::Context& ctx, const CreateFileRequest& req) {
  const std::string url = c.url("/v2/dakto/files", {}, req.TeamID);
  ctx.log().info("uploading file", {{"url", url}, {"sha", req.SHA}});
  if (req.Body) return c.doUpload(ctx, url, *req.Body, {"x-korvex-digest: " + req.SHA});
  StringBody body(req.Content);
  return c.doUpload(ctx, url, body, {"x-korvex-digest: " + req.SHA});
}

}  // namespace client
