// Matrix links inside the message: recognising them and choosing their plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace messagecontent {

inline constexpr std::string_view kPermalinkPrefix = "https://matrix.to/";
inline constexpr std::string_view kPermalinkHost = "matrix.to";

struct MatrixLink {
  std::string primary;    // with its sigil
  std::string secondary;  // an event ID with "$", or empty
};

// A "matrix:" URI, or a permalink (a host ending in the permalink host, the identifiers in the
// fragment); anything else, a target that is no URL included, is no Matrix link.
std::optional<MatrixLink> RecognizeMatrixLink(std::string_view target);

// What becomes of a Matrix link's text in the plain text: it stays, with `text` written after it,
// or `text` takes its place.
struct MentionText {
  bool keepsLinkText;
  std::string text;
};
// textIsPrimary: the link text equals the primary identifier.
MentionText MentionRule(std::string_view primary, std::string_view secondary, bool textIsPrimary);

// The plain text of a link recognised as a Matrix link, from its link text, its primary identifier
// ("@user", "#alias", "!room" or "$event") and its secondary identifier (an event, or empty).
std::string MentionToText(std::string_view text, std::string_view primary, std::string_view secondary);

}  // namespace messagecontent
