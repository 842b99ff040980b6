// JSON records: key matching, number decoding, the encoding flags, parsing
// that never throws, and the team record with its SAML roles.
#include <gtest/gtest.h>

#include "client/client.h"
#include "support/json_decode.h"

using client::json;

namespace {

// Test record whose fields pair up to show what each flag in the table below changes. Note and Tag
// have the same type, but only Tag carries kOmitEmpty, so an unset Note encodes as null while an
// unset Tag leaves no key at all.
struct Sample {
  std::string Name;
  std::optional<std::string> Note;
  std::optional<std::string> Tag;
  int64_t Count = 0;
  int64_t Size = 0;
  std::vector<std::string> Items;
  std::optional<std::vector<std::string>> Maybe;
  std::string Secret;
  std::string TeamID;
};

}  // namespace

// Stands outside the unnamed namespaces because a specialization must be declared in a namespace
// that encloses client, and before the first use that would instantiate RecordOf for Sample.
template <>
struct client::RecordOf<Sample> {
  // The function-local static builds the table on the first call, and later calls return the same
  // object. The order of the field calls is the order of keys in the encoded text, so moving one
  // breaks the exact strings in EncodingFlags.
  static const Record<Sample>& get() {
    static const auto r = Record<Sample>()
                              .field("name", &Sample::Name)
                              .field("note", &Sample::Note)
                              .field("tag", &Sample::Tag, kOmitEmpty)
                              .field("count", &Sample::Count, kOmitEmpty)
                              .field("size", &Sample::Size, kString)
                              .field("items", &Sample::Items, kOmitEmpty)
                              .field("maybe", &Sample::Maybe)
                              .field("secret", &Sample::Secret, kSecret)
                              .field("teamId", &Sample::TeamID, kNotSent);
    return r;
  }
};

