// The streamed writer against Marshal: the same bytes whatever the sizes of the buffers it fills.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "modules/json/json.h"

namespace {

struct Attachment {
  std::string Mimetype;
};
struct Event {
  std::string MsgType, Body, Format, FormattedBody;
  std::optional<Attachment> Info;
  std::shared_ptr<Event> NewContent;
  std::vector<std::string> Methods;
  json::Value Extra;
};

}  // namespace

template <>
struct json::Record<Attachment> {
  static constexpr std::string_view Name = "Attachment";
  static constexpr auto Fields = std::tuple{json::Field{"mimetype", &Attachment::Mimetype}};
};
template <>
struct json::Record<Event> {
  static constexpr std::string_view Name = "Event";
  static constexpr auto Fields =
      std::tuple{json::Field{"msgtype", &Event::MsgType, json::Write::OmitEmpty},
                 json::Field{"body", &Event::Body, json::Write::Always},
                 json::Field{"format", &Event::Format, json::Write::OmitEmpty},
                 json::Field{"formatted_body", &Event::FormattedBody, json::Write::OmitEmpty},
                 json::Field{"info", &Event::Info, json::Write::OmitEmpty},
                 json::Field{"m.new_content", &Event::NewContent, json::Write::OmitEmpty},
                 json::Field{"methods", &Event::Methods, json::Write::OmitEmpty},
                 json::Field{"extra", &Event::Extra, json::Write::OmitEmpty}};
};

