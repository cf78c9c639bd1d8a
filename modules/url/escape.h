// The escaping rules shared by the URL parser and the escaping functions.
#pragma once

#include <string>
#include <string_view>

#include "modules/result/result.h"

namespace url::detail {

// Each part of a URL has its own set of bytes that may stand unescaped.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

inline bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The sub-delimiters of a URL: "!", "$", "&", "'", "(", ")", "*", "+", ",", ";" and "=".
inline bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

inline bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned char Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool ShouldEscape(unsigned char c, Mode mode);
// Every byte that mode does not let stand becomes %XX (a blank in a query component "+").
std::string Escape(std::string_view s, Mode mode);

// Why a part failed to parse; the caller adds the URL. `piece` is the quoted part of the text, a view
// into the parsed text, so that the caller can mask it when it is a piece of a password.
struct Reason {
  std::string text;
  std::string_view piece{};
};

// Decodes the "%" escapes of s; on failure gives back the reason instead.
result::Result<std::string, Reason> Unescape(std::string_view s, Mode mode);

// Whether s may stand as the written form of a path or fragment: every byte either allowed there
// unescaped or a "%" escape.
bool ValidEncoded(std::string_view s, Mode mode);

}  // namespace url::detail
