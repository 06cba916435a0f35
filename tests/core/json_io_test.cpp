#include "core/json_io.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovel {
namespace {

// ---- Stored form ----

TEST(JsonStoredForm, LayoutEscapesAndNumbers) {
  struct Case {
    ordered_json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ordered_json::object(), "{}"},
      {ordered_json::array(), "[]"},
      {ordered_json{{"list", ordered_json::array()}, {"map", ordered_json::object()}},
       "{\n  \"list\": [],\n  \"map\": {}\n}"},
      {ordered_json{{"b", 1}, {"a", ordered_json::array({1, "x"})}}, "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}"},
      {ordered_json("小猫 ümlaut"), "\"小猫 ümlaut\""},
      {ordered_json("a\nb\t\"\\/"), "\"a\\nb\\t\\\"\\\\/\""},
      {ordered_json(std::string("\b\f\r\x01\x1f\x7f")), "\"\\b\\f\\r\\u0001\\u001f\x7f\""},
      {ordered_json(1.0), "1.0"},
      {ordered_json(1.25), "1.25"},
      {ordered_json(-0.0), "-0.0"},
      {ordered_json(160), "160"},
      {ordered_json(nullptr), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_stored_text(c.value), c.text) << c.value.dump();
}

TEST(JsonStoredForm, GenericValuesSortKeysRecordsKeepOrder) {
  EXPECT_EQ(to_stored_text(json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(to_stored_text(ordered_json{{"b", 1}, {"a", 2}}), "{\n  \"b\": 1,\n  \"a\": 2\n}");
}

TEST(JsonStoredForm, InvalidUtf8IsTheWritersError) {
  try {
    to_stored_text(ordered_json(std::string("ok\xff")));
    FAIL() << "invalid UTF-8 was written";
  } catch (const nlohmann::json::type_error& error) {
    const std::string text = json_error_text(error);
    EXPECT_EQ(text.rfind("invalid UTF-8 byte", 0), 0u) << text;
  }
}

// ---- Parsing ----

struct ParseCase {
  std::string name;
  std::string text;
  ParseOptions options;
  std::optional<std::string> error_prefix;  // nothing: the parse succeeds
};

TEST(JsonParse, StrictRules) {
  ParseOptions tolerant;
  tolerant.refuse_duplicate_keys = false;
  ParseOptions with_bom;
  with_bom.allow_bom = true;
  const std::vector<ParseCase> cases = {
      {"blanks around the value", " \t\r\n{\"a\": 1} \n", {}, std::nullopt},
      {"empty text", "", {}, "parse error at line 1, column 1"},
      {"blanks only", "  \n", {}, "parse error"},
      {"text after the value", "{} x", {}, "parse error at line 1, column 4"},
      {"second value", "{}{}", {}, "parse error"},
      {"comment", "{} // note", {}, "parse error"},
      {"trailing comma", "[1,]", {}, "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF{}", {}, "byte-order mark"},
      {"byte-order mark allowed", "\xEF\xBB\xBF{}", with_bom, std::nullopt},
      {"repeated key", "{\"a\": 1, \"a\": 2}", {}, "duplicate field `a`"},
      {"repeated key deep inside", "{\"x\": [{\"k\": 1, \"k\": 1}]}", {}, "duplicate field `k`"},
      {"same key in sibling objects", "[{\"k\": 1}, {\"k\": 2}]", {}, std::nullopt},
      {"repeated key allowed", "{\"a\": 1, \"a\": 2}", tolerant, std::nullopt},
      {"invalid UTF-8 in a string", "\"\xff\"", {}, "parse error"},
  };
  for (const ParseCase& c : cases) {
    json value = "untouched";
    ReadError error = parse_json(c.text, value, c.options);
    if (!c.error_prefix) {
      EXPECT_FALSE(error) << c.name << ": " << *error;
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->rfind(*c.error_prefix, 0), 0u) << c.name << ": " << *error;
    EXPECT_EQ(value, "untouched") << c.name;
  }
}

TEST(JsonParse, RepeatedKeyKeepsLastValueWhenAllowed) {
  ParseOptions tolerant;
  tolerant.refuse_duplicate_keys = false;
  json value;
  ASSERT_FALSE(parse_json(R"({"a": 1, "b": [1], "a": {"c": 3}})", value, tolerant));
  EXPECT_EQ(value, json::parse(R"({"a": {"c": 3}, "b": [1]})"));
  ordered_json ordered;
  ASSERT_FALSE(parse_json(R"({"z": 1, "y": 2, "z": 3})", ordered, tolerant));
  EXPECT_EQ(ordered.dump(), R"({"z":3,"y":2})");
}

TEST(JsonParse, DepthLimitCountsTheOutermostLevel) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  json value;
  EXPECT_FALSE(parse_json(nested(127), value));
  ReadError error = parse_json(nested(128), value);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "recursion limit exceeded");
  ParseOptions unlimited;
  unlimited.max_depth = 0;
  EXPECT_FALSE(parse_json(nested(5000), value, unlimited));
  // Objects count like arrays.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(parse_json(objects, value));
}

TEST(JsonParse, ObjectKeepsTextOrder) {
  ordered_json value;
  ASSERT_FALSE(parse_json(R"({"z": 1, "a": {"y": 2, "b": 3}})", value));
  EXPECT_EQ(value.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(JsonParse, RepeatsRefusedOnlyWhereThePathSaysSo) {
  // A record whose "prefs" member is a map: repeats inside the map keep the
  // last value, repeats among the record's own fields or inside the records
  // held by the map fail.
  ParseOptions options;
  options.refuse_duplicates_in = [](const std::vector<std::string>& path) {
    return path.empty() || (path.size() == 2 && path[0] == "prefs");
  };
  json value;
  ASSERT_FALSE(parse_json(R"({"prefs": {"p": {"x": 1}, "p": {"x": 2}}})", value, options));
  EXPECT_EQ(value["prefs"]["p"]["x"], 2);
  EXPECT_EQ(parse_json(R"({"prefs": {}, "prefs": {}})", value, options), "duplicate field `prefs`");
  EXPECT_EQ(parse_json(R"({"prefs": {"p": {"x": 1, "x": 2}}})", value, options), "duplicate field `x`");
  // Array levels leave no trace in the path.
  EXPECT_EQ(parse_json(R"({"list": [{"q": 1, "q": 2}]})", value, options), std::nullopt);
  EXPECT_EQ(parse_json(R"([{"q": 1, "q": 2}])", value, options), "duplicate field `q`");
}

// ---- Reading values ----

struct ReadCase {
  std::string what;
  json value;
  std::function<ReadError(const json&)> read;
  std::optional<std::string> reason;  // nothing: accepted
};

template <class T>
std::function<ReadError(const json&)> as() {
  return [](const json& value) {
    T out{};
    return read_value(value, out);
  };
}

TEST(JsonRead, TypeAndRangeReasons) {
  const std::vector<ReadCase> cases = {
      {"string", "x", as<std::string>(), std::nullopt},
      {"number for a string", 5, as<std::string>(), "invalid type: integer `5`, expected a string"},
      {"null for a string", nullptr, as<std::string>(), "invalid type: null, expected a string"},
      {"string for a boolean", "x", as<bool>(), "invalid type: string \"x\", expected a boolean"},
      {"quote in a found string", "a\"b", as<bool>(), "invalid type: string \"a\\\"b\", expected a boolean"},
      {"i64 minimum", json::parse("-9223372036854775808"), as<std::int64_t>(), std::nullopt},
      {"i64 above range", json::parse("9223372036854775808"), as<std::int64_t>(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"fraction for i64", 3.5, as<std::int64_t>(), "invalid type: floating point `3.5`, expected i64"},
      {"whole float for i64", json::parse("3.0"), as<std::int64_t>(), "invalid type: floating point `3.0`, expected i64"},
      {"exponent for i64", json::parse("1e2"), as<std::int64_t>(), "invalid type: floating point `100.0`, expected i64"},
      {"u64 maximum", json::parse("18446744073709551615"), as<std::uint64_t>(), std::nullopt},
      {"negative u64", -1, as<std::uint64_t>(), "invalid value: integer `-1`, expected u64"},
      {"u32 maximum", 4294967295u, as<std::uint32_t>(), std::nullopt},
      {"u32 above range", 4294967296u, as<std::uint32_t>(), "invalid value: integer `4294967296`, expected u32"},
      {"byte above range", 256, as<std::uint8_t>(), "invalid value: integer `256`, expected u8"},
      {"i32 below range", -2147483649LL, as<std::int32_t>(), "invalid value: integer `-2147483649`, expected i32"},
      {"integer for a number", 320, as<double>(), std::nullopt},
      {"boolean for a number", true, as<double>(), "invalid type: boolean `true`, expected f64"},
      {"any value", json::parse(R"({"a": [null]})"), as<json>(), std::nullopt},
      {"map for an array", json::object(), as<std::vector<std::string>>(), "invalid type: map, expected a sequence"},
      {"array fails at its first bad element", json::parse(R"(["a", 1, true])"), as<std::vector<std::string>>(),
       "invalid type: integer `1`, expected a string"},
      {"bytes", json::parse("[0, 255]"), as<std::vector<std::uint8_t>>(), std::nullopt},
      {"bad byte", json::parse("[0, -1]"), as<std::vector<std::uint8_t>>(), "invalid value: integer `-1`, expected u8"},
      {"null in an optional", nullptr, as<std::optional<std::int64_t>>(), std::nullopt},
      {"strings or nulls", json::parse(R"(["a", null])"), as<std::vector<std::optional<std::string>>>(), std::nullopt},
      {"sequence for a map", json::array(), as<std::map<std::string, bool>>(), "invalid type: sequence, expected a map"},
      {"map of booleans", json::parse(R"({"p": "yes"})"), as<std::map<std::string, bool>>(),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.value), c.reason) << c.what;
}

TEST(JsonRead, ValuesComeOutAsRead) {
  std::optional<std::vector<std::optional<std::string>>> keys;
  ASSERT_FALSE(read_value(json::parse(R"(["k1", null])"), keys));
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::optional<std::string>>{"k1", std::nullopt}));
  std::int64_t low = 0;
  ASSERT_FALSE(read_value(json::parse("-9223372036854775808"), low));
  EXPECT_EQ(low, INT64_MIN);
  std::map<std::string, bool> flips;
  ASSERT_FALSE(read_value(json::parse(R"({"motu": false, "kiki": true})"), flips));
  EXPECT_EQ(flips, (std::map<std::string, bool>{{"kiki", true}, {"motu", false}}));
}

TEST(JsonRead, UnknownFieldListsTheExpectedNames) {
  const std::vector<std::string_view> none, one = {"id"}, two = {"id", "reason"}, three = {"a", "b", "c"};
  EXPECT_EQ(unknown_field("x", none), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("x", one), "unknown field `x`, expected `id`");
  EXPECT_EQ(unknown_field("x", two), "unknown field `x`, expected `id` or `reason`");
  EXPECT_EQ(unknown_field("x", three), "unknown field `x`, expected one of `a`, `b`, `c`");
}

// ---- Records ----

struct Card {
  std::string id;
};

struct Sample {
  std::string id;
  bool visible = false;
  std::uint32_t size = 160;
  std::optional<std::string> skin;
  std::vector<Card> cards;
};

ReadError read_value(const json& value, Card& out) {
  return RecordReader(value, "Card").required("id", out.id).finish();
}

ReadError read_sample(const json& value, Sample& out, RecordReader::Unknown unknown) {
  return RecordReader(value, "Sample", unknown)
      .required("id", out.id)
      .field("visible", out.visible)
      .field("size", out.size)
      .field("skin", out.skin)
      .field("cards", out.cards)
      .finish();
}

TEST(JsonRecord, ObjectFormWithDefaults) {
  Sample sample;
  ASSERT_FALSE(read_sample(json::parse(R"({"id": "motu", "skin": null, "cards": [{"id": "today", "x": 1}, ["week"]],
                                          "other": 1})"),
                           sample, RecordReader::Unknown::Skip));
  EXPECT_EQ(sample.id, "motu");
  EXPECT_FALSE(sample.visible);
  EXPECT_EQ(sample.size, 160u);
  EXPECT_FALSE(sample.skin);
  ASSERT_EQ(sample.cards.size(), 2u);
  EXPECT_EQ(sample.cards[0].id, "today");
  EXPECT_EQ(sample.cards[1].id, "week");
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  Sample sample;
  ASSERT_FALSE(read_sample(json::parse(R"(["motu", true])"), sample, RecordReader::Unknown::Refuse));
  EXPECT_EQ(sample.id, "motu");
  EXPECT_TRUE(sample.visible);
  EXPECT_EQ(sample.size, 160u);
}

TEST(JsonRecord, Reasons) {
  struct Case {
    std::string what;
    std::string text;
    RecordReader::Unknown unknown;
    std::string reason;
  };
  using enum RecordReader::Unknown;
  const std::vector<Case> cases = {
      {"not an object", R"("motu")", Skip, "invalid type: string \"motu\", expected struct Sample"},
      {"missing required field", R"({"visible": true})", Skip, "missing field `id`"},
      {"null for a plain field", R"({"id": "m", "visible": null})", Skip, "invalid type: null, expected a boolean"},
      {"field out of range", R"({"id": "m", "size": -1})", Skip, "invalid value: integer `-1`, expected u32"},
      {"first failure wins", R"({"id": 1, "size": -1})", Skip, "invalid type: integer `1`, expected a string"},
      {"unknown key refused", R"({"id": "m", "extra": 1})", Refuse,
       "unknown field `extra`, expected one of `id`, `visible`, `size`, `skin`, `cards`"},
      {"nested record", R"({"id": "m", "cards": [{}]})", Skip, "missing field `id`"},
      {"empty array form", "[]", Skip, "invalid length 0, expected struct Sample with 5 elements"},
      {"short nested array form", R"({"id": "m", "cards": [[]]})", Skip,
       "invalid length 0, expected struct Card with 1 element"},
      {"array form too long", R"(["m", true, 1, null, [], 6])", Skip, "invalid length 6, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    Sample sample;
    EXPECT_EQ(read_sample(json::parse(c.text), sample, c.unknown), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace tovel
