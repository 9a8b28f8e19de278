// The frame-script language, press timing, bot, shot and probe-layout texts and the
// recorder's lines.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tools/play_script.h"

using namespace nx::play;

namespace {

// Checks for exactly one segment with one item; at() keeps a failed check from reading past the
// vector, since EXPECT does not stop the test.
const Item& only_item(const std::vector<Segment>& s) {
  EXPECT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].items.size(), 1u);
  return s[0].items.at(0);
}

}  // namespace

TEST(PlayScript, SegmentsCommentsAndSeparators) {
  // Entries before any '@' line form the "boot" segment; ';' separates entries, and '+N' or '=N'
  // after a name sets its offset, which is 0 otherwise; unknown names still make segments.
  const auto s = parse_script("0:A # 5:B;6:B\n@go+30;1:X\n@go=31\n@frame=600\n@nowhere\n@title\n");
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].name, "boot");
  ASSERT_EQ(s[0].items.size(), 1u);  // the '#' hid the entries after it
  EXPECT_EQ(s[1].name, "go");
  EXPECT_EQ(s[1].offset, 30);
  EXPECT_EQ(s[1].items.size(), 1u);
  EXPECT_EQ(s[2].offset, 31);
  EXPECT_EQ(s[3].name, "frame");
  EXPECT_EQ(s[3].offset, 600);
  EXPECT_EQ(s[4].name, "nowhere");
  EXPECT_EQ(s[5].offset, 0);
  // A comment alone still yields the boot segment.
  EXPECT_EQ(parse_script("# only a comment").size(), 1u);
}

TEST(PlayScript, ItemsAndTheirFields) {
  struct Case {
    const char* text;
    bool kept;
    Item want;
  };
  auto press = [](i64 start, i64 len, i64 every, int count, u64 bits) {
    Item i;
    i.start = start, i.length = len, i.every = every, i.count = count, i.buttons = bits;
    return i;
  };
  // The form is start[/every[xcount]]:buttons[:length]; length and count default to 1 and every to
  // 0, a length of 0 reads as 1, and an 'x' without '/every' leaves count at 1. Unknown or
  // lowercase names, spaces and a trailing '+' reject the entry.
  const Case cases[] = {
      {"120:A", true, press(120, 1, 0, 1, 0x1)},
      {"0/60x10:B:5", true, press(0, 5, 60, 10, 0x2)},
      {"0/10:A:2", true, press(0, 2, 10, 1, 0x1)},
      {"10x3:A", true, press(10, 1, 0, 1, 0x1)},
      {"5:A+ZR+DDOWN:0", true, press(5, 1, 0, 1, 0x1 | 0x200 | 0x8000)},
      {"10:A+Q:5", false, {}},
      {"10 : A", false, {}},
      {"10:a", false, {}},
      {"justtext", false, {}},
      {"10:A+", false, {}},
  };
  for (const Case& c : cases) {
    const auto s = parse_script(c.text);
    ASSERT_EQ(s[0].items.size(), c.kept ? 1u : 0u) << c.text;
    if (!c.kept) continue;
    const Item& i = s[0].items[0];
    EXPECT_EQ(i.start, c.want.start) << c.text;
    EXPECT_EQ(i.length, c.want.length) << c.text;
    EXPECT_EQ(i.every, c.want.every) << c.text;
    EXPECT_EQ(i.count, c.want.count) << c.text;
    EXPECT_EQ(i.buttons, c.want.buttons) << c.text;
  }
  // RIGHT also pushes the left stick fully right.
  const Item& right = only_item(parse_script("30:ZR+RIGHT:90"));
  EXPECT_TRUE(right.set_left);
  EXPECT_EQ(right.left_x, 32767);
  // '-' holds no buttons; four values fill left x, left y, right x and right y, a fraction scaling
  // by 32767 and a whole number kept as it is.
  const Item& stick = only_item(parse_script("30:-:20:0.5,0,1,-1"));
  EXPECT_EQ(stick.buttons, 0u);
  EXPECT_EQ(stick.left_x, 16384);
  EXPECT_TRUE(stick.set_right);
  EXPECT_EQ(stick.right_y, -1);
  EXPECT_FALSE(only_item(parse_script("1:NONE:2:7")).set_left);  // one value is ignored
  // KEEP, BOT and MARK keep their third field as text, and KEEP drops the values after it.
  const Item& keep = only_item(parse_script("3:KEEP:same:9,9"));
  EXPECT_EQ(keep.kind, kKeep);
  EXPECT_EQ(keep.text, "same");
  EXPECT_EQ(only_item(parse_script("40:BOT:period=30,hold=18")).text, "period=30,hold=18");
  EXPECT_EQ(only_item(parse_script("4:MARK:here")).kind, kMark);
}

