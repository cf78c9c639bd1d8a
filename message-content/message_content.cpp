/*
 * Turns line feeds into HTML breaks, derives the plain body from that HTML, and keeps the HTML
 * only where the two differ.
 */
#include "message-content/message_content.h"

#include <cstring>
#include <utility>

#include "message-content/html_to_text.h"

namespace messagecontent {

MessageContent BuildMessageContent(std::string text) {
  // memchr finds the line feeds faster than a count byte by byte: long plans have few of them.
  size_t lineFeeds = 0;
  const char* const end = text.data() + text.size();
  // Stepping past a final line feed lands on end, where the zero length ends the search.
  for (const char* lf = text.data();
       (lf = static_cast<const char*>(std::memchr(lf, '\n', static_cast<size_t>(end - lf)))) != nullptr; ++lf) {
    ++lineFeeds;
  }
  std::string htmlText;
  if (lineFeeds == 0) {
    htmlText = std::move(text);
  } else {
    // Each one-byte line feed becomes four bytes: "a\nb" needs 3 + 1 * 3 = 6.
    htmlText.reserve(text.size() + lineFeeds * 3);
    const std::string_view rest = text;
    for (size_t pos = 0;;) {
      const size_t lf = rest.find('\n', pos);
      // For the last piece lf is npos, so the count is oversized and substr cuts it to what
      // remains.
      htmlText.append(rest.substr(pos, lf - pos));
      if (lf == std::string_view::npos) break;
      htmlText += "<br>";
      pos = lf + 1;
    }
  }
  MessageContent content;
  content.MsgType = kMsgTypeText;
  if (htmlText.empty()) return content;
  content.Body = HtmlToText(htmlText);
  if (content.Body != htmlText) {
    content.Format = kFormatHtml;
    content.FormattedBody = std::move(htmlText);
  }
  return content;
}

}  // namespace messagecontent
