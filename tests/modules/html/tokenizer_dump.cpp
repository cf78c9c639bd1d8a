// Writes the tokens of texts as html5lib's tokenizer tests write them, for compare_tokenizer.py.
//
// Standard input holds records "STATE \x1F LAST-START-TAG \x1F TEXT \x1E" (STATE one of data, rcdata,
// rawtext, script, plaintext, cdata); standard output gets one JSON array of tokens per record, with
// adjacent characters joined.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "modules/html/tokenizer.h"
#include "modules/json/json.h"

namespace {

using html::Token;
using html::TokenizerState;
using html::TokenKind;

// Each record gets a fresh tokenizer, so no state passes from one to the next. Any state name not
// compared here, "data" included, leaves the tokenizer in the state its constructor gave it. An
// empty last start tag means that none is set.
std::string Tokens(std::string_view state, std::string_view last, std::string_view text) {
  html::Tokenizer t(text);
  if (state == "rcdata") t.SwitchTo(TokenizerState::Rcdata);
  if (state == "rawtext") t.SwitchTo(TokenizerState::Rawtext);
  if (state == "script") t.SwitchTo(TokenizerState::ScriptData);
  if (state == "plaintext") t.SwitchTo(TokenizerState::Plaintext);
  if (state == "cdata") t.SwitchTo(TokenizerState::CdataSection);
  if (!last.empty()) t.SetLastStartTag(last);
  auto optional = [](const std::optional<std::string>& s) { return s ? json::QuoteString(*s) : std::string("null"); };
  // The opening bracket counts as one character, so add puts a comma before a token only once out
  // is longer than that.
  std::string out = "[", chars;
  bool inChars = false;
  auto add = [&](const std::string& token) {
    if (out.size() > 1) out += ",";
    out += token;
  };
  // Text is held back until a token of another kind or the end comes; add must not be called for
  // such a token before flush, or the order would be lost.
  auto flush = [&] {
    if (inChars) add("[\"Character\"," + json::QuoteString(chars) + "]");
    chars.clear();
    inChars = false;
  };
  // The pointer is taken again from each call to Next, and what is needed of a token is copied
  // into strings before the following call.
  for (const Token* k = &t.Next(); k->kind != TokenKind::EndOfFile; k = &t.Next()) {
    if (k->kind == TokenKind::Characters || k->kind == TokenKind::Null) {
      chars += k->data;
      inChars = true;
      continue;
    }
    flush();
    if (k->kind == TokenKind::StartTag) {
      std::string attributes;
      for (const html::TokenAttribute& a : k->attributes) {
        attributes += (attributes.empty() ? "" : ",") + json::QuoteString(a.name) + ":" + json::QuoteString(a.value);
      }
      // The fourth element appears for self-closing tags alone: "<br/>" gives
      // ["StartTag","br",{},true], "<br>" stops after the attributes.
      add("[\"StartTag\"," + json::QuoteString(k->name) + ",{" + attributes + "}" + (k->selfClosing ? ",true]" : "]"));
    } else if (k->kind == TokenKind::EndTag) {
      add("[\"EndTag\"," + json::QuoteString(k->name) + "]");
    } else if (k->kind == TokenKind::Comment) {
      add("[\"Comment\"," + json::QuoteString(std::string(k->data)) + "]");
    } else if (k->kind == TokenKind::Doctype) {
      // The last element is the opposite of forceQuirks. A missing name or identifier is written
      // as null, which stays distinct from an empty one, "".
      add("[\"DOCTYPE\"," + optional(k->doctypeName) + "," + optional(k->publicId) + "," + optional(k->systemId) + "," +
          (k->forceQuirks ? "false" : "true") + "]");
    }
  }
  flush();
  return out + "]";
}

}  // namespace

int main() {
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. The records below are views into this string.
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  for (size_t pos = 0; pos < in.size();) {
    size_t end = in.find('\x1E', pos);
    // The last record may lack its \x1E; pos then becomes in.size() + 1 and the loop ends.
    if (end == std::string::npos) end = in.size();
    const std::string_view record(in.data() + pos, end - pos);
    pos = end + 1;
    const size_t a = record.find('\x1F');
    // b is npos if either separator is missing, so one test covers both.
    const size_t b = a == std::string_view::npos ? a : record.find('\x1F', a + 1);
    if (b == std::string_view::npos) {
      std::cerr << "a record without its three fields\n";
      return 2;
    }
    // The text is everything after the second \x1F, further \x1F bytes included. For
    // "data\x1F\x1F<b>" a is 4 and b is 5, which gives "data", "" and "<b>".
    std::cout << Tokens(record.substr(0, a), record.substr(a + 1, b - a - 1), record.substr(b + 1)) << "\n";
  }
  return 0;
}
