// The frame-script language and the play tools' other text forms.
#include "tools/play_script.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "runtime/log.h"

namespace nx::play {

namespace {

// The C library's number readers, saturating instead of leaving the range undefined.
i64 to_i64(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }
// Clamps to the 32-bit range: "5000000000" gives INT32_MAX, and text with no digits gives 0.
std::int32_t to_i32(const std::string& s) {
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return std::int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// An exact, case-sensitive match in table order.
const ButtonName* button_named(const std::string& name) {
  for (const ButtonName& b : kButtons)
    if (name == b.name) return &b;
  return nullptr;
}

// "start[/every[xcount]]": "100/30x4" gives start 100, every 30, count 4, since the first strtoll
// stops at '/'. count is at least 1, and an 'x' without '/' is ignored.
void parse_time(const std::string& field, Item& item) {
  item.start = to_i64(field);
  const size_t slash = field.find('/');
  if (slash == std::string::npos) return;
  item.every = to_i64(field.substr(slash + 1));
  const size_t x = field.find('x', slash);
  if (x != std::string::npos) item.count = std::max<std::int32_t>(1, to_i32(field.substr(x + 1)));
}

// What the parse dropped: the first few are logged, the rest only counted (a large
// file of unreadable lines would otherwise spend its time logging).
struct Drops {
  static constexpr int kLogged = 8;
  u64 count = 0;
  bool say() { return ++count <= kLogged; }
};

// False when the item is dropped (counted, and logged while few).
bool parse_press(const std::vector<std::string>& fields, const std::string& piece, Item& item, Drops& drops) {
  // length is at least 1, and "-" or "NONE" press no button. Direction names set both a bit and
  // the left stick ("RIGHT+A" gives bits 0x4001 and left_x 32767), D-pad names only the bit, and
  // one unknown name drops the whole item.
  if (fields.size() > 2) item.length = std::max<i64>(1, to_i64(fields[2]));
  const std::string& names = fields[1];
  if (names != "-" && names != "NONE") {
    for (const std::string& name : split(names, '+')) {
      const ButtonName* b = button_named(name);
      if (!b) {
        if (drops.say()) log("play: unknown button '%s' in '%s'", name.c_str(), piece.c_str());
        return false;
      }
      item.buttons |= b->bits;
      if (b->x) item.left_x = b->x;
      if (b->y) item.left_y = b->y;
      if (b->x || b->y) item.set_left = true;
    }
  }
  // Two values set the left stick, four also the right, and three act as two; they override sticks
  // set by direction names.
  if (fields.size() > 3) {
    const std::vector<std::string> v = split(fields[3], ',');
    if (v.size() >= 2) {
      item.left_x = stick_value(v[0]);
      item.left_y = stick_value(v[1]);
      item.set_left = true;
    }
    if (v.size() >= 4) {
      item.right_x = stick_value(v[2]);
      item.right_y = stick_value(v[3]);
      item.set_right = true;
    }
  }
  return true;
}

// Fewer than two colon fields cannot be read. Any other kind is read as a button list, so a
// misspelled keyword is logged as an unknown button.
bool parse_item(const std::string& piece, Item& item, Drops& drops) {
  const std::vector<std::string> fields = split(piece, ':');
  if (fields.size() < 2) {
    if (drops.say()) log("play: cannot read script item '%s'", piece.c_str());
    return false;
  }
  parse_time(fields[0], item);
  const std::string& kind = fields[1];
  const std::string third = fields.size() > 2 ? fields[2] : std::string();
  if (kind == "BOT") item.kind = kBot;
  else if (kind == "SNAP") item.kind = kSnap;
  else if (kind == "KEEP") item.kind = kKeep;
  else if (kind == "DUMP") item.kind = kDump;
  else if (kind == "MARK") item.kind = kMark;
  else return parse_press(fields, piece, item, drops);
  // BOT, KEEP and MARK keep the third field ("50:KEEP:inc" gives text "inc"); SNAP and DUMP take
  // none, and later fields are ignored.
  if (item.kind != kSnap && item.kind != kDump) item.text = third;
  return true;
}

}  // namespace

int event_named(const std::string& name) {
  for (int e = 0; e < kEventCount; ++e)
    if (name == kEventNames[e]) return e;
  return -1;
}

// "a::b" gives three pieces, and an empty string gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    if (at == std::string::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// An all-blank string gives an empty one.
std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// With a '.', the value is a fraction of 32767 rounded away from zero, so "0.5" gives 16384; it
// saturates at -1 and 1. Integer text is clamped to ±32767.
std::int32_t stick_value(const std::string& text) {
  if (text.find('.') != std::string::npos) {
    const double v = std::atof(text.c_str());
    if (!std::isfinite(v)) return 0;
    if (v < -1) return -32767;
    return std::int32_t(std::lround(32767.0 * std::min(v, 1.0)));
  }
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return std::int32_t(std::clamp<long long>(v, -32767, 32767));
}

// '#' is cut to the line end before ';' becomes a newline, so a ';' after '#' separates nothing.
// "@name=offset" or "@name+offset" opens a segment, and items before any '@' go to boot.
std::vector<Segment> parse_script(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (const std::string& line : split(text, '\n')) {
    if (!clean.empty()) clean += '\n';
    clean += line.substr(0, line.find('#'));
  }
  std::replace(clean.begin(), clean.end(), ';', '\n');
  std::vector<Segment> out(1);
  Drops drops;
  for (const std::string& raw : split(clean, '\n')) {
    const std::string piece = trim(raw);
    if (piece.empty()) continue;
    if (piece[0] == '@') {
      Segment seg;
      const std::string rest = piece.substr(1);
      // '=' is tried first, so "@a+1=2" gives name "a+1" and offset 2.
      size_t cut = rest.find('=');
      if (cut == std::string::npos) cut = rest.find('+');
      seg.name = rest.substr(0, cut);
      seg.offset = cut == std::string::npos ? 0 : to_i64(rest.substr(cut + 1));
      out.push_back(std::move(seg));
      continue;
    }
    Item item;
    if (parse_item(piece, item, drops)) out.back().items.push_back(std::move(item));
  }
  if (drops.count > Drops::kLogged)
    log("play: %llu unreadable script items dropped in all", (unsigned long long)drops.count);
  for (Segment& seg : out) {
    seg.by_start.resize(seg.items.size());
    for (size_t i = 0; i < seg.items.size(); ++i) seg.by_start[i] = std::uint32_t(i);
    // A stable sort keeps file order among equal starts, so a later stick item still overrides an
    // earlier one.
    std::stable_sort(seg.by_start.begin(), seg.by_start.end(),
                     [&seg](std::uint32_t a, std::uint32_t b) { return seg.items[a].start < seg.items[b].start; });
  }
  return out;
}

// The occurrence is k = min(d / every, count - 1), active while d - k * every < length. With start
// 100, every 30, count 4, length 5: rel 164 is active, rel 165 gives 65 - 60 = 5 and is not.
bool press_active(const Item& item, i64 rel) {
  if (rel < item.start) return false;
  // rel >= start, so the distance fits unsigned whatever the signs.
  const u64 d = u64(rel) - u64(item.start);
  u64 k = 0;
  if (item.every > 0 && item.count > 1) k = std::min<u64>(d / u64(item.every), u64(item.count - 1));
  return d - k * u64(item.every > 0 ? item.every : 0) < u64(std::max<i64>(item.length, 1));
}

// start + every * (count - 1) + length: the same example ends at 100 + 90 + 5 = 195. Any overflow
// gives INT64_MAX, so the item never ends.
i64 item_end(const Item& item) {
  if (item.kind == kBot) return INT64_MAX;
  i64 span = 0, end = 0;
  const i64 repeats = item.every > 0 && item.count > 1 ? i64(item.count - 1) : 0;
  if (__builtin_mul_overflow(item.every > 0 ? item.every : 0, repeats, &span) ||
      __builtin_add_overflow(span, std::max<i64>(item.length, 1), &span) ||
      __builtin_add_overflow(item.start, span, &end))
    return INT64_MAX;
  return end;
}

// An event at 0 has not happened, and one before since is stale. If event + offset overflows, only
// a negative offset counts as already due.
bool anchor_due(i64 event, i64 since, i64 offset, i64 f) {
  if (event == 0 || event < since) return false;
  i64 due = 0;
  if (__builtin_add_overflow(event, offset, &due)) return offset < 0;
  return f >= due;
}

// Parts without '=' and unknown keys are ignored; period and hold are at least 1, and dash=0 turns
// dashing off.
Bot bot_settings(const std::string& text) {
  Bot bot;
  for (const std::string& part : split(text, ',')) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(part.substr(0, eq));
    const std::int32_t v = to_i32(part.substr(eq + 1));
    if (key == "period") bot.period = std::max(v, 1);
    else if (key == "hold") bot.hold = std::max(v, 1);
    else if (key == "dash") bot.dash = v != 0;
  }
  return bot;
}

// Always sets the bits kButtons gives RIGHT and, with dash, Y, plus full right stick. After 16
// positions, slot (n - back) % 64 is the one written back frames ago. Defaults hold 22 and period
// 40: a jump at 100 holds B through 121, and one on ground comes from 125 if stuck (x gained under
// 0.05 over 12 frames), else at 140.
void bot_step(Bot& bot, nx::plat::PadState& pad, i64 f, const float* xs, const float* ys, i64 n,
              bool player_valid) {
  pad.buttons |= 0x4000;
  if (bot.dash) pad.buttons |= 0x8;
  pad.lx = 32767;
  if (n < 16 || !player_valid) return;
  auto at = [n](i64 back) { return size_t((n - back) % 64); };
  const bool ground = std::fabs(ys[at(1)] - ys[at(2)]) < 1e-4f && std::fabs(ys[at(2)] - ys[at(3)]) < 1e-4f;
  if (f < bot.last_jump + bot.hold) {
    pad.buttons |= 0x2;
    return;
  }
  if (ground && f >= bot.last_jump + bot.hold + 3) {
    if (xs[at(1)] - xs[at(13)] < 0.05f || f >= bot.last_jump + bot.period) {
      bot.last_jump = f;
      pad.buttons |= 0x2;
    }
  }
}

// "end=goal+30" gives name "end", event kGoal, offset 30; a part without '=' or naming no known
// event is logged and skipped.
std::vector<Shot> parse_shots(const std::string& text) {
  std::vector<Shot> out;
  for (const std::string& part : split(text, ',')) {
    const size_t eq = part.find('=');
    Shot shot;
    if (eq != std::string::npos) {
      shot.name = trim(part.substr(0, eq));
      const size_t plus = part.find('+', eq);
      shot.event = event_named(trim(part.substr(eq + 1, plus == std::string::npos ? std::string::npos : plus - eq - 1)));
      if (plus != std::string::npos) shot.offset = to_i64(part.substr(plus + 1));
    }
    if (shot.event < 0) {
      log("play: cannot read shot '%s'", part.c_str());
      continue;
    }
    out.push_back(std::move(shot));
  }
  return out;
}

// Values are hexadecimal, with or without "0x"; pos and vel keep the low 32 bits, and keys left
// out keep the defaults.
Layout parse_layout(const std::string& text, Layout layout) {
  for (const std::string& part : split(text, ',')) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(part.substr(0, eq));
    const u64 v = std::strtoull(part.c_str() + eq + 1, nullptr, 16);
    if (key == "vt") layout.vt = v;
    else if (key == "pos") layout.pos = std::uint32_t(v);
    else if (key == "vel") layout.vel = std::uint32_t(v);
  }
  return layout;
}

