// The content of the posted room message: the HTML text and its plain-text fallback (see
// html_to_text.h for how the one is made from the other).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "modules/json/json.h"

namespace messagecontent {

// The content of an "m.room.message" event. Only MsgType, Body, Format and FormattedBody are ever
// filled here; the other members exist so the record describes the whole event content.
struct MessageContent {
  std::string MsgType;
  std::string Body;
  std::string Format;
  std::string FormattedBody;
  std::string GeoUri;
  std::string Url;
  json::Value Info;  // file information; null when absent
  json::Value File;  // an encrypted file; null when absent
  std::shared_ptr<MessageContent> NewContent;
  json::Value RelatesTo;  // null when absent
  std::string To;
  std::string FromDevice;
  std::vector<std::string> Methods;
  // Local only, never written: whether a reply fallback was taken out of the bodies.
  bool replyFallbackRemoved = false;
};

inline constexpr std::string_view kMsgTypeText = "m.text";
inline constexpr std::string_view kFormatHtml = "org.matrix.custom.html";

// The text with every LF turned into "<br>" becomes the formatted body; the body is its plain text.
// When the two are equal only msgtype and body are set; an empty text gives an empty body alone.
// A text without LF is taken over as the formatted body, not copied.
MessageContent BuildMessageContent(std::string text);

}  // namespace messagecontent

template <>
struct json::Record<messagecontent::MessageContent> {
  using T = messagecontent::MessageContent;
  static constexpr std::string_view Name = "MessageContent";
  static constexpr auto Fields = std::tuple{
      json::Field{"msgtype", &T::MsgType, json::Write::OmitEmpty},
      json::Field{"body", &T::Body, json::Write::Always},
      json::Field{"format", &T::Format, json::Write::OmitEmpty},
      json::Field{"formatted_body", &T::FormattedBody, json::Write::OmitEmpty},
      json::Field{"geo_uri", &T::GeoUri, json::Write::OmitEmpty},
      json::Field{"url", &T::Url, json::Write::OmitEmpty},
      json::Field{"info", &T::Info, json::Write::OmitEmpty},
      json::Field{"file", &T::File, json::Write::OmitEmpty},
      json::Field{"m.new_content", &T::NewContent, json::Write::OmitEmpty},
      json::Field{"m.relates_to", &T::RelatesTo, json::Write::OmitEmpty},
      json::Field{"to", &T::To, json::Write::OmitEmpty},
      json::Field{"from_device", &T::FromDevice, json::Write::OmitEmpty},
      json::Field{"methods", &T::Methods, json::Write::OmitEmpty},
  };
};
