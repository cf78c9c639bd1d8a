// The properties every message content has, whatever its text: shared by the fuzz targets of the
// message content and of the composed message.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "message-content/html_to_text.h"
#include "message-content/message_content.h"
#include "modules/json/json.h"

namespace fuzz {

// What holds for every plain text: the document's content is trimmed, and UTF-8 in gives UTF-8 out.
inline void CheckPlainText(std::string_view html, const std::string& plain) {
  FUZZ_CHECK(EdgeSpace(plain, false) == 0 && EdgeSpace(plain, true) == 0, plain);
  if (IsUtf8(html)) FUZZ_CHECK(IsUtf8(plain), plain);
}

inline std::string LineBreaksAsTags(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// The content BuildMessageContent made of `text`: its bodies, and its JSON as posted.
inline void CheckContent(std::string_view text, const messagecontent::MessageContent& c) {
  FUZZ_CHECK(c.MsgType == "m.text", c.MsgType);
  if (text.empty()) {
    FUZZ_CHECK(c.Body.empty() && c.Format.empty() && c.FormattedBody.empty(), c.Body);
    return;
  }
  const std::string html = LineBreaksAsTags(text);
  FUZZ_CHECK(c.Body == messagecontent::HtmlToText(html), c.Body);
  if (c.Body == html) {
    FUZZ_CHECK(c.Format.empty() && c.FormattedBody.empty(), c.FormattedBody);
  } else {
    FUZZ_CHECK(c.Format == "org.matrix.custom.html" && c.FormattedBody == html, c.FormattedBody);
  }
  CheckPlainText(html, c.Body);

  // The posted JSON: no raw angle bracket or ampersand, and, from UTF-8 texts, the same content back.
  const std::string written = json::Marshal(c);
  FUZZ_CHECK(written.find_first_of("<>&") == std::string::npos, written);
  FUZZ_CHECK(json::CheckSyntax(written).has_value(), written);
  if (IsUtf8(text)) {
    messagecontent::MessageContent back;
    FUZZ_CHECK(json::Unmarshal(written, back).has_value(), written);
    FUZZ_CHECK(back.MsgType == c.MsgType && back.Body == c.Body && back.Format == c.Format &&
                   back.FormattedBody == c.FormattedBody,
               written);
  }
}

}  // namespace fuzz