// Names carrying stick values are skipped, since sticks are written as numbers; other names come
// first, then D-pad ones. Buttons 0x4001 with lx 32767, held 10 frames from 200, give
// "200:A+DRIGHT:10:32767,0", which parses back to the same state.
std::string press_line(const nx::plat::PadState& pad, i64 start, i64 length) {
  const bool sticks = pad.lx || pad.ly || pad.rx || pad.ry;
  if (pad.buttons == 0 && !sticks) return {};
  std::string names;
  auto add = [&names](const char* n) {
    if (!names.empty()) names += '+';
    names += n;
  };
  for (const ButtonName& b : kButtons)
    if (b.x == 0 && b.y == 0 && b.name[0] != 'D' && (pad.buttons & b.bits)) add(b.name);
  for (const ButtonName& b : kButtons)
    if (b.x == 0 && b.y == 0 && b.name[0] == 'D' && (pad.buttons & b.bits)) add(b.name);
  // A stick-only state is written as NONE so the line still parses as a press.
  if (names.empty()) names = "NONE";
  char buf[160];
  std::string line = names;
  std::snprintf(buf, sizeof buf, "%lld:", (long long)start);
  line = buf + line;
  std::snprintf(buf, sizeof buf, ":%lld", (long long)length);
  line += buf;
  if (sticks) {
    std::snprintf(buf, sizeof buf, ":%d,%d", pad.lx, pad.ly);
    line += buf;
    if (pad.rx || pad.ry) {
      std::snprintf(buf, sizeof buf, ",%d,%d", pad.rx, pad.ry);
      line += buf;
    }
  }
  return line + "\n";
}

}  // namespace nx::play
