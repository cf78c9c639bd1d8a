/*
 * Checks how an untagged plain scalar gets its tag from its text alone, and how a full tag is
 * shortened. The first test runs a table of spellings through ResolvePlain, setting accepted forms
 * beside near misses that must fall back to another tag. The second compares ShortTag results
 * directly. The tests share no state, so their order does not matter.
 */
#include "modules/config/yaml_resolve.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ResolvePlain, TypesUntaggedPlainScalars) {
  // Letter case matters: Null is a null but nULL is a string. Dates are checked against the
  // calendar: 2000-02-29 passes as a leap day, while 2001-02-30 stays a string.
  struct Case {
    const char* text;
    std::string_view want;
  } cases[] = {
      {"", kNullTag},
      {"~", kNullTag},
      {"null", kNullTag},
      {"Null", kNullTag},
      {"NULL", kNullTag},
      {"nULL", kStrTag},
      {"y", kBoolTag},
      {"Yes", kBoolTag},
      {"on", kBoolTag},
      {"OFF", kBoolTag},
      {"n", kBoolTag},
      {"False", kBoolTag},
      {"yEs", kStrTag},
      {"0", kIntTag},
      {"-17", kIntTag},
      {"+17", kIntTag},
      {"1_000", kIntTag},
      {"0x1F", kIntTag},
      {"0o17", kIntTag},
      {"0b101", kIntTag},
      {"-0b101", kIntTag},
      {"0777", kIntTag},
      {"9223372036854775807", kIntTag},
      {"-9223372036854775808", kIntTag},
      {"18446744073709551615", kIntTag},    // fits unsigned 64 bits
      {"18446744073709551616", kFloatTag},  // too big for an integer, still a number
      {"0x1FFFFFFFFFFFFFFFF", kStrTag},     // too big, and no float form
      {"089", kFloatTag},                   // not octal, but a decimal float form
      {"0x", kStrTag},
      {"1.5", kFloatTag},
      {"1.", kFloatTag},
      {"-1.5e3", kFloatTag},
      {"1e3", kFloatTag},
      {".5", kFloatTag},
      {".5e-3", kFloatTag},
      {"1e999", kStrTag},  // overflows a double
      {".", kStrTag},
      {".inf", kFloatTag},
      {"-.Inf", kFloatTag},
      {"+.INF", kFloatTag},
      {".NaN", kFloatTag},
      {".nAn", kStrTag},
      {"1.2.3", kStrTag},
      {"2001-12-14", kTimestampTag},
      {"2001-1-2", kTimestampTag},
      {"2001-12-14t21:59:43.10-05:00", kTimestampTag},
      {"2001-12-14T21:59:43Z", kTimestampTag},
      {"2001-12-14 21:59:43.10 -5", kTimestampTag},
      {"2001-12-14 21:59:43.10", kTimestampTag},
      {"2001-02-30", kStrTag},
      {"2000-02-29", kTimestampTag},
      {"2001-13-01", kStrTag},
      {"2001-12-14x", kStrTag},
      {"<<", kMergeTag},
      {"hello", kStrTag},
      {"-", kStrTag},
      {"+", kStrTag},
      {"- a", kStrTag},
  };
  for (const Case& c : cases) {
    // Names the failing text; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResolvePlain(c.text), c.want);
  }
}

TEST(ShortTag, AbbreviatesOnlyTheYamlNamespace) {
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:seq"), "!!seq");
  EXPECT_EQ(ShortTag("!foo"), "!foo");
  EXPECT_EQ(ShortTag("!"), "!");
  // Also begins with "tag:" but names another authority, so shortening on that prefix alone would
  // fail here.
  EXPECT_EQ(ShortTag("tag:example.com,2000:app"), "tag:example.com,2000:app");
}

}  // namespace
}  // namespace config
