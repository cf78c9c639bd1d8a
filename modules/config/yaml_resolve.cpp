#include "modules/config/yaml_resolve.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace config {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Named {
  std::string_view text;
  std::string_view tag;
};

constexpr std::array kNamed = {
    Named{"y", kBoolTag},      Named{"Y", kBoolTag},      Named{"yes", kBoolTag},    Named{"Yes", kBoolTag},
    Named{"YES", kBoolTag},    Named{"true", kBoolTag},   Named{"True", kBoolTag},   Named{"TRUE", kBoolTag},
    Named{"on", kBoolTag},     Named{"On", kBoolTag},     Named{"ON", kBoolTag},     Named{"n", kBoolTag},
    Named{"N", kBoolTag},      Named{"no", kBoolTag},     Named{"No", kBoolTag},     Named{"NO", kBoolTag},
    Named{"false", kBoolTag},  Named{"False", kBoolTag},  Named{"FALSE", kBoolTag},  Named{"off", kBoolTag},
    Named{"Off", kBoolTag},    Named{"OFF", kBoolTag},    Named{"", kNullTag},       Named{"~", kNullTag},
    Named{"null", kNullTag},   Named{"Null", kNullTag},   Named{"NULL", kNullTag},   Named{".nan", kFloatTag},
    Named{".NaN", kFloatTag},  Named{".NAN", kFloatTag},  Named{".inf", kFloatTag},  Named{".Inf", kFloatTag},
    Named{".INF", kFloatTag},  Named{"+.inf", kFloatTag}, Named{"+.Inf", kFloatTag}, Named{"+.INF", kFloatTag},
    Named{"-.inf", kFloatTag}, Named{"-.Inf", kFloatTag}, Named{"-.INF", kFloatTag}, Named{"<<", kMergeTag},
};

// An integer as a C-like literal: optional sign, then 0x/0o/0b (followed by
// at least one more character), a leading 0 for octal, or plain decimal;
// within int64 when signed, uint64 when not (no sign allowed then).
bool IsInteger(std::string_view s, bool isSigned) {
  if (s.empty()) return false;
  bool negative = false;
  if (isSigned && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  unsigned base = 10;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    if (value > (UINT64_MAX - digit) / base) return false;
    value = value * base + digit;
  }
  if (!isSigned) return true;
  return negative ? value <= (std::uint64_t{1} << 63) : value < (std::uint64_t{1} << 63);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool MatchesFloatForm(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// A float whose magnitude fits a double; an overflowing literal is no float.
bool IsFiniteFloat(std::string_view s) {
  std::string text(s);
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  return !std::isinf(value);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-M-D, optionally followed by T, t or blanks and H:MM:SS[.fraction]
// with an optional zone (Z or +-H[:MM], blanks allowed before it).
bool IsTimestamp(std::string_view s) {
  std::size_t i = 0;
  auto number = [&](std::size_t minDigits, std::size_t maxDigits, int* out) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < maxDigits) value = value * 10 + (s[i++] - '0');
    *out = value;
    return i - start >= minDigits;
  };
  auto take = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  int year, month, day;
  if (!number(4, 4, &year) || !take('-') || !number(1, 2, &month) || !take('-') || !number(1, 2, &day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (i == s.size()) return true;

  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return false;
  }
  int hour, minute, second;
  if (!number(1, 2, &hour) || !take(':') || !number(2, 2, &minute) || !take(':') || !number(2, 2, &second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  if (take('.')) {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  if (take('Z')) return i == s.size();
  if (!take('+') && !take('-')) return false;
  int zoneHour, zoneMinute;
  if (!number(1, 2, &zoneHour)) return false;
  if (take(':') && !number(2, 2, &zoneMinute)) return false;
  return i == s.size();
}

}  // namespace

bool IsNullForm(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string_view ResolvePlain(std::string_view text) {
  for (const Named& named : kNamed) {
    if (named.text == text) return named.tag;
  }
  char first = text[0];  // not empty: "" is among the named forms
  if (first == '.') {
    std::string_view rest = text.substr(1);
    std::size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
    // ".5", ".5e3": the form needs digits right after the point.
    if (digits > 0 && MatchesFloatForm(text) && IsFiniteFloat(text)) return kFloatTag;
    return kStrTag;
  }
  if (!IsDigit(first) && first != '+' && first != '-') return kStrTag;

  if (IsTimestamp(text)) return kTimestampTag;
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain.push_back(c);
  }
  if (IsInteger(plain, true) || IsInteger(plain, false)) return kIntTag;
  if (MatchesFloatForm(plain) && IsFiniteFloat(plain)) return kFloatTag;
  return kStrTag;
}

bool IsStandardTag(std::string_view tag) {
  static constexpr std::string_view kKnown[] = {kNullTag, kBoolTag,   kIntTag,   kFloatTag, kTimestampTag,
                                                kStrTag,  kBinaryTag, kMergeTag, kSeqTag,   kMapTag};
  return std::find(std::begin(kKnown), std::end(kKnown), tag) != std::end(kKnown);
}

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kTagPrefix)) return "!!" + std::string(tag.substr(kTagPrefix.size()));
  return std::string(tag);
}

}  // namespace config
