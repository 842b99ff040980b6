/*
 * Turns a provider's schemas and the example files beside them into Markdown: a page per type, the
 * index page and the README's type tables. collectTypes comes first: it creates each registered
 * type, reads its examples and adds whatever is lacking to the caller's problem list. The page
 * functions then work on its TypeDoc records and return text; nothing is written to disk here.
 * Type pages and the index both get their schema part from renderSchema, where a Renderer queues
 * each nested schema as it writes the line linking to it and prints the queue afterwards.
 * Attributes, blocks and table rows are sorted by name, so the order of registration does not show
 * in them.
 */
#include "docgen/render.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace docgen {

namespace fs = std::filesystem;

namespace {

// Leaves out unchanged when the file cannot be opened; collectKind relies on this to keep the text
// of an absent optional file empty.
bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace has no first character to cut from, so it becomes empty;
  // callers use that to test for a missing description.
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A description as one paragraph of running text ending in a full stop.
std::string sentence(const std::string& s) {
  std::string t = trim(s);
  std::string out;
  out.reserve(t.size());
  bool space = false;
  for (char c : t) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = true;
      continue;
    }
    // The space waits for the next visible character, so a run of whitespace becomes one space and
    // none is left at the end: "ID of\n  the team" gives "ID of the team.".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  // Empty text stays empty and gets no lone full stop.
  if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

// Capitalises a leading word, but not an attribute name ("team_id ...").
std::string capitalised(std::string s) {
  // Without a space the whole text counts as the first word. "must be set" becomes "Must be set",
  // while "team_id must be set" keeps its spelling because of the underscore, and a word with a
  // backtick is kept as well.
  const std::string first = s.substr(0, s.find(' '));
  if (first.find('_') != std::string::npos || first.find('`') != std::string::npos) return s;
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Collections are named from the outside in by recursion, so a list of sets of strings reads "List
// of Set of String". An object's own attributes are not spelled out.
std::string typeLabel(const host::TypeRef& t) {
  using host::TypeKind;
  switch (t->kind) {
    case TypeKind::String: return "String";
    case TypeKind::Number: return "Number";
    case TypeKind::Bool: return "Boolean";
    case TypeKind::Dynamic: return "Dynamic";
    case TypeKind::List: return "List of " + typeLabel(t->elem);
    case TypeKind::Set: return "Set of " + typeLabel(t->elem);
    case TypeKind::Map: return "Map of " + typeLabel(t->elem);
    case TypeKind::Object: return "Object";
    case TypeKind::Tuple: return "Tuple";
  }
  return "Dynamic";
}

// A nested attribute is labelled by its nesting and not by its type, because its parts get a
// section of their own further down the page.
std::string attrLabel(const host::Attribute& a) {
  switch (a.nesting) {
    case host::Nesting::None: return typeLabel(a.type);
    case host::Nesting::Single: return "Attributes";
    case host::Nesting::List: return "Attributes List";
    case host::Nesting::Set: return "Attributes Set";
    case host::Nesting::Map: return "Attributes Map";
  }
  return "Attributes";
}

std::string modeLabel(const host::Attribute& a) {
  switch (a.mode) {
    case host::Mode::Required: return "Required";
    case host::Mode::Optional: return "Optional";
    case host::Mode::Computed: return "Computed";
    case host::Mode::OptionalComputed: return "Optional, Computed";
  }
  return "Optional";
}

std::string blockLabel(const host::NestedBlock& b) {
  std::string label;
  switch (b.nesting) {
    case host::Nesting::List: label = "Block List"; break;
    case host::Nesting::Set: label = "Block Set"; break;
    case host::Nesting::Map: label = "Block Map"; break;
    default: label = "Block"; break;
  }
  // A limit of 0 counts as no limit and is not printed. A list block with minItems 1 and maxItems
  // 3 reads "Block List, Min: 1, Max: 3".
  if (b.minItems > 0) label += ", Min: " + std::to_string(b.minItems);
  if (b.maxItems > 0) label += ", Max: " + std::to_string(b.maxItems);
  return label;
}

// What the plan modifiers tell a user: replacement, and any behaviour of
// their own. Keeping the prior value while unknown is the planner's detail.
std::string planText(const std::vector<host::PlanModifierRef>& mods) {
  // The two stock modifiers are recognised by comparing descriptions, as both report the same
  // effect as any other replacing modifier. Taking the texts from the modifiers themselves keeps
  // the comparison valid if their wording changes.
  static const std::string kReplace = host::planmod::requiresReplace()->description();
  static const std::string kReplaceIfConfigured = host::planmod::requiresReplaceIfConfigured()->description();
  std::string out;
  for (const host::PlanModifierRef& m : mods) {
    if (!m) continue;
    switch (m->effect()) {
      case host::PlanModifier::Effect::KeepsPriorValue: break;
      case host::PlanModifier::Effect::Replaces:
        if (m->description() == kReplace) {
          out += " Changing this forces a new resource to be created.";
        } else if (m->description() == kReplaceIfConfigured) {
          out += " Changing a configured value forces a new resource to be created.";
        } else {
          // A modifier that replaces under some other condition is described in its own words,
          // since neither fixed sentence would state that condition.
          out += " " + sentence(m->description());
        }
        break;
      case host::PlanModifier::Effect::Other:
        if (!trim(m->description()).empty()) out += " " + sentence(m->description());
        break;
    }
  }
  return out;
}

// Each validator as the rule it checks, once.
std::string validationText(const std::vector<host::ValidatorRef>& validators, const std::string& self) {
  std::vector<std::string> texts;
  for (const host::ValidatorRef& v : validators) {
    if (!v) continue;
    std::string d = trim(v->markdownDescriptionOf(self));
    if (d.empty()) continue;
    d = capitalised(sentence(d));
    // The comparison comes after the text is normalised, so validators whose descriptions differ
    // only in spacing or the final full stop are listed once. The order of the validators is kept,
    // and a linear search is enough for such short lists.
    if (std::find(texts.begin(), texts.end(), d) == texts.end()) texts.push_back(d);
  }
  if (texts.empty()) return "";
  std::string out = " Validation:";
  for (const std::string& t : texts) out += " " + t;
  return out;
}

// Builds both the link target and the id it points to, so the two agree: prefix "nestedatt" and
// path "a.b" give "nestedatt--a--b".
std::string anchorOf(const std::string& prefix, const std::string& path) {
  std::string a = prefix + "--";
  for (char c : path) a += (c == '.') ? std::string("--") : std::string(1, c);
  return a;
}

// A nested schema that has been linked but not yet printed. The pointers lead into the Block being
// rendered, which must stay alive and unchanged until render returns. A null blocks pointer marks
// a nested attribute, which has attributes only.
struct Pending {
  std::string path;    // "git_repository" or "a.b"
  std::string anchor;  // "nestedatt--git_repository"
  const std::vector<host::Attribute>* attributes = nullptr;
  const std::vector<host::NestedBlock>* blocks = nullptr;
  bool readOnly = false;  // inside a computed-only attribute: every part is read-only
};

// Holds the state of one schema's rendering. Set resource before calling render, and use a new
// Renderer for each schema: pending is not cleared, so a second render would print the first one's
// nested schemas again.
struct Renderer {
  bool resource = false;
  std::vector<Pending> pending;

  // `readOnly`: the attribute is part of a computed result, whatever its own mode.
  std::string attributeLine(const host::Attribute& a, const std::string& parent, bool readOnly) {
    // Decides whether default, replacement and validation texts appear. A required attribute
    // inside a computed object is labelled Computed and gets none of them, because the
    // configuration cannot set it.
    const bool settable = !readOnly && (a.required() || a.optional());
    std::string line = "- `" + a.name + "` (" + attrLabel(a) + ", " + (readOnly ? "Computed" : modeLabel(a));
    if (a.sensitive) line += ", Sensitive";
    if (a.writeOnly) line += ", [Write-only](#write-only-arguments)";
    if (!a.deprecationMessage.empty()) line += ", Deprecated";
    line += ")";
    const std::string description = trim(a.description).empty() ? "" : sentence(a.description);
    if (!description.empty()) line += " " + description;
    // A description that states its default already is not followed by it again.
    if (a.defaultValue && settable && description.find("Defaults to") == std::string::npos) {
      line += " Defaults to `" + a.defaultValue->render() + "`.";
    }
    // Only a value the configuration sets can force a replacement or break a rule.
    if (resource && settable) line += planText(a.planModifiers);
    if (settable) line += validationText(a.validators, a.name);
    if (!a.deprecationMessage.empty()) line += " **Deprecated:** " + sentence(a.deprecationMessage);
    if (a.nesting != host::Nesting::None) {
      const std::string path = parent.empty() ? a.name : parent + "." + a.name;
      const std::string anchor = anchorOf("nestedatt", path);
      line += " (see [below for nested schema](#" + anchor + "))";
      // Passing on !settable carries the read-only state down through every deeper level. The
      // address is that of the schema's own vector, not of a copy, so it outlasts this call.
      pending.push_back({path, anchor, &a.nested, nullptr, !settable});
    }
    return line + "\n";
  }

  std::string blockLine(const host::NestedBlock& b, const std::string& parent) {
    std::string line = "- `" + b.typeName + "` (" + blockLabel(b) + ")";
    if (!trim(b.block.description).empty()) line += " " + sentence(b.block.description);
    if (resource) line += planText(b.planModifiers);
    line += validationText(b.validators, b.typeName);
    if (!b.block.deprecationMessage.empty()) line += " **Deprecated:** " + sentence(b.block.deprecationMessage);
    const std::string path = parent.empty() ? b.typeName : parent + "." + b.typeName;
    const std::string anchor = anchorOf("nestedblock", path);
    line += " (see [below for nested schema](#" + anchor + "))";
    // readOnly keeps its default of false, so attributes inside a block are sorted by their own
    // modes.
    pending.push_back({path, anchor, &b.block.attributes, &b.block.blocks});
    return line + "\n";
  }

  // The Required, Optional and Read-Only lists of one object: "### " headings
  // at the top level, "Required:" lines inside nested schemas.
  std::string lists(const std::vector<host::Attribute>* attributes, const std::vector<host::NestedBlock>* blocks,
                    const std::string& parent, bool topLevel, bool readOnly = false) {
    // Sorting pointers leaves the const schema as it is and copies no attributes. It has to happen
    // before the lines are built: attributeLine and blockLine add to pending as they are called,
    // so this order is also the order of the nested sections, attributes before blocks.
    std::vector<const host::Attribute*> attrs;
    if (attributes) {
      for (const host::Attribute& a : *attributes) attrs.push_back(&a);
    }
    std::sort(attrs.begin(), attrs.end(), [](auto* x, auto* y) { return x->name < y->name; });
    std::vector<const host::NestedBlock*> blks;
    if (blocks) {
      for (const host::NestedBlock& b : *blocks) blks.push_back(&b);
    }
    std::sort(blks.begin(), blks.end(), [](auto* x, auto* y) { return x->typeName < y->typeName; });

    // Attributes and blocks in one alphabetical list per section.
    std::vector<std::pair<std::string, std::string>> req, opt, ro;
    for (const host::Attribute* a : attrs) {
      std::string line = attributeLine(*a, parent, readOnly);
      // The inherited state is tested before the attribute's own mode, so everything inside a
      // computed object is listed as Read-Only.
      if (readOnly) {
        ro.emplace_back(a->name, line);
      } else if (a->required()) {
        req.emplace_back(a->name, line);
      } else if (a->optional()) {
        opt.emplace_back(a->name, line);
      } else {
        ro.emplace_back(a->name, line);
      }
    }
    // A block has no mode of its own here; its minimum decides. With minItems 1 it is listed under
    // Required, with 0 under Optional.
    for (const host::NestedBlock* b : blks) {
      std::string line = blockLine(*b, parent);
      (b->minItems > 0 ? req : opt).emplace_back(b->typeName, line);
    }
    auto section = [&](const char* title, std::vector<std::pair<std::string, std::string>>& items) {
      // A section without entries leaves no heading behind.
      if (items.empty()) return std::string();
      // The entries arrive as sorted attributes followed by sorted blocks, so they need merging by
      // name. The stable sort keeps an attribute ahead of a block with the same name.
      std::stable_sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.first < y.first; });
      std::string out = topLevel ? std::string("### ") + title + "\n\n" : std::string(title) + ":\n\n";
      for (auto& [n, l] : items) out += l;
      return out + "\n";
    };
    return section("Required", req) + section("Optional", opt) + section("Read-Only", ro);
  }