namespace {

// The first pass leaves Tag, Count and Items empty, so their keys vanish, while Note and Maybe
// have no flag and print null. Size comes out as the quoted string "7", and TeamID is set yet
// appears in neither form.
TEST(Record, EncodingFlags) {
  Sample s;
  s.Name = "n";
  s.Secret = "hunter2";
  s.TeamID = "team_1";
  s.Size = 7;
  EXPECT_EQ(client::toJSON(s), R"({"name":"n","note":null,"size":"7","maybe":null,"secret":"hunter2"})");
  // The raw string needs the x delimiter because (redacted) followed by a quote would end a plain
  // raw literal early.
  EXPECT_EQ(client::toLogJSON(s), R"x({"name":"n","note":null,"size":"7","maybe":null,"secret":"(redacted)"})x");
  s.Tag = "t";
  s.Count = 3;
  s.Items = {"a"};
  // A list that is present but empty must encode as [], distinct from the null of an unset Maybe.
  // An empty Items is dropped instead, because of its flag.
  s.Maybe = std::vector<std::string>{};
  EXPECT_EQ(client::toJSON(s),
            R"({"name":"n","note":null,"tag":"t","count":3,"size":"7","items":["a"],"maybe":[],"secret":"hunter2"})");
  // Text that is not UTF-8 does not stop the encoding.
  s.Name = std::string("bad\xff", 4);
  // Only the readable prefix is checked, so what becomes of the stray byte stays open.
  EXPECT_NE(client::toJSON(s).find("bad"), std::string::npos);
}

TEST(Record, DecodingRules) {
  Sample s;
  s.TeamID = "kept";
  std::string err;
  // NAME and name both match the Name field here, while SIZE and Items have no exact rival and
  // match by ignoring case. The unknown key with its nested value must be skipped without an
  // error.
  ASSERT_TRUE(testing_support::fromJSON(
      R"({"NAME":"upper","name":"exact","note":null,"unknown":{"deep":[1]},"SIZE":"12","Items":["x","y"]})", s, err))
      << err;
  EXPECT_EQ(s.Name, "exact");  // an exact key wins over a case-insensitive one
  EXPECT_FALSE(s.Note.has_value());
  EXPECT_EQ(s.Size, 12);
  EXPECT_EQ(s.Items, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.TeamID, "kept");  // not-sent fields are never read from JSON

  struct Case {
    const char* text;
    const char* wantErr;  // nullptr = decodes
  };
  // The integer rows sit on the edges of int64: -9223372036854775808 is its lowest value and
  // decodes, while 9223372036854775808 is one above its highest and fails. 5.0 has no fraction and
  // passes, 5.5 does not. Size wants digits inside a string, so a bare 3 fails, and so does "3x"
  // for its trailing letter.
  const std::vector<Case> cases = {
      {R"({"count":5})", nullptr},
      {R"({"count":5.0})", nullptr},
      {R"({"count":-9223372036854775808})", nullptr},
      {R"({"count":null})", nullptr},
      {R"({"count":5.5})", "field \"count\": cannot unmarshal number 5.5 into an int64"},
      {R"({"count":9223372036854775808})",
       "field \"count\": cannot unmarshal number 9223372036854775808 into an int64"},
      {R"({"count":"5"})", "field \"count\": cannot unmarshal string into an int64"},
      {R"({"size":"-3"})", nullptr},
      {R"({"size":3})", "field \"size\": expected a number inside a JSON string, got number"},
      {R"({"size":"3x"})", "field \"size\": invalid integer \"3x\" inside a JSON string"},
      {R"({"name":true})", "field \"name\": cannot unmarshal bool into a string"},
      {R"({"items":{"a":1}})", "field \"items\": cannot unmarshal object into a list"},
      {R"([1,2])", "cannot unmarshal array into an object"},
      {R"({"name":"x")", "*"},
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // A fresh record and error text for each row, so nothing carries over from the row before.
    Sample out;
    std::string e;
    bool ok = testing_support::fromJSON(c.text, out, e);
    if (!c.wantErr) {
      EXPECT_TRUE(ok) << c.text << ": " << e;
    } else {
      EXPECT_FALSE(ok) << c.text;
      // The star marks a row that must fail with a text left open, here the object that is cut off
      // before its closing brace.
      if (std::string(c.wantErr) != "*") {
        EXPECT_EQ(e, c.wantErr) << c.text;
      }
      // The JSON library opens its exception texts with this tag, and it must not reach the
      // caller's message. The check also runs for rows that decode.
      EXPECT_EQ(e.find("[json.exception"), std::string::npos) << e;
    }
  }
}

TEST(Record, ParseNeverThrows) {
  json j;
  std::string err;
  // A bare scalar counts as a whole document, so parsing does not insist on an object or array.
  EXPECT_TRUE(testing_support::parseJSON("42", j, err));
  EXPECT_TRUE(testing_support::parseJSON(R"("a \"[[[[" )", j, err)) << err;  // brackets inside strings do not nest
  EXPECT_FALSE(testing_support::parseJSON("{\"a\":", j, err));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(err.rfind("parse error", 0), 0u) << err;
  EXPECT_FALSE(testing_support::parseJSON(std::string("\"\xff\""), j, err));
  EXPECT_FALSE(testing_support::parseJSON("[1,]", j, err));
  EXPECT_FALSE(testing_support::parseJSON("NaN", j, err));
  // Deep nesting is refused instead of exhausting the stack later.
  EXPECT_FALSE(testing_support::parseJSON(std::string(200000, '['), j, err));
  EXPECT_EQ(err, "JSON nesting exceeds the maximum depth of 512");
  // One hundred balanced levels stay well under the limit of 512 and must still parse.
  std::string deepOK = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(testing_support::parseJSON(deepOK, j, err)) << err;
}

TEST(Record, FindKey) {
  json obj = json::parse(R"({"teamId":1,"TEAMID":2,"Other":3})");
  // TEAMID also equals teamId when case is ignored, but the exact key has to win, giving 1 and not
  // 2.
  EXPECT_EQ(*client::findKey(obj, "teamId"), 1);
  EXPECT_EQ(*client::findKey(obj, "other"), 3);
  EXPECT_EQ(client::findKey(obj, "missing"), nullptr);
  // A value that is not an object gives a null pointer, as a missing key does, so callers need
  // just one check.
  EXPECT_EQ(client::findKey(json::array(), "x"), nullptr);
}

TEST(TeamRecord, DecodesEveryPart) {
  const char* text = R"({
    "id":"team_1","name":"Team","slug":"team","avatar":null,"description":"d",
    "sensitiveEnvironmentVariablePolicy":"on","emailDomain":"example.com",
    "saml":{"enforced":true,"connection":{"status":"linked"},"directory":{"type":"okta","state":"setup"},
            "roles":{"eng":"DEVELOPER","ops":{"accessGroupId":"ag_1"},"owners":"OWNER"}},
    "inviteCode":"ic","previewDeploymentSuffix":"p.dev","remoteCaching":{"enabled":null},
    "enablePreviewFeedback":"on","enableProductionFeedback":"default","spaces":{"enabled":true},
    "hideIpAddresses":false,"hideIpAddressesInLogDrains":true,"somethingNew":[1,2,3]})";
  client::Team t;
  std::string err;
  ASSERT_TRUE(testing_support::fromJSON(text, t, err)) << err;
  EXPECT_EQ(t.ID, "team_1");
  EXPECT_FALSE(t.Avatar.has_value());
  EXPECT_EQ(t.Description, "d");
  // ASSERT and not EXPECT, because the lines below dereference the optional and must not run when
  // it is empty.
  ASSERT_TRUE(t.Saml.has_value());
  EXPECT_TRUE(t.Saml->Enforced);
  EXPECT_EQ(t.Saml->Connection->Status, "linked");
  EXPECT_EQ(t.Saml->Directory->Type, "okta");
  ASSERT_TRUE(t.Saml->Roles.has_value());
  // Roles given as an access group are left out.
  EXPECT_EQ(*t.Saml->Roles, (client::SamlRoles{{"eng", "DEVELOPER"}, {"owners", "OWNER"}}));
  ASSERT_TRUE(t.RemoteCaching.has_value());
  // An object holding only a null still makes the outer optional present; just the inner one stays
  // unset.
  EXPECT_FALSE(t.RemoteCaching->Enabled.has_value());
  EXPECT_EQ(t.Spaces->Enabled, true);
  EXPECT_EQ(t.HideIPAddresses, false);
  EXPECT_EQ(t.HideIPAddressesInLogDrains, true);

