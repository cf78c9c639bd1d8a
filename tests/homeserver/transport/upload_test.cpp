// libcurl's read and seek callbacks of a streamed body: what they give libcurl, and what they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "homeserver/transport/exchange.h"

namespace homeserver {
namespace {

class TextSource final : public BodySource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::size_t Size() const override { return text_.size(); }
  void Rewind() override { at_ = 0; }
  result::Result<std::size_t, std::string> Read(char* out, std::size_t room) override {
    const std::size_t n = std::min(room, text_.size() - at_);
    text_.copy(out, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

std::string Pull(Exchange& ex, std::size_t room) {
  std::string buffer(room, '\0');
  const size_t n = OnUpload(buffer.data(), 1, room, &ex);
  return n == CURL_READFUNC_ABORT ? "(abort)" : buffer.substr(0, n);
}

TEST(StreamedUpload, RewindsOnlyToTheStart) {
  TextSource source("0123456789");
  Exchange ex;
  ex.upload = &source;
  EXPECT_EQ(Pull(ex, 4), "0123");
  EXPECT_EQ(Pull(ex, 4), "4567");
  // Only the start: any other place would send a body of other bytes under the same length.
  EXPECT_EQ(OnSeekUpload(&ex, 4, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
  EXPECT_EQ(OnSeekUpload(&ex, 0, SEEK_CUR), CURL_SEEKFUNC_CANTSEEK);
  EXPECT_EQ(OnSeekUpload(&ex, 0, SEEK_END), CURL_SEEKFUNC_CANTSEEK);
  EXPECT_EQ(Pull(ex, 4), "89");
  EXPECT_EQ(Pull(ex, 4), "");  // the end
  EXPECT_EQ(OnSeekUpload(&ex, 0, SEEK_SET), CURL_SEEKFUNC_OK);
  EXPECT_EQ(Pull(ex, 100), "0123456789");
  EXPECT_FALSE(ex.uploadFault);
}

// Between exchanges libcurl holds no body to read: it must not fall back to its default (standard input).
TEST(StreamedUpload, WithoutABodyBothRefuse) {
  Exchange ex;
  EXPECT_EQ(Pull(ex, 4), "(abort)");
  char byte = 0;
  EXPECT_EQ(OnUpload(&byte, 1, 1, nullptr), CURL_READFUNC_ABORT);
  EXPECT_EQ(OnSeekUpload(&ex, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
  EXPECT_EQ(OnSeekUpload(nullptr, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
}

}  // namespace
}  // namespace homeserver