  // The top-level lists fill the queue, and the loop empties it while deeper levels still add to
  // it. The result ends in a single newline, so callers add the spacing they want.
  std::string render(const host::Block& block) {
    std::string out = lists(&block.attributes, &block.blocks, "", true);
    // Nested schemas in the order they were first linked, breadth first.
    for (size_t i = 0; i < pending.size(); ++i) {
      // This must be a copy. The call to lists below can append to pending and move its storage,
      // which would leave a reference dangling. The loop also reads the size afresh each round, so
      // entries added on the way are reached.
      const Pending p = pending[i];
      out += "<a id=\"" + p.anchor + "\"></a>\n### Nested Schema for `" + p.path + "`\n\n";
      out += lists(p.attributes, p.blocks, p.path, false, p.readOnly);
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
  }
};

// The description is a YAML block scalar, whose text must be indented. sentence has already folded
// it into one line, so the loop writes at most one line, and none for an empty description.
std::string frontMatter(const std::string& title, const std::string& description) {
  std::string out = "---\npage_title: \"" + title + "\"\nsubcategory: \"\"\ndescription: |-\n";
  std::istringstream in(sentence(description));
  std::string line;
  while (std::getline(in, line)) out += "  " + line + "\n";
  return out + "---\n";
}

// Trailing newlines and spaces are dropped first, so the closing fence follows the last line of
// code whether or not the file ended in a newline.
std::string fenced(const std::string& lang, const std::string& body) {
  std::string b = body;
  while (!b.empty() && (b.back() == '\n' || b.back() == ' ')) b.pop_back();
  return "```" + lang + "\n" + b + "\n```\n";
}

void collectKind(Kind kind, const host::Provider& provider, const fs::path& root, std::vector<TypeDoc>& out,
                 std::vector<std::string>& problems) {
  const bool res = kind == Kind::Resource;
  const std::string dir = res ? "resources" : kind == Kind::DataSource ? "data-sources" : "ephemeral-resources";
  const std::string file = res ? "resource.tf" : kind == Kind::DataSource ? "data-source.tf" : "ephemeral-resource.tf";
  const std::string prefix = provider.typeName() + "_";
  std::set<std::string> names;

  // Completes a record that comes with only its name, schema and import flag, and checks it
  // against the example directory. Problems are noted but the type is still added, so later checks
  // see it as well.
  auto add = [&](TypeDoc t) {
    t.kind = kind;
    // The type suffix must begin with the underscore that prefix ends in: provider "test" and
    // suffix "_widget" give "test_widget" and the short name "widget". An empty suffix would make
    // the name shorter than the prefix, and substr would throw.
    t.shortName = t.name.substr(prefix.size());
    names.insert(t.shortName);
    const fs::path exDir = root / "examples" / dir / t.shortName;
    const std::string rel = "examples/" + dir + "/" + t.shortName + "/";
    if (!readFile(exDir / file, t.example)) problems.push_back(t.name + ": missing example " + rel + file);
    const bool hasImport = readFile(exDir / "import.sh", t.importShell);
    // The guide is optional, so the result of reading it is ignored.
    readFile(exDir / "guide.md", t.guide);
    // Import support and import.sh must agree in both directions. Data sources and ephemeral
    // resources are passed in as not importable, so an import.sh beside one of them is reported.
    if (res && t.importable && !hasImport) problems.push_back(t.name + ": imports, but " + rel + "import.sh is missing");
    if (hasImport && !t.importable) problems.push_back(t.name + ": " + rel + "import.sh for a type without import");
    out.push_back(std::move(t));
  };
  if (res) {
    for (const host::ResourceFactory& f : provider.resources()) {
      auto r = f();
      add(TypeDoc{kind, provider.typeName() + r->typeSuffix(), "", r->schema(), r->supportsImport(), "", "", ""});
    }
  } else if (kind == Kind::DataSource) {
    for (const host::DataSourceFactory& f : provider.dataSources()) {
      auto d = f();
      add(TypeDoc{kind, provider.typeName() + d->typeSuffix(), "", d->schema(), false, "", "", ""});
    }
  } else {
    for (const host::EphemeralResourceFactory& f : provider.ephemeralResources()) {
      auto e = f();
      add(TypeDoc{kind, provider.typeName() + e->typeSuffix(), "", e->schema(), false, "", "", ""});
    }
  }
  std::error_code ec;
  // Runs after every type was added, because names must be complete before a directory can be
  // called unknown. Loose files are ignored, and a missing directory gives an empty range; its
  // types were already reported for their missing examples.
  for (const auto& e : fs::directory_iterator(root / "examples" / dir, ec)) {
    if (e.is_directory() && !names.count(e.path().filename().string())) {
      problems.push_back("examples/" + dir + "/" + e.path().filename().string() + " names no registered type");
    }
  }
}

// Walks nested attributes and blocks by recursion and lengthens where at each step, so a message
// names the full path, such as "resource test_widget.a.b has no description". Nested attributes
// pass null for blocks since they cannot hold any.
void checkDescriptions(const std::string& where, const std::vector<host::Attribute>& attrs,
                       const std::vector<host::NestedBlock>* blocks, std::vector<std::string>& problems) {
  for (const host::Attribute& a : attrs) {
    if (trim(a.description).empty()) problems.push_back(where + "." + a.name + " has no description");
    if (!a.nested.empty()) checkDescriptions(where + "." + a.name, a.nested, nullptr, problems);
  }
  if (!blocks) return;
  for (const host::NestedBlock& b : *blocks) {
    checkDescriptions(where + "." + b.typeName, b.block.attributes, &b.block.blocks, problems);
  }
}

}  // namespace

