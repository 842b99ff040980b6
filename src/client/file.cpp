#include "client/file.h"

namespace client {

Error CreateFile(Client& c, host::Context& ctx, const CreateFileRequest& req) {
  const std::string url = c.withTeam(c.baseURL() + "/v2/dakto/files", req.TeamID);
  ctx.log().info("uploading file", {{"url", url}, {"sha", req.SHA}});
  return c.doUpload(ctx, url, req.Content, {"x-korvex-digest: " + req.SHA});
}

}  // namespace client
