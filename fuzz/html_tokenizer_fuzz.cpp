// Any text through the HTML tokenizer, driven the way tree construction drives it: the first byte
// picks the state to start in and whether CDATA sections may open; after the start tags that say so
// the state is switched. Properties: every token moves on through the text (at most one token per
// byte, then one end of file, answered again ever after); no character token is empty or holds a
// U+0000; and from well-formed UTF-8 every text, name and value is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "modules/html/tokenizer.h"

namespace {

using html::Token;
using html::TokenizerState;
using html::TokenKind;

// The state tree construction switches to after a start tag of this name, if any.
bool StateAfter(std::string_view name, TokenizerState& state) {
  if (name == "title" || name == "textarea") {
    state = TokenizerState::Rcdata;
  } else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
             name == "noscript") {
    state = TokenizerState::Rawtext;
  } else if (name == "script") {
    state = TokenizerState::ScriptData;
  } else if (name == "plaintext") {
    state = TokenizerState::Plaintext;
  } else {
    return false;
  }
  return true;
}

// The properties of one token: texts well-formed where the input is, no empty names, no NUL in a run
// of characters, names of the first 64 attributes distinct.
void CheckToken(const Token& tok, std::string_view text, bool utf8) {
  switch (tok.kind) {
    case TokenKind::Characters:
      FUZZ_CHECK(!tok.data.empty(), text);
      FUZZ_CHECK(tok.data.find('\0') == std::string_view::npos, tok.data);
      if (utf8) FUZZ_CHECK(fuzz::IsUtf8(tok.data), tok.data);
      break;
    case TokenKind::Null: FUZZ_CHECK(tok.data == std::string_view("\0", 1), text); break;
    case TokenKind::StartTag: {
      FUZZ_CHECK(!tok.name.empty(), text);
      if (utf8) FUZZ_CHECK(fuzz::IsUtf8(tok.name), tok.name);
      for (size_t i = 0; i < tok.attributes.size(); ++i) {
        const html::TokenAttribute& a = tok.attributes[i];
        FUZZ_CHECK(!a.name.empty(), text);
        if (utf8) FUZZ_CHECK(fuzz::IsUtf8(a.name) && fuzz::IsUtf8(a.value), a.name + "=" + a.value);
        if (i < 64) {
          for (size_t k = 0; k < i; ++k) FUZZ_CHECK(tok.attributes[k].name != a.name, a.name);
        }
      }
      break;
    }
    case TokenKind::EndTag:
      FUZZ_CHECK(!tok.name.empty() && tok.attributes.empty() && !tok.selfClosing, text);
      if (utf8) FUZZ_CHECK(fuzz::IsUtf8(tok.name), tok.name);
      break;
    case TokenKind::Comment:
      if (utf8) FUZZ_CHECK(fuzz::IsUtf8(tok.data), tok.data);
      break;
    case TokenKind::Doctype:
      if (utf8) {
        for (const auto* s : {&tok.doctypeName, &tok.publicId, &tok.systemId}) {
          if (*s) FUZZ_CHECK(fuzz::IsUtf8(**s), **s);
        }
      }
      break;
    case TokenKind::EndOfFile: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  const bool utf8 = fuzz::IsUtf8(text);

  html::Tokenizer t(text);
  static const TokenizerState kStates[] = {
      TokenizerState::Data,       TokenizerState::Data,      TokenizerState::Rcdata,       TokenizerState::Rawtext,
      TokenizerState::ScriptData, TokenizerState::Plaintext, TokenizerState::CdataSection, TokenizerState::Data};
  const TokenizerState initial = kStates[control & 7];
  if (initial != TokenizerState::Data) {
    t.SwitchTo(initial);
    if (control & 8) t.SetLastStartTag(initial == TokenizerState::ScriptData ? "script" : "title");
  }
  const bool switching = (control & 16) != 0;
  const bool cdata = (control & 32) != 0;

  for (size_t tokens = 0;; ++tokens) {
    FUZZ_CHECK(tokens <= text.size(), text);
    t.AllowCdata(cdata && (tokens & 1) == 0);
    const Token& tok = t.Next();
    if (tok.kind == TokenKind::EndOfFile) break;
    CheckToken(tok, text, utf8);
    TokenizerState next;
    if (tok.kind == TokenKind::StartTag && switching && StateAfter(tok.name, next)) t.SwitchTo(next);
  }
  for (int i = 0; i < 3; ++i) FUZZ_CHECK(t.Next().kind == TokenKind::EndOfFile, text);
  return 0;
}
