#include "message-content/mention.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/ascii/ascii.h"
#include "modules/url/url.h"

namespace messagecontent {
namespace {

// The permalink prefix, "#/", the primary identifier and, when given, "/" and the secondary one.
std::string Permalink(std::string_view primary, std::string_view secondary) {
  std::string p(kPermalinkPrefix);
  p += "#/";
  p += primary;
  if (!secondary.empty()) {
    p += '/';
    p += secondary;
  }
  return p;
}

// The scheme "matrix" (in any case) and a host ending in the permalink host can only come of a
// target that holds "matrix" or an escape: most links are told apart without being parsed.
bool MayBeMatrixLink(std::string_view target) {
  if (target.find('%') != std::string_view::npos) return true;
  static constexpr std::string_view kWord = "matrix";
  if (target.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= target.size(); ++i) {
    if (ascii::StartsWithIgnoringCase(target.substr(i), kWord)) return true;
  }
  return false;
}

}  // namespace

MentionText MentionRule(std::string_view primary, std::string_view secondary, bool textIsPrimary) {
  if (primary.empty() || primary[0] == '@') return {true, ""};  // a user, or no identifier
  if (!secondary.empty()) return {false, Permalink(primary, secondary)};
  if (primary[0] == '!' && textIsPrimary) return {false, Permalink(primary, "")};
  if (primary[0] == '#') return {false, std::string(primary)};
  return {true, " (" + Permalink(primary, "") + ")"};
}

std::string MentionToText(std::string_view text, std::string_view primary, std::string_view secondary) {
  MentionText m = MentionRule(primary, secondary, text == primary);
  return m.keepsLinkText ? std::string(text) + m.text : std::move(m.text);
}

std::optional<MatrixLink> RecognizeMatrixLink(std::string_view target) {
  if (!MayBeMatrixLink(target)) return std::nullopt;
  auto parsed = url::Parse(target);
  if (!parsed) return std::nullopt;
  const url::Url& u = parsed.value();
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
      const size_t slash = s.find('/', pos);
      if (slash == std::string_view::npos) {
        parts.push_back(s.substr(pos));
        return parts;
      }
      parts.push_back(s.substr(pos, slash - pos));
      pos = slash + 1;
    }
  };
  if (u.scheme == "matrix") {
    const std::vector<std::string_view> seg = split(u.opaque);
    if (seg.size() != 2 && seg.size() != 4) return std::nullopt;
    char sigil = 0;
    if (seg[0] == "u" || seg[0] == "user") {
      sigil = '@';
    } else if (seg[0] == "r" || seg[0] == "room") {
      sigil = '#';
    } else if (seg[0] == "roomid") {
      sigil = '!';
    } else {
      return std::nullopt;
    }
    if (seg[1].empty()) return std::nullopt;
    MatrixLink link;
    link.primary.reserve(1 + seg[1].size());
    link.primary += sigil;
    link.primary += seg[1];
    if (seg.size() == 4 && sigil != '@') {
      if ((seg[2] != "e" && seg[2] != "event") || seg[3].empty()) return std::nullopt;
      link.secondary.reserve(1 + seg[3].size());
      link.secondary += '$';
      link.secondary += seg[3];
    }
    return link;
  }
  const std::string host = u.Hostname();
  if (!std::string_view(host).ends_with(kPermalinkHost)) return std::nullopt;
  std::string_view fragment = u.fragment;
  fragment = fragment.substr(0, fragment.find('?'));
  const std::vector<std::string_view> piece = split(fragment);
  if (piece.size() != 2 && piece.size() != 3) return std::nullopt;
  auto isSigil = [](char c) { return c == '@' || c == '#' || c == '!' || c == '$'; };
  if (piece[1].empty() || !isSigil(piece[1][0])) return std::nullopt;
  MatrixLink link;
  link.primary = std::string(piece[1]);
  if (piece.size() == 3 && !piece[2].empty()) {
    if (!isSigil(piece[2][0])) return std::nullopt;
    link.secondary = std::string(piece[2]);
  }
  return link;
}

}  // namespace messagecontent
