// The release file list and the safe-path rule.
#include <gtest/gtest.h>

#include <string>

#include "launcher/update/update_check.h"

using namespace nx::launcher;

namespace {

// The header must match exactly, newline included: with a space before the newline the Errors
// table expects "not a file list of a known format".
const std::string kHead = "tessarine-update-manifest 1\n";
// Sixty-four lowercase hex digits, the one digest shape the parser takes; the Errors table shows
// 63 digits, or a non-hex 'g' in the last place, make the line malformed.
const std::string kHash = std::string(64, 'a');

// Builds one entry as "f <digest> <size> <path>\n" so each test can vary one field; an empty size
// gives two spaces in a row, which the parser calls malformed.
std::string file_line(const std::string& path, const std::string& size = "10",
                      const std::string& digest = kHash) {
  return "f " + digest + " " + size + " " + path + "\n";
}

// Carries the verdict, the message copied out of the C buffer, and the parsed list, whose memory
// the caller still frees with uc_manifest_free.
struct Parsed {
  bool ok;
  std::string error;
  uc_manifest m;
};

Parsed parse(const std::string& text) {
  // Value-initialized, so ok is false and m holds no stale values before the parser writes to it.
  Parsed p{};
  char error[256];
  // The buffer size goes with the buffer, so a message is cut to fit: with 8 bytes, "junk" yields
  // "not a f", seven characters and a terminator.
  p.ok = uc_manifest_parse(text.c_str(), &p.m, error, sizeof error);
  p.error = error;
  return p;
}

}  // namespace

// Accepted: nested names, spaces, UTF-8 bytes, COM10, "updates", "update" deeper than the top, and
// exactly 400 bytes. Refused: empty or 401 bytes, dot or empty segments, a leading or trailing
// slash, a trailing dot or space, device names in any case and with any extension, tab, backslash
// and : * ? " < > |, and "update" or anything under it in any case.
TEST(PathSafe, Table) {
  struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"sub/file.dll", true},      {"data/readme.txt", true},   {"COM10", true},
      {"console.log", true},       {"caf\xc3\xa9/n\xc3\xa4me", true}, {"a b/c", true},
      {"updates/x", true},         {"x/update/y", true},        {"Update.txt", true},
      {std::string(400, 'a'), true},
      {"", false},                 {std::string(401, 'a'), false},
      {"../x", false},             {"a//b", false},             {"a/", false},
      {"/a", false},               {"a/.", false},              {"a/..", false},
      {"./a", false},              {"name.", false},            {"name ", false},
      {"con.txt", false},          {"Aux", false},              {"LPT9.dat", false},
      {"com1", false},             {"nul.tar.gz", false},       {"prn", false},
      {"a:b", false},              {"a\tb", false},             {"a\\b", false},
      {"a*", false},               {"a?", false},               {"a\"b", false},
      {"a<b", false},              {"a>b", false},              {"a|b", false},
      {"update", false},           {"update/journal.txt", false}, {"UpDaTe/backup/x", false},
  };
  // The path is streamed on failure so the failing row can be found.
  for (auto& c : cases) EXPECT_EQ(uc_path_safe(c.path.c_str()), c.safe) << c.path;
}

