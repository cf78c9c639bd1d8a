#include "matrix-bot/plan_messages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matrix-bot/open_markup.h"
#include "modules/json/json.h"
#include "modules/terminal/terminal.h"

namespace matrixbot {
namespace {

using messagecontent::MessageContent;

// The content's members around its two bodies, as counted.
constexpr std::size_t kContentMembers =
    std::string_view(R"({"msgtype":"m.text","body":"","format":"org.matrix.custom.html","formatted_body":""})").size();

// An entry of plain values is this much shorter as plain text than as HTML: each label line's "<br>",
// "<b>" and "</b>" become "\n" and two "**" (five bytes fewer as counted), the entry end's "<br>" a
// "\n".
constexpr std::size_t kPlainTextSaving = 7 * 5 + 2;

// How much of a text the plan's values show in a log line.
constexpr std::size_t kShownBytes = 40;

// A piece of the composed text as the formatted body counts it: as a JSON string, each line feed as
// the "<br>" that replaces it.
std::size_t FormattedSize(std::string_view html) {
  std::size_t size = json::CountedLength(html) - 2;
  // memchr finds the line feeds faster than a count byte by byte: plans have few of them.
  for (std::size_t at = 0; (at = html.find('\n', at)) != std::string_view::npos; ++at) size += 2;
  return size;
}

// A message's size as counted, its formatted body's part known (`formatted`, the heading's and the
// entries' FormattedSize): only its plain text is counted anew.
std::size_t CountedSize(const MessageContent& message, std::size_t formatted) {
  if (message.FormattedBody.empty()) return json::CountedSize(message);
  return kContentMembers + formatted + json::CountedLength(message.Body) - 2;
}

// A heading's part of a message as expected: its HTML, and a plain text no longer.
std::size_t HeadingExpected(std::string_view heading) { return 2 * FormattedSize(heading); }

// The longest prefix of `text` of at most `bytes` bytes that ends at a character boundary (ill-formed
// bytes count as characters of their own).
std::size_t CharacterBoundary(std::string_view text, std::size_t bytes) {
  bytes = std::min(bytes, text.size());
  while (bytes > 0 && bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80 &&
         (static_cast<unsigned char>(text[bytes - 1]) & 0x80) != 0) {
    --bytes;
  }
  return bytes;
}

// A plan's text for a log line: its first bytes, escaped.
std::string Shown(std::string_view value) {
  const std::size_t shown = CharacterBoundary(value, kShownBytes);
  return terminal::Escape(value.substr(0, shown)) + (shown < value.size() ? "..." : "");
}

// The value cut to about `counted` of its `size` counted bytes, at a character boundary. Markup that
// the cut leaves open (a tag, a comment, an element whose text runs to its end tag) is cut off whole,
// so that it cannot take in the mark and the entry's further values behind it.
std::string_view CutValue(std::string_view value, std::size_t size, std::size_t counted) {
  std::size_t bytes = size == 0 ? 0 : CharacterBoundary(value, value.size() * counted / size);
  if (const std::size_t open = OpenMarkup(value.substr(0, bytes)); open != std::string_view::npos) bytes = open;
  return value.substr(0, bytes);
}

// The largest length to which the values counted `sizes` may each be cut so that together they count
// at most `room`.
std::size_t CutLength(const std::array<std::size_t, 7>& sizes, std::size_t room) {
  std::size_t low = 0, high = *std::max_element(sizes.begin(), sizes.end());
  const auto total = [&sizes](std::size_t cut) {
    std::size_t sum = 0;
    for (const std::size_t size : sizes) sum += std::min(size, cut);
    return sum;
  };
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (total(mid) <= room) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

struct Day {
  std::string_view heading, continued;
  std::size_t first = 0, end = 0;  // its entries
  std::string_view name;           // in log lines
};

// Packs the entries of both days into messages, each taking as many entries as fit: by the expected
// size of each entry first (exact for plain values, see kPlainTextSaving), scaled by how the last
// message made compared with its expected size, then the message made and counted exactly. One that
// turns out larger or smaller than guessed is made again with as many entries as its size says fit,
// and then by halving what is still unknown, a few times at most: each message is converted on its
// own, so the last one's sizes are a guess for the next and no bound on it. Each entry is read a few
// times at most, so the work stays near the length of the plan.
class Packer {
 public:
  explicit Packer(const ComposedText& composed) : composed_(composed) {
    const std::size_t n = composed.entries.size();
    days_[0] = {kTodayHeading, kTodayContinuedHeading, 0, composed.todayEntries, "today's"};
    days_[1] = {kNextDayHeading, kNextDayContinuedHeading, composed.todayEntries, n, "the next day's"};
    begins_.resize(n);
    formatted_.resize(n);
    expected_.resize(n);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == days_[0].first && i < days_[0].end) at += kTodayHeading.size();
      if (i == days_[1].first) at += kNextDayHeading.size();
      begins_[i] = at;
      at += EntryLength(composed.entries[i]);
      formatted_[i] = FormattedSize(Entry(i));
      expected_[i] = 2 * formatted_[i] - kPlainTextSaving;
    }
  }

