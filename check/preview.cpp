#include "check/preview.h"

#include <string>
#include <vector>

#include "matrix-bot/message_text.h"
#include "matrix-bot/representation.h"
#include "message-content/message_content.h"
#include "modules/json/json.h"

namespace check {
namespace {

std::string Entries(std::size_t n) {
  if (n == 0) return "no entries";
  return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

// "65,536": sizes are read more easily in groups.
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

std::size_t HomeserverCountedSize(std::string_view json) {
  std::size_t size = json.size();
  for (std::size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    // Outside strings the writer puts no backslash, so each one opens an escape.
    if (json[i + 1] == 'u' && i + 6 <= json.size()) {
      std::string_view code = json.substr(i + 2, 4);
      if (code == "003c" || code == "003e" || code == "0026") {
        size -= 5;
      } else if (code == "2028" || code == "2029" || code == "fffd") {
        size -= 3;
      } else if (code == "0008" || code == "000c") {
        size -= 4;
      }
      i += 5;
    } else {
      ++i;
    }
  }
  return size;
}

void Preview(std::string_view today, std::string_view nextDay, Report& report) {
  report.Checked("preview");
  auto todayEntries = matrixbot::DecodePlanArgument(today);
  auto nextDayEntries = matrixbot::DecodePlanArgument(nextDay);
  const std::string how = "pass - for a day without entries, or the export's JSON array as base64 -w0 writes it";
  if (!todayEntries) report.Error("today's plan: " + todayEntries.error().Text() + "; " + how);
  if (!nextDayEntries) report.Error("the next day's plan: " + nextDayEntries.error().Text() + "; " + how);
  if (!todayEntries || !nextDayEntries) return;

  report.Note("preview", "today: " + Entries(todayEntries.value().size()) +
                             ", next day: " + Entries(nextDayEntries.value().size()));
  if (todayEntries.value().empty() && nextDayEntries.value().empty()) {
    report.Note("preview", "both days are empty: the program logs in and posts nothing");
    return;
  }
  const messagecontent::MessageContent content =
      messagecontent::BuildMessageContent(matrixbot::ComposeMessageText(todayEntries.value(), nextDayEntries.value()));
  report.Note("preview", "the plain text (body) it would post:");
  report.Block(content.Body);
  if (content.FormattedBody.empty()) {
    report.Note("preview", "no HTML (formatted_body): the text has no markup");
  } else {
    report.Note("preview", "the HTML (formatted_body) it would post:");
    report.Block(content.FormattedBody);
  }

  const std::string body = json::Marshal(content);
  const std::size_t counted = HomeserverCountedSize(body);
  const std::string size = "the event's content is " + Grouped(body.size()) + " bytes as sent, " + Grouped(counted) +
                           " bytes as the homeserver counts it, which takes events of at most " +
                           Grouped(kMaxEventBytes) + " bytes";
  if (counted > kMaxEventBytes) {
    report.Error(size + ": the post would be refused as too large; post fewer or shorter entries");
  } else if (counted + kEventFrameBytes > kMaxEventBytes) {
    report.Warning(size +
                   ", its own frame around the content included: the post may be refused as too large; "
                   "post fewer or shorter entries");
  } else {
    report.Note("preview", size);
  }
}

}  // namespace check
