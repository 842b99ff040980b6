// The documentation generator on a small provider of its own: what a page
// tells of each attribute, and the problems that stop generation.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docgen/render.h"

namespace {

using host::Mode;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAre;
namespace attr = host::attr;
namespace fs = std::filesystem;

// Shared by the Gadget resource and the first page test. Each attribute carries a different mix of
// mode, default, plan modifier and validator, so a page built from it shows how each is worded.
// Changing a description or a bound here means changing the expected strings below.
host::Schema gadgetSchema() {
  host::Schema s;
  s.block.description = "Provides a Gadget resource: one gadget of a team. It has parts.";
  s.block.attributes = {
      attr::string("name", Mode::Required)
          .describe("The name of the gadget")
          .modify(host::planmod::requiresReplace())
          .validate(host::validate::lengthBetween(1, 32)),
      attr::string("colour", Mode::OptionalComputed)
          .describe("The colour.")
          .byDefault(host::Value::string("red"))
          .modify(host::planmod::useStateForUnknown())
          .validate(host::validate::oneOf({"red", "blue"})),
      attr::string("secret", Mode::Optional).describe("A secret.").sensitive()
          .validate(host::validate::conflictsWith({"colour"})),
      attr::string("id", Mode::Computed).describe("The ID."),
      attr::setNested("parts", {attr::int64("size", Mode::Required).describe("The size.")}, Mode::Optional)
          .describe("The parts."),
  };
  // The lower bound of 0 is not printed; the page shows just "Max: 2" for this block.
  s.block.blocks = {host::BlockBuilder("cover", host::Nesting::List,
                                       {attr::boolean("shiny", Mode::Optional).describe("Whether it shines.")})
                        .describe("Covers.")
                        .items(0, 2)};
  return s;
}

// The operations are empty because the tests use a resource only for its type suffix, its schema
// and whether it supports import. Returning true from supportsImport is what makes collectTypes
// ask for an import.sh.
class Gadget : public host::Resource {
 public:
  std::string typeSuffix() const override { return "_gadget"; }
  host::Schema schema() const override { return gadgetSchema(); }
  void configure(const host::ProviderData&, host::Diagnostics&) override {}
  void create(host::Context&, const host::CreateRequest&, host::StateResponse&) override {}
  void read(host::Context&, const host::ReadRequest&, host::StateResponse&) override {}
  void update(host::Context&, const host::UpdateRequest&, host::StateResponse&) override {}
  void remove(host::Context&, const host::DeleteRequest&, host::StateResponse&) override {}
  bool supportsImport() const override { return true; }
};

// Has the same suffix as the resource, so both are called toys_gadget, and the problems about
// their example files differ only in the paths they name.
class GadgetData : public host::DataSource {
 public:
  std::string typeSuffix() const override { return "_gadget"; }
  host::Schema schema() const override {
    host::Schema s;
    s.block.description = "Provides information about a gadget.";
    // This bare attribute is the source of the "has no description" problem in the last test.
    s.block.attributes = {attr::string("id", Mode::Required)};  // no description
    return s;
  }
  void configure(const host::ProviderData&, host::Diagnostics&) override {}
  void read(host::Context&, const host::DataReadRequest&, host::StateResponse&) override {}
};

// The smallest provider collectTypes can walk. The type name "toys" joined with the suffix
// "_gadget" gives toys_gadget, while the example folders use the short name gadget.
class Toys : public host::Provider {
 public:
  std::string typeName() const override { return "toys"; }
  std::string version() const override { return "1.0.0"; }
  host::Schema schema() const override { return {}; }
  std::vector<host::ResourceFactory> resources() const override {
    // The list holds factories, not instances, and each call of one hands its caller a new object
    // to own.
    return {[] { return std::make_unique<Gadget>(); }};
  }
  std::vector<host::DataSourceFactory> dataSources() const override {
    return {[] { return std::make_unique<GadgetData>(); }};
  }
  host::ProviderData configure(host::Context&, const host::Value&, host::Diagnostics&) override { return {}; }
};

void write(const fs::path& p, const std::string& text) {
  // An output stream does not create missing directories, so the parents have to exist first.
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns. Empty text still creates the file, which is all the last test needs.
  std::ofstream(p) << text;
}

TEST(Docgen, PageTellsModeTypeDefaultReplacementValidationAndNesting) {
  // The record is filled by hand, with the example and import texts inline, so this test needs no
  // files on disk and covers rendering alone.
  docgen::TypeDoc t;
  t.name = "toys_gadget";
  t.shortName = "gadget";
  t.schema = gadgetSchema();
  t.importable = true;
  t.example = "resource \"toys_gadget\" \"g\" {\n  name = \"g\"\n}\n";
  t.importShell = "terraform import toys_gadget.g gdg_1\n";
  const std::string page = docgen::renderTypePage("toys", t);

  EXPECT_THAT(page, HasSubstr("# toys_gadget (Resource)"));
  // The example already ends in a newline, so the closing fence must follow directly, without a
  // blank line between.
  EXPECT_THAT(page, HasSubstr("```terraform\nresource \"toys_gadget\" \"g\" {\n  name = \"g\"\n}\n```"));
  // The parts of an entry come in a fixed order: name, type and mode, description, replacement
  // note, then validation. The requiresReplace modifier turns into the sentence about forcing a
  // new resource.
  EXPECT_THAT(page, HasSubstr("### Required\n\n- `name` (String, Required) The name of the gadget. Changing this "
                              "forces a new resource to be created. Validation: String length must be between 1 "
                              "and 32.\n"));
  // Keeping the prior value is the planner's business, not the reader's.
  EXPECT_THAT(page, HasSubstr("- `colour` (String, Optional, Computed) The colour. Defaults to `\"red\"`. "
                              "Validation: Value must be one of: `\"red\"`, `\"blue\"`.\n"));
  EXPECT_THAT(page, HasSubstr("- `secret` (String, Optional, Sensitive) A secret. Validation: Conflicts with "
                              "`colour`.\n"));
  EXPECT_THAT(page, HasSubstr("### Read-Only\n\n- `id` (String, Computed) The ID.\n"));
  EXPECT_THAT(page, HasSubstr("- `parts` (Attributes Set, Optional) The parts. (see [below for nested "
                              "schema](#nestedatt--parts))"));
  // The anchor id has to equal the link target checked above, or the link in the parent entry
  // would lead nowhere. Blocks use the prefix nestedblock where attributes use nestedatt.
  EXPECT_THAT(page, HasSubstr("<a id=\"nestedatt--parts\"></a>\n### Nested Schema for `parts`\n\nRequired:\n\n"
                              "- `size` (Number, Required) The size.\n"));
  EXPECT_THAT(page, HasSubstr("- `cover` (Block List, Max: 2) Covers. (see [below for nested "
                              "schema](#nestedblock--cover))"));
  EXPECT_THAT(page, HasSubstr("## Import\n\nImport is supported using the following syntax:\n\n```shell\n"
                              "terraform import toys_gadget.g gdg_1\n```\n"));
  // Three newlines in a row would be two blank lines, so sections may be separated by one at most.
  EXPECT_THAT(page, Not(HasSubstr("\n\n\n")));
  // The last two characters are the end of the closing fence and one newline, which rules out a
  // trailing blank line.
  EXPECT_EQ(page.substr(page.size() - 2), "`\n");

  // The cut comes after the first full stop, so "It has parts." is dropped.
  EXPECT_EQ(docgen::firstSentence(t.schema.block.description),
            "Provides a Gadget resource: one gadget of a team.");
}

// Each validator as the rule it checks, once; no default stated twice; no
// replacement or rule for what the configuration cannot set; a result's
// nested attributes are read-only; a type without import says so.
TEST(Docgen, RulesAreStatedOnceAndOnlyWhereTheyApply) {
  host::Schema s;
  s.block.description = "A widget.";
  // Kept in a variable so that the name attribute below can be given the very same validator
  // twice.
  const host::ValidatorRef length = host::validate::lengthBetween(1, 52);
  // Each attribute sets up one case of the wording rules: a modifier on a value nobody can set, a
  // default the description already states, a repeated validator, patterns with and without a
  // plain reading, and rules that name the attribute they sit on.
  s.block.attributes = {
      attr::string("id", Mode::Computed).describe("The ID.").modify(host::planmod::requiresReplace()),
      attr::boolean("on", Mode::OptionalComputed).describe("Whether it is on. Defaults to true.")
          .byDefault(host::Value::boolean(true)),
      attr::string("name", Mode::Required).describe("The name.")
          .validate(length)
          .validate(length)
          .validate(host::validate::regexMatches("^[a-z0-9\\-]{0,100}$", "The name of an Widget is wrong")),
      attr::string("code", Mode::Optional).describe("A code.")
          .validate(host::validate::regexMatches("^ag_[a-z0-9_]+$", ""))
          .validate(host::validate::regexMatches("^(a|b)$", "")),
      attr::set("target", host::Type::string(), Mode::Optional).describe("Targets.")
          .validate(host::validate::sizeAtLeast(1))
          .validate(host::validate::atLeastOneOf({"target", "other"})),
      attr::set("other", host::Type::string(), Mode::Optional).describe("Others.")
          .validate(host::validate::sizeBetween(1, 1))
          .validate(host::validate::exactlyOneOf({"other", "target", "name"})),
      attr::single("result", {attr::boolean("flag", Mode::Required).describe("A flag.")}, Mode::Computed)
          .describe("The result."),
  };
  // The importable flag is not set here, and the page is expected to end in the sentence saying
  // there is no import.
  docgen::TypeDoc t;
  t.name = "toys_widget";
  t.shortName = "widget";
  t.schema = s;
  t.guide = "## Moving widgets\n\nCarefully.\n";
  const std::string page = docgen::renderTypePage("toys", t);

  // The schema asks for replacement on this attribute, but a purely computed value cannot be
  // changed by the reader, so no such sentence may appear.
  EXPECT_THAT(page, HasSubstr("- `id` (String, Computed) The ID.\n"));
  // The description already ends in "Defaults to true.", so the declared default adds nothing.
  EXPECT_THAT(page, HasSubstr("- `on` (Boolean, Optional, Computed) Whether it is on. Defaults to true.\n"));
  // The length rule appears once although it was attached twice. The pattern is put into words
  // from its own character class and its upper bound of 100, and the message passed along with it
  // is not used.
  EXPECT_THAT(page, HasSubstr("- `name` (String, Required) The name. Validation: String length must be between 1 "
                              "and 52. Value may only hold lowercase letters, digits and hyphens, at most 100 "
                              "characters.\n"));
  // The first pattern is a fixed start plus a character class, which can be said in words. The
  // alternation in the second has no such reading, so the expression itself is quoted.
  EXPECT_THAT(page, HasSubstr("- `code` (String, Optional) A code. Validation: Value must start with `ag_`, "
                              "followed by lowercase letters, digits and underscores only. Value must match the "
                              "regular expression `^(a|b)$`.\n"));
  // The attribute's own name in the list becomes "This attribute", leaving only the others to be
  // named. A bound of 1 takes the singular "element".
  EXPECT_THAT(page, HasSubstr("- `target` (Set of String, Optional) Targets. Validation: Collection must contain at "
                              "least 1 element. This attribute or `other` must be set.\n"));
  // Equal bounds of 1 and 1 read as "exactly 1", not as a range.
  EXPECT_THAT(page, HasSubstr("- `other` (Set of String, Optional) Others. Validation: Collection must contain "
                              "exactly 1 element. Exactly one of this attribute, `target`, `name` must be set.\n"));
  // The flag is declared Required, but its parent is Computed, so the reader cannot set it and it
  // must be listed as Computed under Read-Only.
  EXPECT_THAT(page, HasSubstr("### Nested Schema for `result`\n\nRead-Only:\n\n- `flag` (Boolean, Computed) A "
                              "flag.\n"));
  EXPECT_THAT(page, Not(HasSubstr("an Widget")));
  // The guide comes ahead of the import section with one blank line between them, even though its
  // text brings its own trailing newline.
  EXPECT_THAT(page, HasSubstr("## Moving widgets\n\nCarefully.\n\n## Import\n\ntoys_widget has no import: an "
                              "existing object cannot be brought under this resource."));
}

TEST(Docgen, MissingExamplesStrayFilesAndDescriptionsAreProblems) {
  const fs::path root = fs::path(testing::TempDir()) / "docgen-problems";
  // The folder name is fixed, so files left by an earlier run would still be there and could add
  // or hide problems.
  fs::remove_all(root);
  // With this file in place the resource lacks only its import.sh, so one problem is expected for
  // it and not two.
  write(root / "examples/resources/gadget/resource.tf", "");
  write(root / "examples/data-sources/gadget/import.sh", "");  // data sources do not import
  write(root / "examples/resources/widget/resource.tf", "");   // no such type

  Toys toys;
  std::vector<std::string> problems;
  const auto types = docgen::collectTypes(toys, root.string(), problems);
  // Problems are gathered without dropping the types they concern: the resource and the data
  // source are both returned.
  ASSERT_EQ(types.size(), 2u);
  // The matcher ignores order but demands exactly these five entries, so an extra problem fails
  // the test as surely as a missing one.
  EXPECT_THAT(problems,
              UnorderedElementsAre("toys_gadget: imports, but examples/resources/gadget/import.sh is missing",
                                   "toys_gadget: missing example examples/data-sources/gadget/data-source.tf",
                                   "toys_gadget: examples/data-sources/gadget/import.sh for a type without import",
                                   "examples/resources/widget names no registered type",
                                   "data source toys_gadget.id has no description"));

  std::string readme = "intro\n<!-- a -->\nold table\n<!-- b -->\nrest\n";
  // Both markers survive, and so does the line break after the first. Only "old table" with its
  // newline is swapped for the new text, so the replacement has to bring its own newline to keep
  // the end marker on its own line.
  ASSERT_TRUE(docgen::replaceBetween(readme, "<!-- a -->", "<!-- b -->", "new\n"));
  EXPECT_EQ(readme, "intro\n<!-- a -->\nnew\n<!-- b -->\nrest\n");
  // The start marker is absent here, and a false result tells the caller that nothing could be
  // placed, even though the end marker exists.
  EXPECT_FALSE(docgen::replaceBetween(readme, "<!-- c -->", "<!-- b -->", "x"));
}

}  // namespace