namespace {

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Every kind of byte the writer escapes or repairs, and characters it copies, side by side.
const std::string kEveryEscape = std::string("a\"\\/\n\r\t\b\f\x01\x1f\x7f", 12) + std::string(1, '\0') +
                                 "<>&\xc3\xa4\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xa7\xf0\x9f\x98\x80" +
                                 "\xff\xc3\xe2\x82\xed\xa0\x80\xc0\xaf\x80z";

// Reads the whole stream in buffers of `room` bytes, each with guard bytes behind it that must stay
// untouched; every read fills its buffer unless the text ends.
std::string ReadAll(json::Stream& s, std::size_t room) {
  constexpr char kGuard = '\x5a';
  std::string text;
  std::vector<char> buffer(room + 16, kGuard);
  for (;;) {
    auto got = s.Read(buffer.data(), room);
    if (!got) {
      ADD_FAILURE() << got.error().Text();
      return text;
    }
    for (std::size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << "stored past the room";
    if (got.value() == 0) return text;
    EXPECT_EQ(got.value(), std::min(room, s.Size() - text.size()));
    text.append(buffer.data(), got.value());
  }
}

std::vector<Event> Records() {
  std::vector<Event> records;
  records.push_back({});  // the body alone, empty
  records.push_back({"m.text", "plain", "", "", {}, nullptr, {}, {}});
  records.push_back(
      {"m.text", kEveryEscape, "org.matrix.custom.html", "<b>" + kEveryEscape + "</b>", {}, nullptr, {}, {}});
  Event nested{"m.text", "x", "", "", Attachment{"text/<plain>"}, nullptr, {"a&b", "c"}, json::Value::String("<v>")};
  nested.NewContent = std::make_shared<Event>(Event{"m.notice", "inner \"quoted\"", "", "", {}, nullptr, {}, {}});
  records.push_back(nested);
  // Long texts take the writer's block steps; escapes fall at every offset of a block.
  std::string table;
  for (int i = 0; table.size() < 5000; ++i) {
    table += "<tr><td>" + std::to_string(i) + "</td><td>M\xC3\xBCller & S\xC3\xB6hne</td></tr>" +
             std::string(static_cast<std::size_t>(i % 17), 'x') + kEveryEscape.substr(static_cast<std::size_t>(i) % 30);
  }
  records.push_back({"m.text", table, "org.matrix.custom.html", table, {}, nullptr, {}, {}});
  records.push_back({"", Repeat("<", 700), "", Repeat("\xff", 333), {}, nullptr, {}, {}});
  return records;
}

TEST(JsonStream, SameBytesAsMarshalInBuffersOfEverySize) {
  const std::vector<std::size_t> rooms = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 31, 32, 33, 100, 4096, 65536};
  for (const Event& record : Records()) {
    const std::string want = json::Marshal(record);
    SCOPED_TRACE(want.substr(0, 60));
    json::Stream s = json::Stream::Of(record);
    ASSERT_EQ(s.Size(), want.size());
    for (std::size_t room : rooms) {
      SCOPED_TRACE(room);
      s.Rewind();
      ASSERT_EQ(ReadAll(s, room), want);
    }
    EXPECT_EQ(s.Text(), want);
  }
}

// Two reads split the text at every point, so every escape and character is cut at each of its bytes
// once; a rewind in the middle starts the text again.
TEST(JsonStream, EverySplitPointAndRewind) {
  const Event record{"m.text", kEveryEscape, "org.matrix.custom.html", kEveryEscape + kEveryEscape, {}, nullptr, {},
                     {}};
  const std::string want = json::Marshal(record);
  json::Stream s = json::Stream::Of(record);
  std::string buffer(want.size(), '\0');
  for (std::size_t split = 0; split <= want.size(); ++split) {
    SCOPED_TRACE(split);
    s.Rewind();
    auto first = s.Read(buffer.data(), split);
    ASSERT_TRUE(first && first.value() == split);
    auto second = s.Read(buffer.data() + split, want.size());
    ASSERT_TRUE(second && second.value() == want.size() - split);
    ASSERT_EQ(buffer, want);
    auto end = s.Read(buffer.data(), 8);
    ASSERT_TRUE(end && end.value() == 0);
  }
}

// Random texts of escapes and runs, read in buffers of random sizes.
TEST(JsonStream, RandomTextsInRandomBuffers) {
  const std::vector<std::string> pieces = {"<",
                                           ">",
                                           "&",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\x01",
                                           std::string(1, '\0'),
                                           "\xc3\xa4",
                                           "\xe2\x80\xa8",
                                           "\xf0\x9f\x98\x80",
                                           "\xff",
                                           "\xc0\xaf",
                                           "\xe2\x82"};
  std::mt19937 rng(2026);
  for (int round = 0; round < 300; ++round) {
    Event record;
    for (std::string* text : {&record.Body, &record.FormattedBody}) {
      for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
        *text += rng() % 3 ? pieces[rng() % pieces.size()] : std::string(rng() % 40, 'a');
      }
    }
    const std::string want = json::Marshal(record);
    json::Stream s = json::Stream::Of(record);
    ASSERT_EQ(s.Size(), want.size());
    std::string got;
    std::vector<char> buffer(64);
    while (got.size() < want.size()) {
      const std::size_t room = 1 + rng() % 40;
      auto n = s.Read(buffer.data(), room);
      ASSERT_TRUE(n && n.value() == std::min(room, want.size() - got.size()));
      got.append(buffer.data(), n.value());
    }
    ASSERT_EQ(got, want) << testing::PrintToString(record.Body);
  }
}

// A text that no longer comes out at its counted length (the record changed under the stream) is an
// error, never a body of the wrong bytes or the wrong length.
TEST(JsonStream, TextThatOutgrowsOrFallsShortOfItsCountIsAnError) {
  struct Case {
    const char* name;
    std::string before, after;  // of the same size, so the stream's view of it stays valid
  };
  const Case cases[] = {
      {"more escapes than counted", "aaaa", "<<<<"},
      {"fewer escapes than counted", "<<<<", "aaaa"},
      {"a character cut that was whole", "\xc3\xa4", "\xc3z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t room : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      Event record{"", c.before, "", "", {}, nullptr, {}, {}};
      json::Stream s = json::Stream::Of(record);
      record.Body.replace(0, c.after.size(), c.after);
      std::vector<char> buffer(room);
      bool failed = false;
      std::size_t total = 0;
      for (int reads = 0; reads < 200 && !failed; ++reads) {
        auto n = s.Read(buffer.data(), room);
        if (!n) {
          failed = true;
        } else {
          total += n.value();
          if (n.value() == 0) break;
        }
      }
      EXPECT_TRUE(failed) << room;
      EXPECT_LE(total, s.Size());
    }
  }
}

}  // namespace
