// Documentation pages generated from the provider's registered types: their
// schemas (descriptions, modes, defaults, plan behaviour, validation) and the
// example files under examples/.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/resource.h"

namespace docgen {

enum class Kind { Resource, DataSource, Ephemeral };

// One registered type with what its page shows.
struct TypeDoc {
  Kind kind = Kind::Resource;
  std::string name;    // "korvex_project"
  std::string shortName;  // "project"
  host::Schema schema;
  bool importable = false;
  std::string example;     // resource.tf / data-source.tf / ephemeral-resource.tf
  std::string importShell; // import.sh, empty when none
  std::string guide;       // guide.md: sections of their own after the schema, empty when none
};

// Every generated file: path relative to the source directory -> contents.
using Files = std::map<std::string, std::string>;

// Reads the provider's types and their example files from `sourceDir`.
// Problems (a missing example, an import.sh for a type without import or
// none for one with import, an example directory that names no type, an
// attribute without a description) are appended to `problems`.
std::vector<TypeDoc> collectTypes(const host::Provider& provider, const std::string& sourceDir,
                                  std::vector<std::string>& problems);

// The markdown of one type's page.
std::string renderTypePage(const std::string& providerName, const TypeDoc& t);

// The schema section of a block: Required / Optional / Read-Only lists and
// the nested schemas after them. `resource` adds plan behaviour.
std::string renderSchema(const host::Block& block, bool resource);

// docs/index.md from its template: {{description}}, {{example}}, {{schema}}, {{version}}.
std::string renderIndex(const host::Provider& provider, const std::string& tmpl, const std::string& example);

// The README's table of types (the text between the marker lines).
std::string renderTypeTable(const std::vector<TypeDoc>& types);

// The first sentence of a description, on one line.
std::string firstSentence(const std::string& description);

// Replaces the text between `begin` and `end` marker lines of `doc`; false
// when the markers are missing.
bool replaceBetween(std::string& doc, const std::string& begin, const std::string& end, const std::string& body);

inline constexpr const char* kTableBegin = "<!-- BEGIN GENERATED TYPE TABLE: tools/docgen -->";
inline constexpr const char* kTableEnd = "<!-- END GENERATED TYPE TABLE -->";

}  // namespace docgen
