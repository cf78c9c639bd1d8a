// Splits an HTML text into the tokens of the HTML standard's tokenizer, one token per call.
//
// The tokenizer recovers from every parse error as the standard says and reports none. Tree
// construction drives it: it asks for one token at a time and, between two calls, may switch the
// tokenizer's state (after "title", "script", "plaintext"...) and say whether a "<![CDATA[" may open a
// CDATA section. The input stream's preprocessing (CR LF and a lone CR read as LF) is done here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace html {

namespace detail {
struct TokenizerImpl;
}

// The states tree construction (and the tests) start or switch the tokenizer in.
enum class TokenizerState : uint8_t { Data, Rcdata, Rawtext, ScriptData, Plaintext, CdataSection };

enum class TokenKind : uint8_t {
  Doctype,
  StartTag,
  EndTag,
  Comment,
  // A run of characters, never holding U+0000. Runs may be cut anywhere between two characters;
  // a consumer that needs whole runs joins them.
  Characters,
  // One U+0000 passed on as it is (in the data state and in a CDATA section); elsewhere the
  // tokenizer has already made it U+FFFD.
  Null,
  EndOfFile,
};

struct TokenAttribute {
  std::string name;   // ASCII capitals lowered
  std::string value;  // character references decoded
};

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  // Start and end tags: the tag name, ASCII capitals lowered.
  std::string name;
  // Start tags: whether the tag ended in "/>".
  bool selfClosing = false;
  // Start tags: the attributes in source order; of a repeated name only the first is kept.
  std::vector<TokenAttribute> attributes;
  // Characters: the characters; Comment: the comment's data. Valid until the next call of Next.
  std::string_view data;
  // Doctype: its name and identifiers, each absent when the doctype does not give it.
  std::optional<std::string> doctypeName, publicId, systemId;
  bool forceQuirks = false;
};

class Tokenizer {
 public:
  // The text must outlive the tokenizer. It is read as UTF-8; bytes of 0x80 and above are passed on
  // as they stand, so the caller repairs ill-formed UTF-8 first.
  explicit Tokenizer(std::string_view text);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Tree construction switches the state after the start tags that say so.
  void SwitchTo(TokenizerState state);
  // The name of the last start tag emitted, for the standard's "appropriate end tag token". The
  // tokenizer records it on every start tag it emits; tests set it before the first token.
  void SetLastStartTag(std::string_view name);
  // Whether "<![CDATA[" opens a CDATA section (the adjusted current node is not an HTML element)
  // rather than a bogus comment. Tree construction sets it before each call of Next.
  void AllowCdata(bool allowed);

  // The next token; after the end of the text EndOfFile, on this and every further call. The token
  // belongs to the tokenizer and is overwritten by the next call.
  const Token& Next() {
    // Half the tokens are a tag read on the call before, behind the characters that call handed out:
    // they cost no call.
    if (queued_ != nullptr) return *std::exchange(queued_, nullptr);
    return Read();
  }

 private:
  const Token& Read();

  const Token* queued_ = nullptr;  // set by the implementation
  std::unique_ptr<detail::TokenizerImpl> impl_;
};

}  // namespace html
