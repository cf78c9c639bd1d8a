// Any text as a message's HTML text: its content and the JSON posted, and the text converted
// between two "<br>", the way composed texts begin and end, so that the parser is already in the
// body when the input starts and no tag is left unfinished at the very end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/message_content_check.h"
#include "message-content/html_to_text.h"
#include "message-content/message_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);

  const std::string document = "<br>" + std::string(input) + "<br>";
  fuzz::CheckPlainText(document, messagecontent::HtmlToText(document));

  const messagecontent::MessageContent content = messagecontent::BuildMessageContent(std::string(input));
  fuzz::CheckContent(input, content);
  return 0;
}
