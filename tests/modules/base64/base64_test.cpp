#include "modules/base64/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string want;  // the decoded bytes, or the error text
};

TEST(Base64Decode, AcceptedTexts) {
  const Case cases[] = {
      {"empty", "", ""},
      {"only line breaks", "\r\n\n\r", ""},
      {"one full group", "QUJD", "ABC"},
      {"two padding characters", "QQ==", "A"},
      {"one padding character", "QUI=", "AB"},
      {"unused bits of a padded group are not tested", "QR==", "A"},
      {"unused bits with one padding character", "QUJ=", "AB"},
      {"line feed inside a group", "QU\nJD", "ABC"},
      {"line breaks around and between padding", "QQ\r\n=\n=\r\n", "A"},
      {"line break after a fast run of groups", "QUJDQUJD\nQUJD", "ABCABCABC"},
      {"every alphabet character", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
       std::string(
           "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7"
           "\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
           48)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = base64::Decode(c.input);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got.value(), c.want);
    std::string text = c.input;
    auto inPlace = base64::DecodeInPlace(text);
    ASSERT_TRUE(inPlace.has_value()) << inPlace.error().Text();
    EXPECT_EQ(inPlace.value(), c.want);
    EXPECT_EQ(inPlace.value().data(), text.data());
  }
}

TEST(Base64Decode, FaultOffsets) {
  const Case cases[] = {
      // A byte outside the alphabet: that byte.
      {"hyphen alone", "-", "0"},
      {"two hyphens", "--", "0"},
      {"blank before hyphen", " -", "0"},
      {"blank inside a group", "QU JD", "2"},
      {"url-safe alphabet", "QUJD_-==", "4"},
      {"non-ASCII byte", "QUJD\xc3\xa4", "4"},
      {"fault after a run of full groups", "QUJDQUJDQUJD!", "12"},
      {"tab is not skipped", "QUJD\t", "4"},
      // "=" as the first or second character of a group: that "=".
      {"padding first in the text", "=QUJ", "0"},
      {"padding first in a later group", "QUJD=", "4"},
      {"padding second", "Q===", "1"},
      {"padding second after a line feed", "QUJD\nQ=", "6"},
      // The text ends inside a group: length minus the group's characters read.
      {"one character", "Q", "0"},
      {"three characters", "QUJ", "0"},
      {"one character after a full group", "QUJDQ", "4"},
      {"line feed inside the short group counts in the length only", "QU\nJ", "1"},
      {"trailing line break after a short group", "QUJDQU\r\n", "6"},
      // "=" as the third character and the text ends: the length.
      {"single padding after two characters", "QQ=", "3"},
      {"single padding then line feed", "QQ=\n", "4"},
      {"single padding then CR LF", "QQ=\r\n", "5"},
      // "=" as the third character followed by something else: the byte before that character.
      {"padding then a letter", "QQ=Q", "2"},
      {"padding, line feed, letter", "QQ=\nQ", "3"},
      {"padding then a blank", "QQ= ", "2"},
      // Anything but line breaks after the padding: that character.
      {"letter after double padding", "QQ==Q", "4"},
      {"letter after line feed after padding", "QQ==\nQ", "5"},
      {"third padding character", "QQ===", "4"},
      {"letter after single padding", "QUI=Q", "4"},
      {"second padded group", "QQ==QQ==", "4"},
      {"blank after padding", "QUI= ", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = base64::Decode(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "illegal base64 data at input byte " + c.want);
    std::string text = c.input;
    auto inPlace = base64::DecodeInPlace(text);
    ASSERT_FALSE(inPlace.has_value());
    EXPECT_EQ(inPlace.error().Text(), got.error().Text());
  }
}

TEST(Base64Encode, KnownVectors) {
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg=="},
      {"five bytes", "fooba", "Zm9vYmE="},
      {"six bytes", "foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64::Encode(c.input), c.want);
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryAlignment) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t len = 0; len <= bytes.size(); len += 1) {
    std::string part = bytes.substr(bytes.size() - len);
    std::string text = base64::Encode(part);
    auto got = base64::Decode(text);
    ASSERT_TRUE(got.has_value()) << len;
    ASSERT_EQ(got.value(), part) << len;
    auto inPlace = base64::DecodeInPlace(text);
    ASSERT_TRUE(inPlace.has_value()) << len;
    ASSERT_EQ(inPlace.value(), part) << len;
  }
}

TEST(Base64Decode, LineBrokenTextDecodesLikeUnbroken) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + 3);
  const std::string flat = base64::Encode(bytes);
  for (std::string_view brk : {"\n", "\r\n"}) {
    std::string broken;
    for (std::size_t i = 0; i < flat.size(); i += 76) broken += flat.substr(i, 76) + std::string(brk);
    auto got = base64::Decode(broken);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got.value(), bytes);
    auto inPlace = base64::DecodeInPlace(broken);
    ASSERT_TRUE(inPlace.has_value()) << inPlace.error().Text();
    EXPECT_EQ(inPlace.value(), bytes);
  }
}

}  // namespace
