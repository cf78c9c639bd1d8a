// The German HTML text of one posting: a bold heading per day with entries, seven labelled lines per entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matrix-bot/representation.h"

namespace matrixbot {

// Values go in exactly as decoded: plan tools may put markup into a field on purpose, and the plain-text
// fallback is derived from the finished text, so nothing is escaped, trimmed or replaced here.
std::string ComposeMessageText(const std::vector<Representation>& today, const std::vector<Representation>& nextDay);

// The same text written entry by entry, as the entries are decoded: a long plan need not be held as
// records beside its text. Days are begun in order (today, then the next day); a day's heading is
// written before its first entry, so a day without entries leaves no trace.
class MessageTextWriter {
 public:
  // Sets aside `room` bytes at once (see MessageTextRoom): only what is written is ever touched. Where
  // the room falls short, the text grows.
  explicit MessageTextWriter(std::size_t room);

  void BeginToday();
  void BeginNextDay();
  void Add(const Representation& entry);

  bool Empty() const { return text_.empty(); }
  std::string Take() && { return std::move(text_); }

 private:
  std::string text_;
  std::string_view heading_;  // still to be written before the next entry
};

// Room enough for the text of a day whose plan text holds at most `entries` entries in `jsonBytes`
// bytes of JSON (a decoded text is at most three times its JSON: an ill-formed byte becomes U+FFFD).
std::size_t MessageTextRoom(std::size_t entries, std::size_t jsonBytes);

}  // namespace matrixbot
