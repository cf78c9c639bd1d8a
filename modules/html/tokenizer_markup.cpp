// Markup declarations: comments (and the bogus ones), doctypes, and what opens them.
#include <cstddef>
#include <cstring>
#include <string>

#include "modules/html/tokenizer_impl.h"

namespace html::detail {

const Token* TokenizerImpl::MarkupDeclarationOpen(const char* lt, const char* q) {
  const std::size_t left = static_cast<std::size_t>(end - q);
  if (left >= 2 && q[0] == '-' && q[1] == '-') return Comment(q + 2);
  if (left >= 7 && EqualsLowered(q, "doctype")) return Doctype(q + 7);
  if (left >= 7 && std::memcmp(q, "[CDATA[", 7) == 0) {
    // Whether a CDATA section may open depends on the tree as it stands after the characters
    // before it: they go out first, and the "<" is read again on the next call.
    if (!run.Empty()) {
      p = lt;
      return FlushRun();
    }
    if (allowCdata) {
      p = q + 7;
      mode = Mode::CdataSection;
      return nullptr;
    }
  }
  return BogusComment(q);
}

// ---- comments ----

const Token* TokenizerImpl::EmitComment(const char* q) {
  p = q;
  commentToken.data = comment.View();
  return Emit(commentToken);
}

const Token* TokenizerImpl::EmitCommentAtEof() {
  mode = Mode::Eof;
  return EmitComment(end);
}

// q follows "<!--".
// NOLINTNEXTLINE(readability-function-size): the comment states as one machine, a label a state
const Token* TokenizerImpl::Comment(const char* q) {
  comment.Clear();
  // comment start
  if (q < end && *q == '>') return EmitComment(q + 1);
  if (q < end && *q == '-') {
    // comment start dash
    ++q;
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    if (*q == '-') {
      ++q;
      goto comment_end;
    }
    comment.Input(q - 1, q);
  }

comment_state:
  for (;;) {
    {
      const char* s = q;
      q = FindByte(q, end, '-', '\0', '\0');
      comment.Input(s, q);
    }
    if (q == end) return EmitCommentAtEof();
    if (*q == '\0') {
      comment.Other(kReplacement);
      ++q;
      continue;
    }
    // comment end dash: one "-" read, not yet part of the data
    ++q;
  comment_end_dash:
    if (q == end) return EmitCommentAtEof();
    if (*q != '-') {
      comment.Input(q - 1, q);
      continue;
    }
    ++q;
    break;
  }

comment_end:
  // "--" read, not yet part of the data
  for (;;) {
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    if (*q == '!') break;
    if (*q != '-') {
      comment.Input(q - 2, q);
      goto comment_state;
    }
    comment.Input(q - 2, q - 1);
    ++q;
  }

  // comment end bang: "--!" read, not yet part of the data
  ++q;
  if (q == end) return EmitCommentAtEof();
  if (*q == '>') return EmitComment(q + 1);
  comment.Input(q - 3, q);
  if (*q == '-') {
    ++q;
    goto comment_end_dash;
  }
  goto comment_state;
}

// q is at the first character of the comment's data.
const Token* TokenizerImpl::BogusComment(const char* q) {
  comment.Clear();
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '>', '\0', '\0');
    comment.Input(s, q);
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    comment.Other(kReplacement);
    ++q;
  }
}

// ---- doctypes ----

const Token* TokenizerImpl::EmitDoctype(const char* q) {
  p = q;
  return Emit(doctype);
}

const Token* TokenizerImpl::EmitDoctypeAtEof() {
  doctype.forceQuirks = true;
  mode = Mode::Eof;
  return EmitDoctype(end);
}

// q follows "<!DOCTYPE".
const Token* TokenizerImpl::Doctype(const char* q) {
  doctype.doctypeName.reset();
  doctype.publicId.reset();
  doctype.systemId.reset();
  doctype.forceQuirks = false;

  if (q < end && Is(*q, kWhite)) ++q;
  // before DOCTYPE name
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') {
    doctype.forceQuirks = true;
    return EmitDoctype(q + 1);
  }
  // DOCTYPE name
  q = ReadName(q, end, kDoctypeNameStop, doctype.doctypeName.emplace());
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') return EmitDoctype(q + 1);

  // after DOCTYPE name
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') return EmitDoctype(q + 1);
  if (end - q >= 6 && EqualsLowered(q, "public")) return DoctypeIdentifiers(q + 6, false);
  if (end - q >= 6 && EqualsLowered(q, "system")) return DoctypeIdentifiers(q + 6, true);
  doctype.forceQuirks = true;
  return BogusDoctype(q);
}

// q follows the keyword PUBLIC (system false) or SYSTEM.
const Token* TokenizerImpl::DoctypeIdentifiers(const char* q, bool system) {
  // after DOCTYPE public or system keyword, then before its identifier
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') {
    doctype.forceQuirks = true;
    return EmitDoctype(q + 1);
  }
  if (*q != '"' && *q != '\'') {
    doctype.forceQuirks = true;
    return BogusDoctype(q);
  }
  for (;;) {
    // DOCTYPE public or system identifier, quoted
    const char quote = *q++;
    std::string* id = system ? &doctype.systemId.emplace() : &doctype.publicId.emplace();
    for (;;) {
      const char* s = q;
      q = FindByte(q, end, quote, '>', '\0');
      id->append(s, static_cast<std::size_t>(q - s));
      if (q == end) return EmitDoctypeAtEof();
      if (*q == quote) break;
      if (*q == '>') {
        doctype.forceQuirks = true;
        return EmitDoctype(q + 1);
      }
      *id += kReplacement;
      ++q;
    }
    ++q;
    // after the identifier, and for a public one between the identifiers
    while (q < end && Is(*q, kWhite)) ++q;
    if (q == end) return EmitDoctypeAtEof();
    if (*q == '>') return EmitDoctype(q + 1);
    if (system || (*q != '"' && *q != '\'')) break;
    system = true;
  }
  if (!system) doctype.forceQuirks = true;
  return BogusDoctype(q);
}

// The rest up to ">" is dropped; the force-quirks flag stays as it is.
const Token* TokenizerImpl::BogusDoctype(const char* q) {
  q = static_cast<const char*>(std::memchr(q, '>', static_cast<std::size_t>(end - q)));
  if (q == nullptr) {
    mode = Mode::Eof;
    return EmitDoctype(end);
  }
  return EmitDoctype(q + 1);
}

}  // namespace html::detail
