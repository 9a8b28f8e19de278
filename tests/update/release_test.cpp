// The release list reader: JSON strings and skipping, versions, and the choice of release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update/update_check.h"

using namespace nx::launcher;

namespace {

// The ending that marks an asset as the archive; uc_pick_release gets it as its suffix.
const char* kSuffix = "-Linux-x64.zip";
// "sha256:" and 64 hex digits; ChoiceRules shows an "md5:" digest, or one digit short, counts the
// release as skipped.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Size is raw JSON text, so a test can pass "0" or "-1".
struct Asset {
  std::string name, url, digest;
  std::string size = "100";
};

// The uploader object nests an array of a number, an exponent number and null, which the reader
// must skip to stay in step.
std::string asset_json(const Asset& a) {
  return "{\"name\":\"" + a.name + "\",\"browser_download_url\":\"" + a.url + "\",\"digest\":\"" +
         a.digest + "\",\"size\":" + a.size + ",\"uploader\":{\"login\":\"x\",\"id\":[1,2.5e3,null]}}";
}

// One release with an archive (and a signature when asked).
std::string release(const std::string& tag, bool draft = false, bool sig = false,
                    const std::string& digest = kDigest) {
  // The archive is "tessarine-<tag>" plus the suffix; the signature adds ".sig" and has an empty
  // digest.
  std::vector<Asset> assets = {{"tessarine-" + tag + kSuffix, "http://h/" + tag + ".zip", digest}};
  if (sig) assets.push_back({"tessarine-" + tag + kSuffix + ".sig", "http://h/" + tag + ".sig", ""});
  std::string a;
  for (const Asset& x : assets) a += (a.empty() ? "" : ",") + asset_json(x);
  // "url" and "prerelease" are there only to be skipped between the keys that matter.
  return "{\"url\":\"u\",\"tag_name\":\"" + tag + "\",\"html_url\":\"https://h/" + tag +
         "\",\"draft\":" + (draft ? "true" : "false") + ",\"prerelease\":false,\"assets\":[" + a + "]}";
}

struct Pick {
  int result;
  int skipped;
  uc_release rel;
};

// skipped starts at -1 so ListShapes can see that a rejected list leaves it unwritten. Results in
// these tests: 0 chosen, 1 nothing to take, 2 an unreadable list.
Pick pick(const std::string& json, const char* current = "1.2.0", int signature = 0) {
  Pick p{};
  p.skipped = -1;
  p.result = uc_pick_release(json.c_str(), current, kSuffix, signature, &p.rel, &p.skipped);
  return p;
}

// The buffer is filled with 'x' so output not cut or terminated by j_string would show; cap 0
// passes a null buffer.
std::string read_string(const char* json, size_t cap, bool* error) {
  // The fields are the text, the nesting depth and the error flag.
  j_cursor c{json, 0, false};
  std::vector<char> out(cap ? cap : 1, 'x');
  j_string(&c, cap ? out.data() : nullptr, cap);
  *error = c.error;
  return cap ? std::string(out.data()) : "";
}

}  // namespace

TEST(Json, Strings) {
  struct {
    const char* in;
    size_t cap;
    const char* want;
    bool error;
  } cases[] = {
      {" \t\r\n\"abc\"", 16, "abc", false},
      {"\"a\\nb\\tc\\/\\\"\"", 16, "a\nb\tc/\"", false},
      {"\"\\u0041\\u00e9\\u4E2d\"", 16, "A??", false},
      {"\"\\u00\"", 16, "", true},
      {"\"abc", 16, "abc", true},
      {"\"a\nb\"", 16, "a", true},
      {"\"a\\", 16, "a", true},
      {"abc", 16, "", true},
      {"\"abcdef\"", 4, "abc", false},
      {"\"\"", 1, "", false},
  };
  for (auto& c : cases) {
    bool error;
    EXPECT_EQ(read_string(c.in, c.cap, &error), c.want) << c.in;
    EXPECT_EQ(error, c.error) << c.in;
  }
  bool error;
  // Zero capacity with no buffer still reads the string and reports no error.
  read_string("\"no output\"", 0, &error);
  EXPECT_FALSE(error);
}

// Skipping stops on the first byte after the value, a space included, with depth back at 0. A
// trailing comma, missing colon or comma, short literal or unknown byte is an error; 64 nested
// arrays pass and 65 fail.
TEST(Json, SkipValuesAndNestingLimit) {
  struct {
    std::string in;
    bool error;
    char next;
  } cases[] = {
      {"  -12.5e+3,", false, ','},    {"true]", false, ']'},
      {"null}", false, '}'},          {"[1, [\"a\", {}], {\"k\": [false]}] x", false, ' '},
      {"{\"a\":1,}", true, 0},        {"{\"a\" 1}", true, 0},
      {"[1 2]", true, 0},             {"tru", true, 0},
      {"@", true, 0},                 {std::string(64, '[') + std::string(64, ']') + ";", false, ';'},
      {std::string(65, '[') + std::string(65, ']'), true, 0},
  };
  for (auto& c : cases) {
    j_cursor cur{c.in.c_str(), 0, false};
    j_skip(&cur);
    EXPECT_EQ(cur.error, c.error) << c.in;
    if (!c.error) {
      EXPECT_EQ(*cur.p, c.next) << c.in;
      EXPECT_EQ(cur.depth, 0) << c.in;
    }
  }
  j_cursor cur{"\"x\"", 0, true};  // a set flag makes every call do nothing
  j_skip(&cur);
  // With the flag set the cursor stays on the opening quote.
  EXPECT_EQ(*cur.p, '"');
}