TEST(PlayScript, StickValues) {
  // A dot makes a fraction of 32767, rounded (0.25 gives 8192); whole numbers stay raw; both clamp
  // to ±32767, and nan, inf or junk give 0.
  const std::pair<const char*, int> cases[] = {
      {"1.5", 32767}, {"-2.0", -32767}, {"40000", 32767}, {"0.25", 8192}, {"16384", 16384},
      {"-99999999999999999999", -32767}, {"nan.", 0}, {"inf.0", 0}, {"-1.0", -32767}, {"x", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(stick_value(text), want) << text;
}

TEST(PlayScript, PressOccurrences) {
  const Item every = only_item(parse_script("0/10x3:A:2"));
  std::string on;
  // Occurrences start at 0, 10 and 20 and each lasts 2 frames, so frames 0-1, 10-11 and 20-21 are
  // on and nothing after 21.
  for (i64 rel = 0; rel < 32; ++rel) on += press_active(every, rel) ? '1' : '0';
  EXPECT_EQ(on, "11000000001100000000110000000000");
  // Overlapping occurrences and huge counts cost one division, and the ends do not wrap.
  const Item many = only_item(parse_script("0/1x2000000000:A:1"));
  EXPECT_TRUE(press_active(many, 1999999999));
  EXPECT_FALSE(press_active(many, 2000000000));
  const Item far = only_item(parse_script("9223372036854775806/9223372036854775807x2147483647:A:9223372036854775807"));
  EXPECT_FALSE(press_active(far, 5));
  EXPECT_TRUE(press_active(far, LLONG_MAX));
  // Occurrences fall at LLONG_MIN, -1 and LLONG_MAX - 1, each one frame long: the third covers
  // LLONG_MAX - 1, while 0 lies just after the second.
  const Item before = only_item(parse_script("-9223372036854775808/9223372036854775807x3:A:1"));
  EXPECT_TRUE(press_active(before, LLONG_MAX - 1));
  EXPECT_FALSE(press_active(before, 0));
  // A negative step runs backwards: occurrences fall at 5, -5 and -15, so 5 and 6 are on and 7 is
  // off.
  const Item back = only_item(parse_script("5/-10x3:A:2"));
  EXPECT_TRUE(press_active(back, 6));
  EXPECT_FALSE(press_active(back, 7));
}

TEST(PlayScript, AnchorsDueOnlyAfterTheirEvent) {
  // In these cases an event at 70 with 60 added comes due at 130, not at 129; sums past the 64-bit
  // range do not wrap into a due anchor.
  EXPECT_FALSE(anchor_due(0, 0, 0, 100));    // never happened
  EXPECT_FALSE(anchor_due(50, 60, 0, 100));  // before the current segment began
  EXPECT_FALSE(anchor_due(70, 60, 60, 129));
  EXPECT_TRUE(anchor_due(70, 60, 60, 130));
  EXPECT_FALSE(anchor_due(10, 0, LLONG_MAX, LLONG_MAX));
  EXPECT_TRUE(anchor_due(-10, -20, LLONG_MIN, 0));
}

TEST(PlayScript, BotSettingsAndJumps) {
  // Period and hold below 1 are raised to 1, dash=0 turns dashing off, and unknown keys or bare
  // words are skipped.
  const Bot b = bot_settings("period=0,hold=-5,dash=0,what=3,junk");
  EXPECT_EQ(b.period, 1);
  EXPECT_EQ(b.hold, 1);
  EXPECT_FALSE(b.dash);
  Bot bot;
  float xs[64] = {}, ys[64] = {};
  nx::plat::PadState pad;
  // 0x4000 is DRIGHT and 0x8 is Y, as the recorder lines below spell them.
  bot_step(bot, pad, 100, xs, ys, 16, false);
  EXPECT_EQ(pad.buttons, 0x4000u | 0x8u);  // runs right, no jump without a player
  EXPECT_EQ(pad.lx, 32767);
  pad = {};
  bot_step(bot, pad, 100, xs, ys, 16, true);  // stuck on ground: jump now
  EXPECT_EQ(pad.buttons & 0x2, 0x2u);
  EXPECT_EQ(bot.last_jump, 100);
  pad = {};
  bot_step(bot, pad, 121, xs, ys, 16, true);  // the jump is held
  EXPECT_EQ(pad.buttons & 0x2, 0x2u);
  pad = {};
  bot_step(bot, pad, 123, xs, ys, 16, true);  // too soon after it ended
  EXPECT_EQ(pad.buttons & 0x2, 0u);
}

TEST(PlayScript, ShotsAndLayout) {
  // Spaces around names are trimmed; entries without '=' or with an unknown or empty event are
  // dropped.
  const auto shots = parse_shots("goal=goal+90, map = map ,bad,x=jump,y=");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].name, "goal");
  EXPECT_EQ(shots[0].event, kGoal);
  EXPECT_EQ(shots[0].offset, 90);
  EXPECT_EQ(shots[1].name, "map");
  EXPECT_EQ(shots[1].event, kMap);
  const Layout l = parse_layout("vt=0x4000001000, pos=1000000040,junk,vel=8", Layout{1, 2, 3});
  EXPECT_EQ(l.vt, 0x4000001000u);
  EXPECT_EQ(l.pos, 0x40u);
  EXPECT_EQ(l.vel, 8u);
  // An explicit zero replaces the default rather than counting as unset.
  EXPECT_EQ(parse_layout("vt=0", Layout{5, 6, 0}).vt, 0u);
}

TEST(PlayScript, RecorderLinesReplayAsTheyWere) {
  nx::plat::PadState pad;
  // An idle pad gives no line; stick pairs are written only when nonzero, the right pair after the
  // left, and a written line parses back to the same buttons and length.
  EXPECT_EQ(press_line(pad, 0, 5), "");
  pad.buttons = 0x2 | 0x4000;
  pad.lx = 32767;
  EXPECT_EQ(press_line(pad, 40, 22), "40:B+DRIGHT:22:32767,0\n");
  pad = {};
  pad.ly = -32767;
  EXPECT_EQ(press_line(pad, 70, 10), "70:NONE:10:0,-32767\n");
  pad.rx = 5;
  EXPECT_EQ(press_line(pad, 1, 1), "1:NONE:1:0,-32767,5,0\n");
  pad = {};
  pad.buttons = 0x1 | 0x8 | 0x1000;
  const std::string line = press_line(pad, 12, 5);
  EXPECT_EQ(line, "12:A+Y+DLEFT:5\n");
  const Item back = only_item(parse_script(line));
  EXPECT_EQ(back.buttons, pad.buttons);
  EXPECT_EQ(back.length, 5);
  EXPECT_FALSE(back.set_left);
}
