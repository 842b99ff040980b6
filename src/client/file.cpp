#include "client/file.h"

namespace client {

Error CreateFile(Client& c, runtime::Context& ctx, const CreateFileRequest& req) {
  const std::string url = c.url("/v2/dakto/files", {}, req.TeamID);
  ctx.log().info("uploading file", {{"url", url}, {"sha", req.SHA}});
  return c.doUpload(ctx, url, req.Content, {"x-korvex-digest: " + req.SHA});
}

}  // namespace client
