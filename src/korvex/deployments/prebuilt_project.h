// korvex_prebuilt_project: the output of a local build (".korvex/output")
// with the files its function configurations reference.
#pragma once

#include <map>
#include <string>

#include "file/path.h"
#include "korvex/deployments/deployment.h"

namespace korvex {

// Checks that the project directory holds a prebuilt output whose build did
// not fail; reports the errors it finds.
void validatePrebuiltOutput(host::Diagnostics& diags, const std::string& projectDir);

// Every file of the output directory (symbolic links as their target text)
// and every file named by the "filePathMap" of a ".kx-config.json" below
// it: path -> "size~sha". Files are hashed over all cores; the error is the
// one of the first failing file in walk order.
file::Error readPrebuiltOutput(const std::string& projectDir, std::map<std::string, std::string>& output);

}  // namespace korvex