// Fields are major, minor, patch, kind and number; kind runs alpha 0, beta 1, rc 2, plain release
// 3. One leading v or V is taken, "02" reads 2, and an overflowing part stays at 0xFFFFFFFF. Two
// or four parts, a bare or unnumbered suffix, another suffix word, a trailing space or an empty
// part are refused.
TEST(Version, Grammar) {
  struct {
    const char* text;
    bool ok;
    uc_version v;
  } cases[] = {
      {"1.2.3", true, {1, 2, 3, 3, 0}},
      {"V1.2.3", true, {1, 2, 3, 3, 0}},
      {"v0.6.0-alpha.1", true, {0, 6, 0, 0, 1}},
      {"1.0.0-beta.02", true, {1, 0, 0, 1, 2}},
      {"1.0.0-rc.7", true, {1, 0, 0, 2, 7}},
      {"99999999999.0.0", true, {0xFFFFFFFFu, 0, 0, 3, 0}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"vv1.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-rc", false, {}},
      {"1.2.3-rc.", false, {}},
      {"1.2.3-gamma.1", false, {}},
      {"1.2.3 ", false, {}},
      {"1..3", false, {}},
      {"", false, {}},
  };
  for (auto& c : cases) {
    uc_version v{};
    ASSERT_EQ(ver_parse(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.major, c.v.major) << c.text;
      EXPECT_EQ(v.minor, c.v.minor) << c.text;
      EXPECT_EQ(v.patch, c.v.patch) << c.text;
      EXPECT_EQ(v.kind, c.v.kind) << c.text;
      EXPECT_EQ(v.number, c.v.number) << c.text;
    }
  }
  // Null text with a null result is refused.
  EXPECT_FALSE(ver_parse(nullptr, nullptr));
}

// Parts compare as numbers (10 above 9, rc.10 above rc.2); alpha < beta < rc < release; an
// unparsable version sorts below any valid one, two unparsable ones are equal, and null counts as
// unparsable.
TEST(Version, Ordering) {
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},          {"v1.2.3", "1.2.3", 0},       {"1.10.0", "1.9.9", 1},
      {"1.2.3-alpha.9", "1.2.3-beta.1", -1}, {"1.2.3-rc.1", "1.2.3", -1}, {"1.2.3-rc.2", "1.2.3-rc.10", -1},
      {"2.0.0", "junk", 1},           {"junk", "2.0.0", -1},        {"junk", "other", 0},
      {nullptr, "1.0.0", -1},
  };
  for (auto& c : cases) EXPECT_EQ(uc_version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " " << c.b;
}

TEST(PickRelease, ListShapes) {
  EXPECT_EQ(pick(" [ ] ").result, 1);
  EXPECT_EQ(pick("[]").skipped, 0);
  // Anything but an array of well-formed objects, including a raw newline inside a string, is
  // result 2.
  for (const char* bad : {"{\"message\":\"Not Found\"}", "<html>error</html>", "", "[1]", "[{]",
                          "[{\"tag_name\":\"1.3.0\"} {}]", "[{\"tag_name\" \"x\"}]", "[{},",
                          "[{\"tag_name\":\"a\nb\"}]"}) {
    Pick p = pick(bad);
    EXPECT_EQ(p.result, 2) << bad;
    EXPECT_EQ(p.skipped, -1) << bad;  // untouched
  }
  // Objects without a tag, or with assets or draft of another type, are passed over, giving 1.
  EXPECT_EQ(pick("[{}, {\"assets\": 5, \"draft\": null}]").result, 1);
}

