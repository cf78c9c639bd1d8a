// The content states apart from data: RCDATA and RAWTEXT, script data with its escapes, PLAINTEXT and
// CDATA sections.
#include <cstddef>
#include <string>

#include "modules/html/tokenizer_impl.h"

namespace html::detail {

const Token* TokenizerImpl::RcdataState(bool references) {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '<', references ? '&' : '<', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    if (*q == '&') {
      q = CharacterReference(q, run, false);
    } else if (*q == '\0') {
      run.Other(kReplacement);
      ++q;
    } else if (AppropriateEndTag(q)) {
      return EndTag(q + 2);
    } else {
      // A "<" that opens no end tag is text, and so is what follows it up to the next stop.
      run.Input(q, q + 1);
      ++q;
    }
  }
}

// "</" and the name of the last start tag, then white space, "/" or ">".
bool TokenizerImpl::AppropriateEndTag(const char* lt) const {
  const std::string& lastStartTag = LastStartTag();
  const std::size_t n = lastStartTag.size();
  if (n == 0 || static_cast<std::size_t>(end - lt) < n + 3 || lt[1] != '/') return false;
  const char* name = lt + 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (!Is(name[i], kAlpha) || Lower(name[i]) != lastStartTag[i]) return false;
  }
  const char after = name[n];
  return Is(after, kWhite) || after == '/' || after == '>';
}

// NOLINTNEXTLINE(readability-function-size): the script data states and their escapes as one machine
const Token* TokenizerImpl::ScriptDataState() {
  // The script data states that only pass characters on, as one local state: the escaped states
  // follow "<!--", the double-escaped ones a "<script" inside that.
  enum class Sub : std::uint8_t { Plain, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  Sub sub = Sub::Plain;
  const char* q = p;
  const char* s = q;  // start of the input not yet in the run
  // "script" and then white space, "/" or ">", at b.
  auto scriptWord = [&](const char* b) {
    return end - b >= 7 && EqualsLowered(b, "script") && (Is(b[6], kWhite) || b[6] == '/' || b[6] == '>');
  };
  for (;;) {
    // Skip what no state looks at.
    if (sub == Sub::Plain) {
      q = FindByte(q, end, '<', '\0', '\0');
    } else if (sub == Sub::Escaped || sub == Sub::Double) {
      q = FindByte(q, end, '-', '<', '\0');
    }
    if (q == end) break;
    const char c = *q;
    if (c == '\0') {
      run.Input(s, q);
      run.Other(kReplacement);
      s = ++q;
      if (sub == Sub::EscapedDash || sub == Sub::EscapedDashDash) sub = Sub::Escaped;
      if (sub == Sub::DoubleDash || sub == Sub::DoubleDashDash) sub = Sub::Double;
      continue;
    }
    switch (sub) {
      case Sub::Plain:
        if (c == '<') {
          if (AppropriateEndTag(q)) {
            run.Input(s, q);
            return EndTag(q + 2);
          }
          if (end - q >= 2 && q[1] == '!') {
            q += 2;
            if (q < end && *q == '-') {
              ++q;
              if (q < end && *q == '-') {
                ++q;
                sub = Sub::EscapedDashDash;
              }
            }
            continue;
          }
        }
        ++q;
        break;
      case Sub::Escaped:
      case Sub::EscapedDash:
      case Sub::EscapedDashDash:
        if (c == '-') {
          sub = sub == Sub::Escaped ? Sub::EscapedDash : Sub::EscapedDashDash;
        } else if (c == '<') {
          if (AppropriateEndTag(q)) {
            run.Input(s, q);
            return EndTag(q + 2);
          }
          if (scriptWord(q + 1)) {
            q += 8;
            sub = Sub::Double;
            continue;
          }
          sub = Sub::Escaped;
        } else if (c == '>' && sub == Sub::EscapedDashDash) {
          sub = Sub::Plain;
        } else {
          sub = Sub::Escaped;
        }
        ++q;
        break;
      case Sub::Double:
      case Sub::DoubleDash:
      case Sub::DoubleDashDash:
        if (c == '-') {
          sub = sub == Sub::Double ? Sub::DoubleDash : Sub::DoubleDashDash;
        } else if (c == '<') {
          if (end - q >= 2 && q[1] == '/' && scriptWord(q + 2)) {
            q += 9;
            sub = Sub::Escaped;
            continue;
          }
          sub = Sub::Double;
        } else if (c == '>' && sub == Sub::DoubleDashDash) {
          sub = Sub::Plain;
        } else {
          sub = Sub::Double;
        }
        ++q;
        break;
    }
  }
  run.Input(s, q);
  return EmitEof();
}

const Token* TokenizerImpl::PlaintextState() {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '\0', '\0', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    run.Other(kReplacement);
    ++q;
  }
}

const Token* TokenizerImpl::CdataSectionState() {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, ']', '\0', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    if (*q == '\0') {
      p = q + 1;
      return Emit(nul);
    }
    if (end - q >= 3 && q[1] == ']' && q[2] == '>') {
      p = q + 3;
      mode = Mode::Data;
      return run.Empty() ? nullptr : FlushRun();
    }
    run.Input(q, q + 1);
    ++q;
  }
}

}  // namespace html::detail