  result::Result<PlanMessages, result::Error> Run() {
    if (const std::size_t needed = AtLeast(0, 0, false); needed > kMaxMessages) return TooMany(needed);
    for (std::size_t d = 0; d < 2; ++d) {
      const Day& day = days_[d];
      for (std::size_t at = day.first; at < day.end;) {
        const std::string_view heading = at == day.first ? day.heading : day.continued;
        at += Pack(day, heading, at);
        if (out_.messages.size() > kMaxMessages) return TooMany(out_.messages.size() + AtLeast(d, at, true));
      }
    }
    return std::move(out_);
  }

 private:
  std::string_view Entry(std::size_t i) const {
    return std::string_view(composed_.text).substr(begins_[i], EntryLength(composed_.entries[i]));
  }

  // A message's expected size, of the entries [from, to) under `heading`.
  std::uint64_t Expected(std::string_view heading, std::size_t from, std::size_t to) const {
    std::uint64_t size = kContentMembers + HeadingExpected(heading);
    for (std::size_t i = from; i < to; ++i) size += expected_[i];
    return size;
  }

  // How many entries from `from` on a message under `heading` takes by their expected sizes, each
  // scaled by num / den: at least one.
  std::size_t Fill(std::string_view heading, std::size_t from, std::size_t end, std::uint64_t num = 1,
                   std::uint64_t den = 1) const {
    std::uint64_t size = kContentMembers + HeadingExpected(heading);
    std::size_t to = from;
    while (to < end && (size + expected_[to]) * num <= kMaxContentBytes * den) size += expected_[to++];
    return std::max<std::size_t>(to - from, 1);
  }

  // The fewest messages the entries from `at` of day `d` on take by their expected sizes (`begun`: the
  // day has had a message already). No packing of the messages as made takes fewer: none holds more
  // entries than their expected sizes fill.
  std::size_t AtLeast(std::size_t d, std::size_t at, bool begun) const {
    std::size_t messages = 0;
    for (; d < 2; ++d, begun = false) {
      const Day& day = days_[d];
      for (at = std::max(at, day.first); at < day.end; begun = true, ++messages) {
        at += Fill(begun ? day.continued : day.heading, at, day.end);
      }
    }
    return messages;
  }

  static result::Error TooMany(std::size_t needed) {
    return result::Error{"the plan would need at least " + std::to_string(needed) + " messages, more than the " +
                         std::to_string(kMaxMessages) + " a run posts; post fewer or shorter entries"};
  }

  static MessageContent Made(std::string_view heading, std::string_view entries) {
    std::string text;
    text.reserve(heading.size() + entries.size());
    text += heading;
    text += entries;
    return messagecontent::BuildMessageContent(std::move(text));
  }

  // Makes the next message of the day from entry `at` on, of as many entries as fit; gives back how
  // many it took.
  std::size_t Pack(const Day& day, std::string_view heading, std::size_t at) {
    // Entries [at, at + fits) are known to fit, [at, at + tooMany) not; the most attempts at one message
    // (the first by the expected sizes, two more by the sizes seen, then halving what is unknown).
    constexpr int kMostAttempts = 10, kGuesses = 3;
    std::size_t fits = 0, tooMany = day.end - at + 1;
    MessageContent made;
    std::array<std::uint64_t, 2> madeSizes{};  // its size as counted and as expected
    std::size_t n = Fill(heading, at, day.end, seen_[0], seen_[1]);
    for (int attempt = 1;; ++attempt) {
      const std::size_t end = begins_[at + n - 1] + EntryLength(composed_.entries[at + n - 1]);
      MessageContent message = Made(heading, std::string_view(composed_.text).substr(begins_[at], end - begins_[at]));
      std::size_t formatted = FormattedSize(heading);
      for (std::size_t i = at; i < at + n; ++i) formatted += formatted_[i];
      const std::size_t size = CountedSize(message, formatted);
      const std::uint64_t expected = Expected(heading, at, at + n);
      if (size <= kMaxContentBytes) {
        fits = n;
        made = std::move(message);
        madeSizes = {size, expected};
      } else {
        tooMany = n;
      }
      if (fits + 1 >= tooMany || attempt == kMostAttempts) break;
      // As many entries as fit when each is as much larger or smaller than expected as these were.
      std::size_t next = Fill(heading, at, day.end, size, expected);
      if (fits == n && next <= n) break;  // what this message showed says no further entry fits
      next = attempt < kGuesses ? std::clamp(next, fits + 1, tooMany - 1) : fits + (tooMany - fits) / 2;
      n = next;
    }
    if (fits == 0) {
      out_.messages.push_back(Alone(day, heading, at));
      return 1;
    }
    out_.messages.push_back(std::move(made));
    seen_ = madeSizes;
    return fits;
  }