  client::Team bare;
  ASSERT_TRUE(testing_support::fromJSON(R"({"id":"t","name":"n","slug":"s","saml":{"enforced":false}})", bare, err));
  EXPECT_FALSE(bare.Saml->Roles.has_value());
  EXPECT_FALSE(bare.RemoteCaching.has_value());
  // An empty roles object must stay distinct from an absent one: above, Roles had no value, here
  // it holds an empty map. The text also shows that name and slug may be missing.
  ASSERT_TRUE(testing_support::fromJSON(R"({"id":"t","saml":{"roles":{}}})", bare, err));
  EXPECT_TRUE(bare.Saml->Roles.has_value());
  EXPECT_TRUE(bare.Saml->Roles->empty());
}

TEST(TeamRecord, RoleOfAnotherKindFailsTheWholeTeam) {
  // Each value is neither a string nor an object with a string accessGroupId. Unlike the
  // well-formed access group above, which is dropped quietly, one of these makes the whole decode
  // fail.
  for (const char* role : {"5", "[\"x\"]", "{\"accessGroupId\":7}", "true"}) {
    client::Team t;
    std::string err;
    // The role is spliced in as raw JSON, so 5 gives "roles":{"g":5} and the three closing braces
    // end roles, saml and the team.
    std::string text = std::string(R"({"id":"t","saml":{"enforced":true,"roles":{"g":)") + role + "}}}";
    EXPECT_FALSE(testing_support::fromJSON(text, t, err)) << role;
    EXPECT_NE(err.find("received json is neither Role string nor AccessGroupID map"), std::string::npos) << err;
  }
}

TEST(TeamRecord, EncodesForLogs) {
  client::Team t;
  t.ID = "team_1";
  t.Name = "Team";
  t.Slug = "team";
  client::SamlConfig saml;
  saml.Enforced = true;
  saml.Roles = client::SamlRoles{{"g", "OWNER"}};
  t.Saml = saml;
  // Parts that were never set, such as the avatar, the connection and the directory, leave no key,
  // unlike the null that Note prints in Sample.
  EXPECT_EQ(client::toJSON(t),
            R"({"id":"team_1","name":"Team","slug":"team","saml":{"enforced":true,"roles":{"g":"OWNER"}}})");
}

}  // namespace

// What an error text may quote of an answer: secrets elided, length bounded,
// other bodies as they came.
TEST(QuoteBody, SecretsElidedAndLengthBounded) {
  struct Case {
    std::string body, want;
  };
  // JSON bodies are parsed and written anew, which is why the expected keys are in sorted order. A
  // url is hidden inside deployHooks but kept elsewhere, a null value stays null, and
  // protectionBypass and trustedIps are replaced whole, since their inner keys may themselves tell
  // too much.
  const std::vector<Case> cases = {
      {R"j({"envs":[{"key":"K","value":"s3cr3t","decrypted":true}]})j",
       R"j({"envs":[{"decrypted":true,"key":"K","value":"(sensitive value)"}]})j"},
      {R"j({"id":"prj_1","projectId":7,"protectionBypass":{"abcdefabcdefabcdefabcdefabcdefab":{"scope":"automation-bypass"}}})j",
       R"j({"id":"prj_1","projectId":7,"protectionBypass":"(sensitive value)"})j"},
      {R"j({"link":{"deployHooks":[{"id":"h1","name":"n","url":"https://api/hooks/xyz"}],"repo":"a/b"}})j",
       R"j({"link":{"deployHooks":[{"id":"h1","name":"n","url":"(sensitive value)"}],"repo":"a/b"}})j"},
      {R"j({"password":"p","bypassSecret":"b","apiToken":"t","connectionString":"c","trustedIps":{"addresses":[]}})j",
       R"j({"apiToken":"(sensitive value)","bypassSecret":"(sensitive value)","connectionString":"(sensitive value)","password":"(sensitive value)","trustedIps":"(sensitive value)"})j"},
      {R"j({"value":null,"url":"https://keep.example"})j", R"j({"url":"https://keep.example","value":null})j"},
      {"<html><body>502 Bad Gateway</body></html>", "<html><body>502 Bad Gateway</body></html>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(client::quoteBody(c.body), c.want) << c.body;

  const std::string html = "<p>" + std::string(10000, 'x') + "</p>";
  // The limit bounds the quoted part, not the result: the suffix comes on top and gives the full
  // size, 3 + 10000 + 4 = 10007 bytes.
  const std::string q = client::quoteBody(html, 100);
  EXPECT_EQ(q, html.substr(0, 100) + "... (10007 bytes)");
  // Never a split character.
  const std::string accents = std::string(99, 'a') + "\xc3\xa9\xc3\xa9";
  EXPECT_EQ(client::quoteBody(accents, 100), std::string(99, 'a') + "... (103 bytes)");
}