// A stable current takes only stable releases; a pre-release current such as 1.3.0-beta.2 may take
// 1.3.0-rc.1. Drafts, bad digests and, with signature 1, a missing ".sig" are counted as skipped;
// bad tags and versions not above current are passed over uncounted. With "junk" current the
// highest stable wins, 1.4.0, but no pre-release.
TEST(PickRelease, ChoiceRules) {
  struct {
    std::string json;
    const char* current;
    int signature;
    int result;
    const char* version;
    int skipped;
  } cases[] = {
      {"[" + release("1.3.0-rc.1") + "," + release("1.2.1") + "]", "1.2.0", 0, 0, "1.2.1", 0},
      {"[" + release("1.3.0-rc.1") + "," + release("1.2.1") + "]", "1.3.0-beta.2", 0, 0, "1.3.0-rc.1", 0},
      {"[" + release("2.0.0", true) + "," + release("1.9.0") + "]", "1.2.0", 0, 0, "1.9.0", 0},
      {"[" + release("1.3.0", false, false, "md5:abc") + "]", "1.2.0", 0, 1, "", 1},
      {"[" + release("1.3.0", false, false, "sha256:" + std::string(63, 'a')) + "]", "1.2.0", 0, 1, "", 1},
      {"[" + release("1.3.0") + "]", "1.2.0", 1, 1, "", 1},
      {"[" + release("1.3.0", false, true) + "]", "1.2.0", 1, 0, "1.3.0", 0},
      {"[" + release("1.2.3.4") + "," + release("1.2") + "]", "1.0.0", 0, 1, "", 0},
      {"[" + release("V1.2.3") + "]", "1.0.0", 0, 0, "1.2.3", 0},
      {"[" + release("1.2.0") + "," + release("1.1.0") + "]", "1.2.0", 0, 1, "", 0},
      {"[" + release("1.2.0") + "," + release("1.4.0") + "," + release("1.3.0") + "]", "junk", 0, 0, "1.4.0", 0},
      {"[" + release("1.3.0-rc.1") + "]", "junk", 0, 1, "", 0},  // junk is no pre-release
  };
  for (auto& c : cases) {
    Pick p = pick(c.json, c.current, c.signature);
    EXPECT_EQ(p.result, c.result) << c.json;
    EXPECT_EQ(p.skipped, c.skipped) << c.json;
    if (c.result == 0) {
      EXPECT_STREQ(p.rel.version, c.version) << c.json;
    }
  }
}

// The second object holds the same version as "v1.5.0"; only a higher version replaces the first.
// The digest is stored without its "sha256:" prefix.
TEST(PickRelease, RecordOfTheChosenRelease) {
  std::string a = release("1.5.0", false, true);
  std::string b = "{\"tag_name\":\"v1.5.0\",\"html_url\":\"second\",\"assets\":[" +
                  asset_json({std::string("x") + kSuffix, "u2", kDigest}) + "]}";
  Pick p = pick("[" + a + "," + b + "]", "1.2.0", 1);
  ASSERT_EQ(p.result, 0);
  EXPECT_STREQ(p.rel.version, "1.5.0");
  EXPECT_STREQ(p.rel.tag_name, "1.5.0");  // the first of two equal versions stays
  EXPECT_STREQ(p.rel.html_url, "https://h/1.5.0");
  EXPECT_STREQ(p.rel.asset_name, "tessarine-1.5.0-Linux-x64.zip");
  EXPECT_STREQ(p.rel.asset_url, "http://h/1.5.0.zip");
  EXPECT_STREQ(p.rel.sig_url, "http://h/1.5.0.sig");
  EXPECT_EQ(std::string(p.rel.sha256_hex), std::string(64, 'a'));
  EXPECT_EQ(p.rel.size, 100u);
}

// The leading 7 and "s" in each assets array are non-objects that must be skipped.
TEST(PickRelease, AssetDetails) {
  auto one = [](const std::vector<Asset>& assets, const std::string& tag = "1.3.0") {
    std::string a;
    for (const Asset& x : assets) a += (a.empty() ? "" : ",") + asset_json(x);
    return pick("[{\"tag_name\":\"" + tag + "\",\"assets\":[7,\"s\"," + a + "]}]");
  };
  std::string zip = std::string("t") + kSuffix;
  // size 0, or no archive at all, is passed over without being counted
  Pick p = one({{zip, "u", kDigest, "0"}});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.skipped, 0);
  p = one({{"t.tar.gz", "u", kDigest}});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.skipped, 0);
  // a later archive overwrites an earlier one, digest included
  p = one({{zip, "u1", kDigest}, {zip, "u2", "none"}});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.skipped, 1);
  // Here the later archive brings a good digest, so its URL wins; size "-1" reads as 2^64-1.
  p = one({{zip, "u1", "none"}, {zip, "u2", kDigest, "-1"}});
  ASSERT_EQ(p.result, 0);
  EXPECT_STREQ(p.rel.asset_url, "u2");
  EXPECT_EQ(p.rel.size, ~0ull);
  // a \u escape above 0x7F in a tag reads as "?", which no version has
  p = pick("[{\"tag_name\":\"1.3.0\\u00e9\",\"assets\":[" + asset_json({zip, "u", kDigest}) + "]}]");
  EXPECT_EQ(p.result, 1);
  // a long key is cut and matches nothing; a long tag is cut to 63 characters
  p = pick("[{\"tag_name_and_then_a_good_deal_more_text_than_fits\":\"1.3.0\",\"assets\":[" +
           asset_json({zip, "u", kDigest}) + "]}]");
  EXPECT_EQ(p.result, 1);
}