  // The message of one entry alone, its longest values cut short when it does not fit as it is.
  MessageContent Alone(const Day& day, std::string_view heading, std::size_t i) {
    if (MessageContent whole = Made(heading, Entry(i));
        CountedSize(whole, FormattedSize(heading) + formatted_[i]) <= kMaxContentBytes) {
      return whole;
    }

    const std::array<std::string_view, 7> values = EntryValues(Entry(i), composed_.entries[i]);
    std::array<std::size_t, 7> sizes{};
    std::size_t total = 0;
    for (std::size_t k = 0; k < 7; ++k) total += sizes[k] = FormattedSize(values[k]);
    out_.warnings.push_back("entry " + std::to_string(i - day.first + 1) + " of " + std::string(day.name) +
                            " plan (hour \"" + Shown(values[0]) + "\", class \"" + Shown(values[1]) +
                            "\") does not fit in one message: its longest fields are shortened");
    // What the values may count together, in the HTML (the plain text takes about as much): the limit
    // less the content's members, the heading, the entry's frame and a mark on every value. Less than
    // they count now, so that something is cut whatever made the message too large.
    const std::size_t fixed = kContentMembers + HeadingExpected(heading) + 2 * kEntryFrameBytes - kPlainTextSaving +
                              2 * 7 * FormattedSize(kShortenedMark);
    std::size_t room =
        std::min(total == 0 ? 0 : total - 1, fixed < kMaxContentBytes ? (kMaxContentBytes - fixed) / 2 : 0);
    for (int attempt = 0;; ++attempt) {
      const std::size_t cut = CutLength(sizes, room);
      std::array<std::string, 7> shortened;
      std::array<std::string_view, 7> shown = values;
      for (std::size_t k = 0; k < 7; ++k) {
        if (sizes[k] <= cut) continue;
        shortened[k] = std::string(CutValue(values[k], sizes[k], cut)) + std::string(kShortenedMark);
        shown[k] = shortened[k];
      }
      std::string text(heading);
      AppendEntry(text, shown);
      MessageContent message = messagecontent::BuildMessageContent(std::move(text));
      const std::size_t size = json::CountedSize(message);
      // With no room left every value is its mark alone, which always fits.
      if (size <= kMaxContentBytes || room == 0) return message;
      // The room shrinks as the message is too large, and by half at least once that fell short: markup
      // in a value not yet cut can keep the message large whatever the others give up.
      room = std::min(attempt == 0 ? room - 1 : room / 2, room * kMaxContentBytes / size * 9 / 10);
    }
  }

  const ComposedText& composed_;
  Day days_[2];
  std::vector<std::size_t> begins_;     // where each entry's text begins
  std::vector<std::size_t> formatted_;  // each entry's part of a formatted body, as counted
  std::vector<std::size_t> expected_;   // each entry's expected part of a message, as counted
  // The last message the packer made, its size as counted and as expected: the next one's first guess
  // scales the expected sizes by seen_[0] / seen_[1].
  std::array<std::uint64_t, 2> seen_{1, 1};
  PlanMessages out_;
};

}  // namespace

result::Result<PlanMessages, result::Error> MakePlanMessages(ComposedText composed) {
  // The whole text as one message, unless its HTML alone is too large: the formatted body is the text
  // (line feeds made "<br>") and counts at least a byte for each of its bytes.
  if (composed.text.size() <= kMaxContentBytes) {
    // Without line feeds the text becomes the formatted body unchanged, and is taken back from there
    // when the message does not fit; with them it is kept beside it.
    const bool lineFeeds = composed.text.find('\n') != std::string::npos;
    std::string kept = lineFeeds ? composed.text : std::string();
    MessageContent whole = messagecontent::BuildMessageContent(std::move(composed.text));
    if (json::CountedSize(whole) <= kMaxContentBytes) {
      PlanMessages one;
      one.messages.push_back(std::move(whole));
      return one;
    }
    composed.text = lineFeeds                     ? std::move(kept)
                    : whole.FormattedBody.empty() ? std::move(whole.Body)
                                                  : std::move(whole.FormattedBody);
  }
  return Packer(composed).Run();
}

}  // namespace matrixbot
