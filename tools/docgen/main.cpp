// korvex-docgen: writes docs/ and the README's type table from the provider's
// schemas and the example files, or (--check) reports where the checked-in
// files differ from what it would write.
//
//   korvex-docgen [--check] SOURCE_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/provider.h"
#include "docgen/render.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRegenerate =
    "Regenerate them with: cmake --build <build dir> --target docs   (or: <build dir>/korvex-docgen <source dir>)";

// Reads in binary mode, so line endings reach the comparison as they are on disk. A file that
// cannot be opened returns false and leaves out untouched; an empty file is a success with empty
// text.
bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// A failure to create the parent directory is not tested on its own: the open then fails, and the
// returned stream state shows it.
bool writeFile(const fs::path& p, const std::string& text) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The first line where two texts differ, for the check's report.
std::string firstDifference(const std::string& have, const std::string& want) {
  std::istringstream a(have), b(want);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ga = static_cast<bool>(std::getline(a, la));
    const bool gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return "";
    if (!ga || !gb || la != lb) {
      return "line " + std::to_string(n) + ":\n      checked in: " + (ga ? la : "<end of file>") +
             "\n      generated:  " + (gb ? lb : "<end of file>");
    }
  }
}

int usage() {
  std::cerr << "usage: korvex-docgen [--check] SOURCE_DIR\n";
  return 2;
}

}  // namespace

// Gathers all input first, builds every expected file in memory, and only then compares or writes.
// The exit status is 0 when the work is done or the files are current, 1 when --check finds
// differences, and 2 for bad usage, unusable input or a failed write.
int main(int argc, char** argv) {
  bool check = false;
  std::string source;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (source.empty()) {
      source = a;
    } else {
      return usage();
    }
  }
  if (source.empty()) return usage();
  const fs::path root(source);

  auto provider = korvex::New();
  std::vector<std::string> problems;
  const std::vector<docgen::TypeDoc> types = docgen::collectTypes(*provider, source, problems);

  std::string tmpl, providerExample, readme;
  // A failed read is added to the problems instead of ending the run, so one run lists everything
  // that has to be repaired.
  if (!readFile(root / "tools/docgen/templates/index.md.tmpl", tmpl)) {
    problems.push_back("missing tools/docgen/templates/index.md.tmpl");
  }
  if (!readFile(root / "examples/provider/provider.tf", providerExample)) {
    problems.push_back("missing examples/provider/provider.tf");
  }
  if (!readFile(root / "README.md", readme)) problems.push_back("missing README.md");
  // Edits readme in place and touches only the text between the markers. A README that could not
  // be read is still empty here, so it is reported for its markers too.
  if (!docgen::replaceBetween(readme, docgen::kTableBegin, docgen::kTableEnd,
                              docgen::renderTypeTable(types) )) {
    problems.push_back(std::string("README.md lacks the marker lines ") + docgen::kTableBegin + " / " +
                       docgen::kTableEnd);
  }
  // Nothing is rendered to a page, compared or written while a problem remains, so incomplete
  // input cannot replace good pages.
  if (!problems.empty()) {
    for (const std::string& p : problems) std::cerr << "korvex-docgen: " << p << "\n";
    return 2;
  }

  docgen::Files files;
  // Keys are paths relative to the source directory with forward slashes; the search for stale
  // pages builds its paths in the same form.
  files["docs/index.md"] = docgen::renderIndex(*provider, tmpl, providerExample);
  for (const docgen::TypeDoc& t : types) {
    const std::string dir = t.kind == docgen::Kind::Resource     ? "docs/resources/"
                            : t.kind == docgen::Kind::DataSource ? "docs/data-sources/"
                                                                 : "docs/ephemeral-resources/";
    files[dir + t.shortName + ".md"] = docgen::renderTypePage(provider->typeName(), t);
  }
  files["README.md"] = readme;

  // Pages of types that no longer exist.
  std::vector<std::string> stale;
  for (const char* dir : {"docs/resources", "docs/data-sources", "docs/ephemeral-resources"}) {
    std::error_code ec;
    // With the error code, a directory that does not exist gives an empty range instead of an
    // exception, so it has no stale pages.
    for (const auto& e : fs::directory_iterator(root / dir, ec)) {
      const std::string rel = std::string(dir) + "/" + e.path().filename().string();
      if (e.path().extension() == ".md" && !files.count(rel)) stale.push_back(rel);
    }
  }

  if (check) {
    int differing = 0;
    for (const auto& [rel, want] : files) {
      std::string have;
      if (!readFile(root / rel, have)) {
        std::cerr << "  missing: " << rel << "\n";
        ++differing;
      } else if (have != want) {
        std::cerr << "  differs: " << rel << " at " << firstDifference(have, want) << "\n";
        ++differing;
      }
    }
    for (const std::string& rel : stale) {
      std::cerr << "  stale:   " << rel << " (no such type)\n";
      ++differing;
    }
    if (differing > 0) {
      std::cerr << "korvex-docgen: " << differing << " documentation file(s) are not what the schemas and examples "
                << "give.\n" << kRegenerate << "\n";
      return 1;
    }
    std::cout << "korvex-docgen: " << files.size() << " files are current\n";
    return 0;
  }

  int written = 0;
  for (const auto& [rel, want] : files) {
    std::string have;
    // A file that already has the right content is left alone, which keeps its modification time
    // and leaves it out of the count.
    if (readFile(root / rel, have) && have == want) continue;
    if (!writeFile(root / rel, want)) {
      std::cerr << "korvex-docgen: cannot write " << rel << "\n";
      return 2;
    }
    std::cout << "wrote " << rel << "\n";
    ++written;
  }
  for (const std::string& rel : stale) {
    std::error_code ec;
    fs::remove(root / rel, ec);
    std::cout << "removed " << rel << "\n";
  }
  std::cout << "korvex-docgen: " << written << " of " << files.size() << " files changed\n";
  return 0;
}
