// Plan field values of any kind inside the composed message, and any text given to the converter.
//
// The input is split at "|" into field values: seven for today's first entry, seven for the next
// day's, and further pieces make further entries, alternating between the days. The whole input is
// also converted between two "<br>", the way composed texts begin and end: so the parser is already
// in the body when the input starts, and no tag is left unfinished at the very end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "matrix-bot/message_text.h"
#include "matrix-bot/representation.h"
#include "message-content/message_content.h"
#include "modules/json/json.h"

namespace {

using matrixbot::Representation;

// What holds for every plain text: the document's content is trimmed, and UTF-8 in gives UTF-8 out.
void CheckPlainText(std::string_view html, const std::string& plain) {
  FUZZ_CHECK(fuzz::EdgeSpace(plain, false) == 0 && fuzz::EdgeSpace(plain, true) == 0, plain);
  if (fuzz::IsUtf8(html)) FUZZ_CHECK(fuzz::IsUtf8(plain), plain);
}

std::string LineBreaksAsTags(std::string_view text) {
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

void CheckContent(std::string_view text, const messagecontent::MessageContent& c) {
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
  if (fuzz::IsUtf8(text)) {
    messagecontent::MessageContent back;
    FUZZ_CHECK(json::Unmarshal(written, back).has_value(), written);
    FUZZ_CHECK(back.MsgType == c.MsgType && back.Body == c.Body && back.Format == c.Format &&
                   back.FormattedBody == c.FormattedBody,
               written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);

  const std::string document = "<br>" + std::string(input) + "<br>";
  const std::string plain = messagecontent::HtmlToText(document);
  CheckPlainText(document, plain);

  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t bar = input.find('|', start);
    pieces.push_back(input.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::vector<Representation> days[2];
  for (size_t i = 0; i < pieces.size(); i += 7) {
    Representation r;
    std::string* fields[] = {&r.Hour, &r.Class, &r.Representative, &r.Teacher, &r.Subject, &r.Room, &r.Note};
    for (size_t k = 0; k < 7 && i + k < pieces.size(); ++k) *fields[k] = pieces[i + k];
    days[(i / 7) % 2].push_back(std::move(r));
  }
  // A single piece fills today alone; from two entries on both days have one.
  const std::string text = matrixbot::ComposeMessageText(days[0], days[1]);
  const messagecontent::MessageContent content = messagecontent::BuildMessageContent(text);
  CheckContent(text, content);

  // The composed text always holds "<b>", so the content always carries the formatted body, and
  // nothing a value holds can reach back before the first heading.
  FUZZ_CHECK(content.Format == "org.matrix.custom.html", content.Body);
  FUZZ_CHECK(content.Body.starts_with("**Vertretung - Heute**"), content.Body);
  return 0;
}
