#include <gtest/gtest.h>

#include <string>

#include "modules/json/json.h"

namespace {

TEST(JsonValue, ParseKeepsKindsAndNumberTexts) {
  auto v = json::Parse(R"( {"errcode":"M_FORBIDDEN","error":"no","n":-1.50E+2,"ok":true,"list":[null,"x"]} )");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  ASSERT_TRUE(v->IsObject());
  EXPECT_EQ(v->size(), 5u);
  EXPECT_EQ(v->Find("errcode")->AsString(), "M_FORBIDDEN");
  EXPECT_EQ(v->Find("n")->kind(), json::Kind::Number);
  EXPECT_EQ(v->Find("n")->NumberText(), "-1.50E+2");
  EXPECT_EQ(v->Find("n")->AsString(), "") << "a number is not a string";
  EXPECT_TRUE(v->Find("ok")->AsBool());
  EXPECT_TRUE(v->Find("list")->AsArray()[0].IsNull());
  EXPECT_EQ(v->Find("ERRCODE"), nullptr) << "Find compares keys exactly";
  EXPECT_EQ(v->Find("missing"), nullptr);
  EXPECT_EQ(json::Marshal(v.value()),
            R"({"errcode":"M_FORBIDDEN","error":"no","n":-1.50E+2,"ok":true,"list":[null,"x"]})");

  auto bad = json::Parse("{\"a\":}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid character '}' looking for beginning of value");
}

TEST(JsonValue, DuplicateKeysKeepTheFirstPlaceAndTheLastValue) {
  auto small = json::Parse(R"({"a":1,"b":2,"a":{"c":3},"a":4})");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(json::Marshal(small.value()), R"({"a":4,"b":2})");

  // Large objects take another road to the same result.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"last\"}";
  auto large = json::Parse(text);
  ASSERT_TRUE(large.has_value());
  std::string want = "{\"k0\":\"last\"";
  for (int i = 1; i < 20; ++i) want += ",\"k" + std::to_string(i) + "\":" + std::to_string(i + 20);
  want += "}";
  EXPECT_EQ(json::Marshal(large.value()), want);
}

TEST(JsonValue, BuildAndCompare) {
  json::Value v;
  EXPECT_TRUE(v.IsNull());
  v.Set("a", json::Value::String("x"));
  v.Set("b", json::Value::ArrayOf({json::Value::Boolean(false), json::Value::Number("2")}));
  v.Set("a", json::Value::String("y<"));
  EXPECT_EQ(json::Marshal(v), R"({"a":"y\u003c","b":[false,2]})");

  json::Value copy = v;
  EXPECT_TRUE(copy == v);
  copy.Set("b", json::Value());
  EXPECT_FALSE(copy == v);
  EXPECT_FALSE(json::Value::Number("1") == json::Value::String("1"));
  EXPECT_FALSE(json::Value::Number("1.0") == json::Value::Number("1")) << "numbers compare by their text";
}

// Trees as deep as the reader admits are parsed, copied, compared, written and destroyed
// without running out of stack.
TEST(JsonValue, DeepTrees) {
  std::string arrays = std::string(10000, '[') + std::string(10000, ']');
  std::string objects;
  for (int i = 0; i < 5000; ++i) objects += "{\"k\":[";
  objects += "\"bottom\"";
  for (int i = 0; i < 5000; ++i) objects += "]}";
  for (const std::string& text : {arrays, objects}) {
    auto v = json::Parse(text);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    json::Value copy = v.value();
    EXPECT_TRUE(copy == v.value());
    EXPECT_EQ(json::Marshal(copy), text);
    json::Value moved = std::move(copy);
    moved = json::Value::String("replaced");
    EXPECT_EQ(moved.AsString(), "replaced");
  }
}

}  // namespace