TEST(Manifest, ParsesAList) {
  std::string upper(64, 'B');
  Parsed p = parse(kHead + "version 1.0.0\r\n\r\nversion 1.4.0\n" + file_line("orbel-launcher", "1048576") +
                   file_line("data/a b.txt", "0", upper) + file_line("big", "18446744073709551615"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_STREQ(p.m.version, "1.4.0");
  ASSERT_EQ(p.m.count, 3);
  EXPECT_STREQ(p.m.files[0].path, "orbel-launcher");
  EXPECT_EQ(p.m.files[0].size, 1048576u);
  EXPECT_STREQ(p.m.files[1].path, "data/a b.txt");
  EXPECT_EQ(std::string(p.m.files[1].sha256), std::string(64, 'b'));
  EXPECT_EQ(p.m.files[2].size, 18446744073709551615ull);
  // Lookup ignores case and returns the stored entry; a name one character short matches nothing.
  EXPECT_EQ(uc_manifest_find(&p.m, "DATA/A B.TXT"), &p.m.files[1]);
  EXPECT_EQ(uc_manifest_find(&p.m, "data/a b.tx"), nullptr);
  uc_manifest_free(&p.m);
  // Freeing resets files to null and count to 0.
  EXPECT_EQ(p.m.files, nullptr);
  EXPECT_EQ(p.m.count, 0);
}

TEST(Manifest, CrLfAndLfGiveTheSameList) {
  std::string lf = kHead + "version 2.0.0\n" + file_line("a") + file_line("b/c", "5");
  std::string crlf;
  // Each '\n' becomes "\r\n", so both texts differ only in line endings.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Parsed a = parse(lf), b = parse(crlf);
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(a.m.count, b.m.count);
  for (int i = 0; i < a.m.count; i++) EXPECT_STREQ(a.m.files[i].path, b.m.files[i].path);
  uc_manifest_free(&a.m);
  uc_manifest_free(&b.m);
}

TEST(Manifest, Errors) {
  const std::string v = "version 1.0.0\n";
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "it is empty"},
      {"\n\r\n\n", "it is empty"},
      {"tessarine-update-manifest 1 \n" + v + file_line("a"), "not a file list of a known format"},
      {"\n" + std::string(1024, 'x') + "\n", "line 2 is too long"},
      {kHead, "it has no valid version"},
      {kHead + "version 1.0\n" + file_line("a"), "it has no valid version"},
      {kHead + v, "it lists no files"},
      {kHead + v + "\nfile a\n", "line 4 is not understood"},
      {kHead + v + "f " + kHash + "\n", "line 3 has no size"},
      {kHead + v + "f " + kHash + " 10\n", "line 3 has no path"},
      {kHead + v + file_line("a", "10", std::string(63, 'a')), "line 3 is malformed"},
      {kHead + v + file_line("a", "10", std::string(63, 'a') + "g"), "line 3 is malformed"},
      {kHead + v + file_line("a", "+10"), "line 3 is malformed"},
      {kHead + v + file_line("a", "10k"), "line 3 is malformed"},
      {kHead + v + file_line("a", ""), "line 3 is malformed"},
      {kHead + v + file_line("../a"), "line 3 names an unsafe path"},
      {kHead + v + file_line("update/staging/x"), "line 3 names an unsafe path"},
      {kHead + v + file_line("Data/A.txt") + "\n" + file_line("data/a.txt"), "line 5 repeats a file"},
  };
  for (auto& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text.substr(0, 80);
    // A failed parse leaves no entries and no array behind.
    EXPECT_EQ(p.m.count, 0);
    EXPECT_EQ(p.m.files, nullptr);
    uc_manifest_free(&p.m);  // harmless after a failure
  }
  // 1,023 bytes and a carriage return are not too long: the path rule decides.
  std::string longest = file_line(std::string(1023 - 2 - 64 - 1 - 2 - 1, 'p'));
  // Inserted before the final newline, so the line ends "\r\n".
  longest.insert(longest.size() - 1, "\r");
  ASSERT_EQ(longest.size(), 1025u);
  Parsed p = parse(kHead + v + longest);
  EXPECT_EQ(p.error, "line 3 names an unsafe path");
  char small[8];
  uc_manifest m;
  EXPECT_FALSE(uc_manifest_parse("junk", &m, small, sizeof small));
  EXPECT_STREQ(small, "not a f");
}

// 600 entries, more than the array's first room; order is kept, so the last one is f599.
TEST(Manifest, ArrayGrowsPastItsFirstRoom) {
  std::string text = kHead + "version 1.0.0\n";
  for (int i = 0; i < 600; i++) text += file_line("f" + std::to_string(i));
  Parsed p = parse(text);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.m.count, 600);
  EXPECT_STREQ(p.m.files[599].path, "f599");
  uc_manifest_free(&p.m);
}

// The largest list parses in linear time and finds its files without case; one file more
// is refused by its count, and a repeat is found wherever it stands.
TEST(Manifest, CountLimitAndLinearParse) {
  std::string text = kHead + "version 1.0.0\n";
  // Paths are "d<i mod 97>/F<i>"; the last, i = 99999, gives 99999 mod 97 = 89, hence
  // "d89/F99999".
  for (int i = 0; i < kMaxManifestFiles; i++) text += file_line("d" + std::to_string(i % 97) + "/F" + std::to_string(i));
  Parsed p = parse(text);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.m.count, kMaxManifestFiles);
  ASSERT_NE(uc_manifest_find(&p.m, "D89/f99999"), nullptr);
  // A lookup in other case returns the stored spelling.
  EXPECT_STREQ(uc_manifest_find(&p.m, "D89/f99999")->path, "d89/F99999");
  // A name with an extra trailing digit, or one digit short, finds nothing.
  EXPECT_EQ(uc_manifest_find(&p.m, "d89/F999990"), nullptr);
  EXPECT_EQ(uc_manifest_find(&p.m, "d89/F9999"), nullptr);
  uc_manifest_free(&p.m);

  Parsed over = parse(text + file_line("one/more"));
  EXPECT_FALSE(over.ok);
  // One entry past kMaxManifestFiles fails on the count alone; the message names 100000.
  EXPECT_EQ(over.error, "it lists more than 100000 files");

  // Two repeats: the first line that repeats an earlier one is named.
  Parsed twice = parse(kHead + "version 1.0.0\n" + file_line("b") + file_line("a") + file_line("c") +
                       file_line("A") + file_line("B"));
  EXPECT_EQ(twice.error, "line 6 repeats a file");
}
