#include "matrix-bot/message_text.h"

#include <array>
#include <string_view>
#include <utility>

#include "modules/memory/memory.h"

namespace matrixbot {
namespace {

constexpr std::string_view TodayHeading = "<b>Vertretung - Heute</b>";
constexpr std::string_view NextDayHeading = "<br><b>Vertretung - N\xC3\xA4" "chster Tag</b>";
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

void AppendEntries(std::string& text, const std::vector<Representation>& entries) {
  for (const Representation& entry : entries) {
    for (const auto& [label, field] : Labels) {
      text += label;
      text += entry.*field;
      text += ValueEnd;
    }
    text += EntryEnd;
  }
}

}  // namespace

std::string ComposeMessageText(const std::vector<Representation>& today, const std::vector<Representation>& nextDay) {
  std::string text;
  text.reserve((today.empty() ? 0 : TodayHeading.size() + EntriesLength(today)) +
               (nextDay.empty() ? 0 : NextDayHeading.size() + EntriesLength(nextDay)));
  memory::AdviseHugePages(text.data(), text.capacity());
  if (!today.empty()) {
    text += TodayHeading;
    AppendEntries(text, today);
  }
  if (!nextDay.empty()) {
    text += NextDayHeading;
    AppendEntries(text, nextDay);
  }
  return text;
}

}  // namespace matrixbot