// The result is grouped as resources, data sources, then ephemeral resources, each in the
// provider's order of registration. Problems are appended, so what the caller already collected is
// kept.
std::vector<TypeDoc> collectTypes(const host::Provider& provider, const std::string& sourceDir,
                                  std::vector<std::string>& problems) {
  std::vector<TypeDoc> out;
  collectKind(Kind::Resource, provider, sourceDir, out, problems);
  collectKind(Kind::DataSource, provider, sourceDir, out, problems);
  collectKind(Kind::Ephemeral, provider, sourceDir, out, problems);
  for (const TypeDoc& t : out) {
    const std::string where = (t.kind == Kind::Resource     ? "resource "
                               : t.kind == Kind::DataSource ? "data source "
                                                            : "ephemeral resource ") +
                              t.name;
    if (trim(t.schema.block.description).empty()) problems.push_back(where + " has no description");
    checkDescriptions(where, t.schema.block.attributes, &t.schema.block.blocks, problems);
  }
  checkDescriptions("provider", provider.schema().block.attributes, nullptr, problems);
  return out;
}

// With resource false, plan modifiers are left out of the text; this is how data sources,
// ephemeral resources and the provider's own schema are rendered.
std::string renderSchema(const host::Block& block, bool resource) {
  Renderer r;
  r.resource = resource;
  return r.render(block);
}

