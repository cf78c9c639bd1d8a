#include "matrix-bot/message_text.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "modules/memory/memory.h"

namespace matrixbot {
namespace {

constexpr std::string_view TodayHeading = "<b>Vertretung - Heute</b>";
constexpr std::string_view NextDayHeading =
    "<br><b>Vertretung - N\xC3\xA4"
    "chster Tag</b>";
constexpr std::string_view ValueEnd = "</b>";
constexpr std::string_view EntryEnd = "<br>";

// The label lines in the order they appear under each entry.
constexpr std::array<std::pair<std::string_view, std::string Representation::*>, 7> Labels{{
    {"<br>Stunde: <b>", &Representation::Hour},
    {"<br>Klasse: <b>", &Representation::Class},
    {"<br>Vertreter: <b>", &Representation::Representative},
    {"<br>Lehrer: <b>", &Representation::Teacher},
    {"<br>Fach: <b>", &Representation::Subject},
    {"<br>Raum: <b>", &Representation::Room},
    {"<br>Hinweis: <b>", &Representation::Note},
}};

size_t EntriesLength(const std::vector<Representation>& entries) {
  size_t length = 0;
  for (const Representation& entry : entries) {
    for (const auto& [label, field] : Labels) length += label.size() + (entry.*field).size() + ValueEnd.size();
    length += EntryEnd.size();
  }
  return length;
}

// Writes at `at` and returns where the next piece goes. A long plan has seven pieces for every
// entry and a few bytes in each: copies into storage of the final size, instead of an append
// through std::string each.
char* Put(char* at, std::string_view piece) {
  if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
  return at + piece.size();
}

char* PutEntries(char* at, const std::vector<Representation>& entries) {
  for (const Representation& entry : entries) {
    for (const auto& [label, field] : Labels) {
      at = Put(at, label);
      at = Put(at, entry.*field);
      at = Put(at, ValueEnd);
    }
    at = Put(at, EntryEnd);
  }
  return at;
}

}  // namespace

std::string ComposeMessageText(const std::vector<Representation>& today, const std::vector<Representation>& nextDay) {
  std::string text;
  const size_t length = (today.empty() ? 0 : TodayHeading.size() + EntriesLength(today)) +
                        (nextDay.empty() ? 0 : NextDayHeading.size() + EntriesLength(nextDay));
  text.reserve(length);
  memory::AdviseHugePages(text.data(), text.capacity());
  text.resize(length);
  char* at = text.data();
  if (!today.empty()) at = PutEntries(Put(at, TodayHeading), today);
  if (!nextDay.empty()) PutEntries(Put(at, NextDayHeading), nextDay);
  return text;
}

}  // namespace matrixbot
