// Matrix links inside the message: recognising them and choosing their plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modules/url/url.h"

namespace messagecontent {

// What MentionToText makes of a link, so the converter can keep a link text in place.
enum class MentionKind {
  Text,               // the link text (a user, or no identifier)
  EventPermalink,     // the permalink of the room and the event
  RoomPermalink,      // the permalink of the room (the link text is the room ID)
  Primary,            // the room alias
  TextWithPermalink,  // the link text, " (", the permalink, ")"
};
// textIsPrimary: the link text equals the primary identifier.
MentionKind ClassifyMention(std::string_view primary, std::string_view secondary, bool textIsPrimary);

// The permalink prefix, "#/", the primary identifier and, when given, "/" and the secondary one.
std::string Permalink(std::string_view primary, std::string_view secondary);

struct MatrixLink {
  std::string primary;    // with its sigil
  std::string secondary;  // an event ID with "$", or empty
};

// A "matrix:" URI, or a permalink (a host ending in the permalink host, the identifiers in the
// fragment); anything else, a target that is no URL included, is no Matrix link.
std::optional<MatrixLink> RecognizeMatrixLink(std::string_view target);

}  // namespace messagecontent
