// Any text through the whole HTML parser (tokenizer and tree construction) and the plain-text
// converter. The first byte picks the scripting flag (its lowest bit set: off). Properties: the
// tree is sound (every link consistent, no node reached twice, one html element with a head and
// a body or frameset, every text, name and value well-formed UTF-8); the tree whose texts are views
// into the input is the one whose texts are copies; and the plain text is stable: the same for
// both trees, again for the same tree, and what HtmlToText gives, well-formed UTF-8 and trimmed.
// Parsed with a consumer that is handed body's finished children as often as the builder can, the
// children handed over and the tree left at the end make the same tree, and the converter reading
// the tree as it is parsed gives the plain text of the whole tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "message-content/html_to_text.h"
#include "modules/html/html.h"
#include "tests/modules/html/stream_dump.h"
#include "tests/modules/html/tree_check.h"
#include "tests/modules/html/tree_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool scripting = (data[0] & 1) == 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  const html::Document copied = html::Document::Parse(text, {.scripting = scripting});
  const std::string broken = html::testing::CheckTree(copied.Root());
  FUZZ_CHECK(broken.empty(), broken + " in: " + std::string(text));

  // A text of its own for the views, so that a view past the input shows under AddressSanitizer.
  const std::string own(text);
  const html::Document viewed = html::Document::Parse(own, {.scripting = scripting, .textOutlivesDocument = true});
  const std::string dump = html::testing::DumpTree(copied.Root());
  FUZZ_CHECK(html::testing::DumpTree(viewed.Root()) == dump, dump);

  const html::testing::StreamedParse streamed = html::testing::ParseStreamed(own, scripting, 1);
  FUZZ_CHECK(streamed.broken.empty(), streamed.broken + " in: " + std::string(text));
  FUZZ_CHECK(streamed.dump == dump, streamed.dump);

  const std::string plain = messagecontent::DocumentToText(copied.Root());
  FUZZ_CHECK(messagecontent::DocumentToText(viewed.Root()) == plain, plain);
  FUZZ_CHECK(messagecontent::DocumentToText(copied.Root()) == plain, plain);
  FUZZ_CHECK(plain.size() <= messagecontent::kMaxPlainTextBytes, text);
  if (fuzz::IsUtf8(text)) FUZZ_CHECK(fuzz::IsUtf8(plain), plain);
  FUZZ_CHECK(fuzz::EdgeSpace(plain, false) == 0 && fuzz::EdgeSpace(plain, true) == 0, plain);
  if (scripting && text.find('\t') == std::string_view::npos) {
    FUZZ_CHECK(messagecontent::HtmlToText(own) == plain, plain);
    FUZZ_CHECK(messagecontent::HtmlToText(own, 1) == plain, plain);
  }
  return 0;
}
