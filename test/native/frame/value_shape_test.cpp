// The forms in which messages show a caller's value: short texts as they
// are, long ones by length, objects by kind and shape, whatever text the
// description is given (JSON.stringify may have been replaced by script).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "value_shape.h"

namespace zv {
namespace {

TEST(ValueShape, CountsUtf16UnitsOfUtf8Text) {
  EXPECT_EQ(utf16_length(""), 0U);
  EXPECT_EQ(utf16_length("Eddsa"), 5U);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1U);          // U+00E9
  EXPECT_EQ(utf16_length("\xEF\xBF\xBD"), 1U);      // U+FFFD, an unpaired surrogate as the host renders it
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2U);  // U+1F600, a surrogate pair
  EXPECT_TRUE(is_shown_text(std::string(32, 'x')));
  EXPECT_FALSE(is_shown_text(std::string(33, 'x')));
}

TEST(ValueShape, ShortHarmlessJsonIsShownAsItIs) {
  for (const char* json : {"{}", "[]", "\"Eddsa\"", "{\"a\":[1,\"x\"]}", "{\"type\":\"Buffer\",\"data\":[1]}", "5",
                           "null", "\"Ed\\nsa\"", "[\"\\ud800\"]"}) {
    EXPECT_EQ(object_description(json), std::string("Object ") + json);
  }
}

TEST(ValueShape, LongOrBinaryJsonIsShownByItsShape) {
  const std::string long_text(33, 'x');
  const std::string k32(32, 'k');
  const std::pair<std::string, std::string> cases[] = {
      {"{\"key\":\"" + long_text + "\"}", "Object {1 key: \"key\"}"},
      {"[\"" + long_text + "\",1]", "Object [2 items]"},
      {"[[\"" + long_text + "\"]]", "Object [1 item]"},
      {"\"" + long_text + "\"", "Object string of 33 characters"},
      {"\"\\u0041" + std::string(32, 'y') + "\"", "Object string of 33 characters"},
      {"\"\\ud83d\\ude00" + std::string(31, 'y') + "\"", "Object string of 33 characters"},
      {"{\"" + long_text + "\":1}", "Object {1 key: (33 characters)}"},
      {"{\"" + k32 + "\":\"" + long_text + "\"}", "Object {1 key: \"" + k32 + "\"}"},
      {"{\"a\\n\\\"\":\"" + long_text + "\"}", "Object {1 key: \"a\\n\\\"\"}"},
      {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":\"" + long_text + "\"}",
       "Object {5 keys: \"a\", \"b\", \"c\", \"d\", ...}"},
      {"{\"k\":{\"type\":\"Buffer\",\"data\":[1]}}", "Object {1 key: \"k\"}"},
      {"{\"0\":1,\"1\":2}", "Object {2 keys: \"0\", \"1\"}"},
      {"[{\"0\":1}]", "Object [1 item]"},
      {std::string(40, '1'), "Object of 40 characters"},
  };
  for (const auto& [json, description] : cases) EXPECT_EQ(object_description(json), description) << json;
}

TEST(ValueShape, TextThatIsNotJsonIsOnlyMeasured) {
  for (const std::string& text :
       {std::string("{\"a\":"), std::string("\"\\u12"), std::string("\"\\"), std::string("[1,]"),
        std::string("{\"a\" 1}"), std::string("{\"a\":1}}"), std::string("\"\\x\""), std::string("\"a\x01\""),
        std::string("hello"), std::string(100000, '['), std::string("]"), std::string("{\"a\":1,}"), std::string("[1x"),
        std::string("{\"a\":1]"), std::string("[1}"), std::string("\"\\ud83d\\u"), std::string(1, '\0')}) {
    EXPECT_EQ(object_description(text), "Object " + length_words(utf16_length(text))) << text;
  }
}

// Whatever bytes it is given, a description that is not the text itself
// shows no run of 33 of its characters.
TEST(ValueShape, NoDescriptionCarriesALongRunOfItsInput) {
  std::mt19937 random(12345);
  const std::string alphabet = "{}[]\":,\\u0123456789abcdefxyz \x01\xC3\xA9";
  for (int round = 0; round < 20000; ++round) {
    std::string json;
    size_t length = random() % 120;
    for (size_t i = 0; i < length; ++i) json += alphabet[random() % alphabet.size()];
    std::string described = object_description(json);
    if (described == "Object " + json) {
      EXPECT_LE(utf16_length(described), kShownDescriptionLimit);
      continue;
    }
    for (size_t start = 0; start + 33 <= json.size(); ++start) {
      ASSERT_EQ(described.find(json.substr(start, 33)), std::string::npos) << json;
    }
  }
}

}  // namespace
}  // namespace zv
