// The progress-line reader against sscanf with the protocol's own format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "launcher/job.h"

// sscanf with "progress %f %511[^\n]" is the reference: a line counts when at least the number
// converts, and the caption is at most 511 bytes up to the first newline. parse_progress must give
// the same yes or no and the same values.
TEST(ProgressLine, ReadsAsSscanfDoes) {
  // The string with an explicit length of 16 keeps its embedded NUL, but c_str() makes sscanf stop
  // at it. The 600-byte caption checks the 511-byte cut.
  const std::string lines[] = {
      "progress 0.5",         "progress 0.5 Step",      "progress0.25",           "progress 5.",
      "progress .5 x",        "progress 1e-1 x",        "progress 1e",            "progress 0.5abc",
      "progress +0.5",        "progress -3 Down",       "progress nan",           "progress inf",
      "progress 0x1p-1",      "progress 1.2.3",         "progress \t0.5 \t cap ", "progress",
      "progress abc",         "progresses 0.5",         "progress .",             "progress 0.5 \n next",
      "progress 1" + std::string(60, '0'),              "progress 0.5 " + std::string(600, 'c'),
      std::string("progress 0.5 a\0b", 16),             "plain",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Zeroed so that a line whose caption does not convert expects an empty caption.
    char text[512] = {};
    float want = -99.0f;
    const bool want_ok = std::sscanf(line.c_str(), "progress %f %511[^\n]", &want, text) >= 1;
    float got = -99.0f;
    // Starts as "old" so that a line with a number but no caption shows parse_progress clearing
    // the caption rather than leaving it.
    std::string caption = "old";
    ASSERT_EQ(nx::launcher::parse_progress(line, got, caption), want_ok);
    if (!want_ok) continue;
    // NaN never equals itself, so only its kind is compared.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(caption, text);
  }
}