// Builds the page from top to bottom, leaving out the sections that do not apply to the type. The
// title for a resource test_widget of provider test reads "test_widget Resource - test".
std::string renderTypePage(const std::string& providerName, const TypeDoc& t) {
  const bool res = t.kind == Kind::Resource;
  const std::string kindWord = res ? "Resource" : t.kind == Kind::DataSource ? "Data Source" : "Ephemeral Resource";
  std::string out = frontMatter(t.name + " " + kindWord + " - " + providerName, t.schema.block.description);
  out += "\n# " + t.name + " (" + kindWord + ")\n\n";
  out += sentence(t.schema.block.description) + "\n\n";
  if (!t.example.empty()) out += "## Example Usage\n\n" + fenced("terraform", t.example) + "\n";
  out += "## Schema\n\n" + renderSchema(t.schema.block, res) + "\n";
  // The guide goes in as the Markdown it is. Only its ends are trimmed, because sentence would
  // fold its paragraphs and lists into one line.
  if (!t.guide.empty()) out += trim(t.guide) + "\n\n";
  // The heading must keep its wording: attributeLine links to #write-only-arguments, the anchor
  // made from it.
  if (hasWriteOnly(t.schema.block)) {
    out += "## Write-only Arguments\n\nWrite-only arguments are sent to the platform on create and update but never "
           "stored in the plan or the state, so they may take ephemeral values (an ephemeral resource's result, an "
           "ephemeral variable). They need Terraform 1.11 or later. Terraform cannot see a change of a write-only "
           "argument: change its `_version` companion to send a new value.\n\n";
  }
  if (t.kind == Kind::Ephemeral) {
    out += "## Lifetime\n\nTerraform opens an ephemeral resource when a run needs its result and closes it when "
           "the run ends; the result never reaches a plan or the state. It needs Terraform 1.10 or later.\n\n";
  }
  // An importable resource without an import.sh would be described as having no import, but
  // collectTypes reports that case and main stops before rendering. Data sources and ephemeral
  // resources without one get no import section.
  if (!t.importShell.empty()) {
    out += "## Import\n\nImport is supported using the following syntax:\n\n" + fenced("shell", t.importShell);
  } else if (res) {
    out += "## Import\n\n" + t.name + " has no import: an existing object cannot be brought under this "
           "resource. Declare it in the configuration and let Terraform create it.\n";
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

std::string renderIndex(const host::Provider& provider, const std::string& tmpl, const std::string& example) {
  const host::Schema s = provider.schema();
  std::map<std::string, std::string> values = {
      {"{{description}}", sentence(s.block.description)},
      {"{{example}}", fenced("terraform", example)},
      {"{{schema}}", renderSchema(s.block, false)},
      {"{{version}}", provider.version()},
  };
  std::string out = tmpl;
  // Keys are replaced in the map's alphabetical order, so a placeholder for the version inside a
  // description is still filled in later.
  for (const auto& [key, value] : values) {
    // The search goes on behind the inserted value, so a value that contains its own key cannot
    // make the loop endless.
    for (size_t pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + value.size())) {
      out.replace(pos, key.size(), value);
    }
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

std::string firstSentence(const std::string& description) {
  const std::string s = sentence(description);
  // Only a full stop followed by a space ends the sentence, so "Uses version 1.2 of the API. Needs
  // a token" gives "Uses version 1.2 of the API.". Writing the bound as i + 1 keeps the look ahead
  // in range and avoids unsigned wraparound on empty text.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '.' && s[i + 1] == ' ') return s.substr(0, i + 1);
  }
  return s;
}

std::string renderTypeTable(const std::vector<TypeDoc>& types) {
  auto table = [&](Kind kind, const char* title, const char* dir) {
    std::vector<const TypeDoc*> list;
    for (const TypeDoc& t : types) {
      if (t.kind == kind) list.push_back(&t);
    }
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->name < b->name; });
    std::string out = std::string("| ") + title + " | Purpose |\n|---|---|\n";
    for (const TypeDoc* t : list) {
      std::string purpose = firstSentence(t->schema.block.description);
      std::string cell;
      // A bare pipe would end the table cell early, so it is escaped with a backslash.
      for (char c : purpose) cell += (c == '|') ? std::string("\\|") : std::string(1, c);
      out += "| [`" + t->name + "`](docs/" + dir + "/" + t->shortName + ".md) | " + cell + " |\n";
    }
    return out;
  };
  // The resource and data source tables are written even without rows; the ephemeral table appears
  // only when there is such a type.
  std::string out =
      table(Kind::Resource, "Resource", "resources") + "\n" + table(Kind::DataSource, "Data source", "data-sources");
  if (std::any_of(types.begin(), types.end(), [](const TypeDoc& t) { return t.kind == Kind::Ephemeral; }))
    out += "\n" + table(Kind::Ephemeral, "Ephemeral resource", "ephemeral-resources");
  return out;
}

// Keeps both markers and replaces what lies between the end of the begin marker's line and the end
// marker. With markers B and E, "B\nold\nE" and body "new\n" give "B\nnew\nE". The body should end
// in a newline, or the end marker joins its last line. On false the document is unchanged.
bool replaceBetween(std::string& doc, const std::string& begin, const std::string& end, const std::string& body) {
  const size_t b = doc.find(begin);
  if (b == std::string::npos) return false;
  const size_t bodyStart = doc.find('\n', b);
  if (bodyStart == std::string::npos) return false;
  // Starting behind the begin marker's line passes over an end marker that stands earlier in the
  // document, so the length computed below cannot go negative.
  const size_t e = doc.find(end, bodyStart);
  if (e == std::string::npos) return false;
  doc.replace(bodyStart + 1, e - bodyStart - 1, body);
  return true;
}

}  // namespace docgen
