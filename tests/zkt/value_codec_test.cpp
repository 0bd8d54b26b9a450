/*
 * Tests the text codec for ValueVariant, where ValueToString writes each alternative as
 * blank-separated tokens and StringToValue classifies a text's tokens and picks an alternative
 * from their kinds, building Coords through ValuesToCoord from index-keyed maps of ints, reals and
 * words. Table rows run in loops under SCOPED_TRACE, and error rows are checked for exact
 * exception class and message through ExpectThrowExactly. NumbersReadBack is held against a real
 * encode-then-decode round trip, at the edges and over random bit patterns. StoredValueText and
 * Decodes cover the text the controller gives back, and a fixture switches to a decimal-comma
 * locale to show number text ignores it.
 */
#include "zkt/value_codec.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>

#include "support/expect_throw.h"
#include "tests/zkt/same_value.h"

namespace orvane {
namespace zkt {
namespace {

using test::ExpectThrowExactly;

// ---- helpers ----

std::string Repeat(const std::string& item, int n, const std::string& sep) {
  // Joins n copies of item with sep only between them, so Repeat("0", 3, " ") is "0 0 0" and n of
  // zero or less gives "".
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? sep : "") + item;
  return out;
}

// Position 1 2 3, orientation 4 5 6 and frame WORLD WORLD stay fixed so only the reference joints
// differ between cases; they are the first eight tokens of every encoded Coord.
Coord MakeCoord(std::array<double, 7> ref_q_m, std::array<double, 6> ref_q_e) {
  Coord c;
  c.position = {1, 2, 3};
  c.orientation = {4, 5, 6};
  c.ref_frame = {"WORLD", "WORLD"};
  c.ref_q_m = ref_q_m;
  c.ref_q_e = ref_q_e;
  return c;
}

// kCoord21 is the expected text of MakeCoord(kRefQm, kRefQe): 6 pose numbers, 2 frame words, 7
// ref_q_m and 6 ref_q_e values, 21 tokens in all.
constexpr std::array<double, 7> kRefQm = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
constexpr std::array<double, 6> kRefQe = {-1, -2, -3, -4, -5, -6};
const char* const kCoord21 =
    "1 2 3 4 5 6 WORLD WORLD 0.1 0.2 0.3 0.4 0.5 0.6 0.7 -1 -2 -3 -4 -5 -6";

using testing::SameValue;

// ---- encoder ----

struct EncodeCase {
  // name labels the row in failure output through SCOPED_TRACE; want is the exact text
  // ValueToString must return for in.
  const char* name;
  ValueVariant in;
  std::string want;
};

const EncodeCase kEncodeCases[] = {
    {"int negative", -7, "-7"},
    {"int zero", 0, "0"},
    {"int large", 1234567, "1234567"},
    {"double one", 1.0, "1"},
    {"double half", 0.5, "0.5"},
    {"double small exponent", 2.5e-7, "2.5e-07"},
    {"double rounded to 6 digits", 123456.7, "123457"},
    {"double 7 digits", 1234567.0, "1.23457e+06"},
    {"double 1e-05", 0.00001, "1e-05"},
    {"double 0.1234567", 0.1234567, "0.123457"},
    {"double inf", std::numeric_limits<double>::infinity(), "inf"},
    {"double nan", std::numeric_limits<double>::quiet_NaN(), "nan"},
    {"string", std::string("hello world"), "hello world"},
    {"string empty", std::string(), ""},
    {"JPos zeros", JPos{}, Repeat("0", 13, " ")},
    {"JPos values", JPos{{1, 2, 3, 4, 5, 6, 7}, {0.5, 0, 0, 0, 0, -0.5}},
     "1 2 3 4 5 6 7 0.5 0 0 0 0 -0.5"},
    {"Coord 8 tokens", MakeCoord({}, {}), "1 2 3 4 5 6 WORLD WORLD"},
    {"Coord -0.0 counts as empty", MakeCoord({-0.0, 0, 0, 0, 0, 0, -0.0}, {-0.0}),
     "1 2 3 4 5 6 WORLD WORLD"},
    {"Coord 15 tokens", MakeCoord({0, 0, 0, 0, 0, 0, 9}, {}),
     "1 2 3 4 5 6 WORLD WORLD 0 0 0 0 0 0 9"},
    {"Coord NaN counts as a value", MakeCoord({0, std::nan(""), 0, 0, 0, 0, 0}, {}),
     "1 2 3 4 5 6 WORLD WORLD 0 nan 0 0 0 0 0"},
    {"Coord tiny value is a value", MakeCoord({1e-300, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 5e-324}),
     "1 2 3 4 5 6 WORLD WORLD 1e-300 0 0 0 0 0 0 0 0 0 0 0 4.94066e-324"},
    {"Coord 21 tokens", MakeCoord(kRefQm, kRefQe), kCoord21},
    {"vector int", std::vector<int>{1, 2, 3}, "1 2 3"},
    {"vector double", std::vector<double>{1.5, -2, 1e-05}, "1.5 -2 1e-05"},
    {"vector string unquoted", std::vector<std::string>{"a b", "c"}, "a b c"},
    {"vector JPos joined by colon",
     std::vector<JPos>{JPos{}, JPos{{1, 0, 0, 0, 0, 0, 0}, {}}},
     Repeat("0", 13, " ") + " : 1 " + Repeat("0", 12, " ")},
    {"vector Coord joined by colon",
     std::vector<Coord>{MakeCoord({}, {}), MakeCoord(kRefQm, kRefQe)},
     std::string("1 2 3 4 5 6 WORLD WORLD : ") + kCoord21},
    {"vector Coord single", std::vector<Coord>{MakeCoord({}, {})}, "1 2 3 4 5 6 WORLD WORLD"},
    {"vector int empty", std::vector<int>{}, ""},
    {"vector double empty", std::vector<double>{}, ""},
    {"vector string empty", std::vector<std::string>{}, ""},
    {"vector JPos empty", std::vector<JPos>{}, ""},
    {"vector Coord empty", std::vector<Coord>{}, ""},
};

TEST(ValueToStringTest, TextForms) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    // The whole table runs in one test; SCOPED_TRACE names the failing row.
    EXPECT_EQ(ValueToString(c.in), c.want);
  }
}

// The refusal must also hold when ref_q_m holds only -0.0, which counts as empty, and ref_q_e
// holds only NaN, which counts as a value, and for a bad Coord that follows a good one in a
// vector.
TEST(ValueToStringTest, RefusesCoordWithRefQeButNoRefQm) {
  const char* kText =
      "[orvane::zkt::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values";
  ExpectThrowExactly([] { ValueToString(MakeCoord({}, kRefQe)); }, typeid(std::invalid_argument),
                     kText);
  ExpectThrowExactly([] { ValueToString(MakeCoord({-0.0}, {std::nan("")})); },
                     typeid(std::invalid_argument), kText);
  // Also when the Coord sits inside a vector.
  ExpectThrowExactly(
      [] { ValueToString(std::vector<Coord>{MakeCoord(kRefQm, {}), MakeCoord({}, {0, 0, 1})}); },
      typeid(std::invalid_argument), kText);
}

TEST(ValueToStringTest, ValuelessVariantThrowsBadVariantAccess) {
  // A Coord built in place from a throwing conversion leaves v valueless.
  struct Boom {
    operator Coord() const { throw std::runtime_error("boom"); }
  };
  // emplace destroys the held int before the conversion throws, so v ends with no alternative at
  // all.
  ValueVariant v = 1;
  EXPECT_THROW(v.emplace<Coord>(Boom{}), std::runtime_error);
  ASSERT_TRUE(v.valueless_by_exception());
  // A valueless variant must raise std::bad_variant_access rather than produce any text.
  EXPECT_THROW(ValueToString(v), std::bad_variant_access);
}

// ---- decoder ----

struct DecodeCase {
  const char* name;
  std::string in;
  // want is compared through SameValue rather than operator==.
  ValueVariant want;
};

Coord Coord21() { return MakeCoord(kRefQm, kRefQe); }

// A single word gives a string and several give a vector of strings; one non-numeric token turns
// every token into a word, as "inf nan 0x1A" shows, and lone signs are words. Only ints give int
// or vector<int>; one real turns all into doubles in token order, and "+3" is a real. Numbers and
// words in Coord slots, 21 per group, give a Coord or vector<Coord>. Ints outside 32 bits become
// doubles, and numbers no normal double holds, such as 1e-400, stay text.
const DecodeCase kDecodeCases[] = {
    {"empty", "", std::vector<std::string>{}},
    {"blanks only", " \t\n  ", std::vector<std::string>{}},
    {"one word", "abc", std::string("abc")},
    {"two words", "a b", std::vector<std::string>{"a", "b"}},
    {"words that look numeric", "inf nan 0x1A 1.5x : 1e400 1,5",
     std::vector<std::string>{"inf", "nan", "0x1A", "1.5x", ":", "1e400", "1,5"}},
    {"lone signs are words", "-", std::string("-")},
    {"minus between words", "a - b", std::vector<std::string>{"a", "-", "b"}},
    {"signs and hyphens", "+ - a-b --5", std::vector<std::string>{"+", "-", "a-b", "--5"}},
    {"lone minus as frame words",
     "1 2 3 4 5 6 - - 0.1 0.2 0.3 0.4 0.5 0.6 0.7 -1 -2 -3 -4 -5 -6",
     [] {
       // Lone minus signs are words, so they can fill the two frame slots and the 21 tokens still
       // form a Coord.
       Coord c = MakeCoord(kRefQm, kRefQe);
       c.ref_frame = {"-", "-"};
       return c;
     }()},
    {"one int", "42", 42},
    {"int with surrounding whitespace", "\t -12\n", -12},
    {"leading zeros", "007", 7},
    {"int limits", "2147483647 -2147483648", std::vector<int>{2147483647, -2147483648LL}},
    {"ints", "1 2 3", std::vector<int>{1, 2, 3}},
    {"one real", "1.5", 1.5},
    {"plus sign is a real", "+3", 3.0},
    {"real forms", ".5 2. 1e3 -2.5e-07 +.25", std::vector<double>{0.5, 2.0, 1000.0, -2.5e-07, 0.25}},
    {"smallest normal", "2.2250738585072014e-308", 2.2250738585072014e-308},
    {"underflow to exact zero", "0e-400", 0.0},
    {"int and real mix", "1 2.5", std::vector<double>{1.0, 2.5}},
    {"mix keeps token order", "3.5 -1 0.25 7", std::vector<double>{3.5, -1.0, 0.25, 7.0}},
    {"Coord 21 tokens", kCoord21, Coord21()},
    {"Coord 42 tokens", std::string(kCoord21) + "\n" + kCoord21,
     std::vector<Coord>{Coord21(), Coord21()}},
    {"one-element Coord vector text", ValueToString(std::vector<Coord>{Coord21()}), Coord21()},
    {"JPos text comes back as ints", ValueToString(JPos{}), std::vector<int>(13, 0)},
    // Numbers another program stored, read as the nearest kind that holds them.
    {"int beyond 32 bits is a real", "3000000000", 3e9},
    {"int below 32 bits is a real", "-2147483649", -2147483649.0},
    {"int of 300 digits is a real", "1" + std::string(299, '0'), 1e299},
    {"such ints in a list of ints", "1 3000000000 -2", std::vector<double>{1.0, 3e9, -2.0}},
    {"int beyond a double is its text", "9" + std::string(400, '9'),
     "9" + std::string(400, '9')},
    {"real underflow is its text", "1e-400", std::string("1e-400")},
    {"subnormal real is its text", "-1e-310", std::string("-1e-310")},
    {"such texts among words", "1e-400 a", std::vector<std::string>{"1e-400", "a"}},
};

TEST(StringToValueTest, ChoosesAlternativeFromTokenKinds) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    // Each row's decoded value must match want in both alternative and content.
    EXPECT_TRUE(SameValue(StringToValue(c.in), c.want));
  }
}

struct DecodeErrorCase {
  const char* name;
  std::string in;
  // The thrown exception's class must be exactly this type, not one derived from it.
  const std::type_info& type;
  const char* what;
};

// This message comes from ValuesToCoord, so reaching it shows the decoder took the Coord path
// because numbers and words were mixed.
const char* const kNotMultiple =
    "[orvane::zkt::Robot::ValuesToCoord] Number of elements is not a mutiple of "
    "kElementsPerCoord";

// Mixed tokens are sent to Coord building: a count that is no multiple of 21 gives logic_error, as
// with 8 or 15 tokens, or 21 + 1 + 21 = 43 when two Coords are joined by ":". A count that fits
// but has a word in a number slot, or a number in a word slot, gives out_of_range "map::at". An
// example is WORLD at index 21 after a full Coord, with 42 tokens in all.
const DecodeErrorCase kDecodeErrorCases[] = {
    {"lone minus among ints is a word among numbers", "1 - 2", typeid(std::logic_error),
     kNotMultiple},
    // A real no double holds is a word: among numbers, no Coord.
    {"real underflow among numbers", "1 -1e-400", typeid(std::logic_error), kNotMultiple},
    {"mixed not a multiple of 21", "1 2 3 WORLD", typeid(std::logic_error), kNotMultiple},
    {"Coord 8 tokens", ValueToString(MakeCoord({}, {})), typeid(std::logic_error), kNotMultiple},
    {"Coord 15 tokens", ValueToString(MakeCoord(kRefQm, {})), typeid(std::logic_error),
     kNotMultiple},
    {"two Coords joined by colon", ValueToString(std::vector<Coord>{Coord21(), Coord21()}),
     typeid(std::logic_error), kNotMultiple},
    {"word where a number belongs",
     "X 2 3 4 5 6 WORLD WORLD 0.1 0.2 0.3 0.4 0.5 0.6 0.7 -1 -2 -3 -4 -5 -6",
     typeid(std::out_of_range), "map::at"},
    {"number where a word belongs",
     "1 2 3 4 5 6 WORLD 7 0.1 0.2 0.3 0.4 0.5 0.6 0.7 -1 -2 -3 -4 -5 WORLD",
     typeid(std::out_of_range), "map::at"},
    {"second group broken", std::string(kCoord21) + " " + Repeat("1", 21, " ") + " x",
     typeid(std::logic_error), kNotMultiple},
    {"second group shifted", std::string(kCoord21) + " WORLD " + Repeat("1", 20, " "),
     typeid(std::out_of_range), "map::at"},
};

TEST(StringToValueTest, ErrorsCarryExactClassAndText) {
  for (const auto& c : kDecodeErrorCases) {
    SCOPED_TRACE(c.name);
    ExpectThrowExactly([&] { StringToValue(c.in); }, c.type, c.what);
  }
}

// Keys are indexes across the whole text, so group 1 uses 21 to 41; slots 6 and 7 are words, odd
// indexes ints and even ones reals at index + 0.5. Index 22 is odd and comes back as position[1]
// == 22.0, showing ints are read as doubles. Index 36, slot 15, is ref_q_e[0], and index 14, slot
// 14, is ref_q_m[6] == 14.5.
TEST(ValuesToCoordTest, BuildsGroupsFromClassifiedTokens) {
  std::map<std::size_t, int> ints;
  std::map<std::size_t, double> reals;
  std::map<std::size_t, std::string> words;
  for (std::size_t g = 0; g < 42; g += 21) {
    for (std::size_t i = 0; i < 21; ++i) {
      if (i == 6 || i == 7) {
        words[g + i] = i == 6 ? "BASE" : "TCP";
      } else if (i % 2) {
        ints[g + i] = static_cast<int>(g + i);
      } else {
        reals[g + i] = static_cast<double>(g + i) + 0.5;
      }
    }
  }
  const auto coords = ValuesToCoord(ints, reals, words);
  ASSERT_EQ(coords.size(), 2u);
  EXPECT_EQ(coords[1].position[0], 21.5);
  EXPECT_EQ(coords[1].position[1], 22.0);
  EXPECT_EQ(coords[0].orientation[2], 5.0);
  EXPECT_EQ(coords[1].ref_frame[0], "BASE");
  EXPECT_EQ(coords[1].ref_frame[1], "TCP");
  EXPECT_EQ(coords[0].ref_q_m[0], 8.5);
  EXPECT_EQ(coords[0].ref_q_m[6], 14.5);
  EXPECT_EQ(coords[1].ref_q_e[0], 36.0);
  EXPECT_EQ(coords[1].ref_q_e[5], 41.5);
}

// The maps hold 22 entries over 21 distinct indexes, and the expected error is the duplicate-key
// one, not the multiple-of-21 one.
TEST(ValuesToCoordTest, DuplicateKeysAreRefused) {
  std::map<std::size_t, int> ints{{0, 1}};
  std::map<std::size_t, double> reals;
  std::map<std::size_t, std::string> words{{6, "A"}, {7, "B"}};
  for (std::size_t i = 0; i < 21; ++i)
    if (i != 6 && i != 7) reals[i] = 1.0;  // reals[0] shares its key with ints[0]
  ExpectThrowExactly([&] { ValuesToCoord(ints, reals, words); }, typeid(std::logic_error),
                     "[orvane::zkt::Robot::ValuesToCoord] Duplicate index keys exist");
}

// ---- numbers that read back ----

// Whether the decoder gives back a number for the text of `v`, without error.
bool DecodesToANumber(double v) {
  try {
    const ValueVariant back = StringToValue(ValueToString(v));
    return std::holds_alternative<int>(back) || std::holds_alternative<double>(back);
  } catch (const std::logic_error&) {
    return false;
  }
}

// Each double must get the same verdict from NumbersReadBack and from an actual round trip through
// the text. kMin is written 2.22507e-308, which reads back below the smallest normal and so stays
// text, while 2.22508e-308 reads back as a number. Infinity and NaN are written as words.
TEST(NumbersReadBackTest, DoublesAtTheEdgesOfTheText) {
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double value;
    bool reads_back;
  };
  const Case kCases[] = {
      {"zero", 0.0, true},
      {"negative zero, written -0", -0.0, true},
      {"six digits", 0.1234567, true},
      {"largest double, written 1.79769e+308", kMax, true},
      {"lowest double", -kMax, true},
      {"written 2.22508e-308, the first text above the smallest normal", 2.22508e-308, true},
      {"smallest normal, written 2.22507e-308", kMin, false},
      {"just above it, written the same", std::nextafter(kMin, 1.0), false},
      {"subnormal", 1e-310, false},
      {"negative subnormal", -1e-310, false},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), false},
      {"infinity, written as a word", kInf, false},
      {"negative infinity", -kInf, false},
      {"NaN, written as a word", std::nan(""), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumbersReadBack(c.value), c.reads_back);
    EXPECT_EQ(DecodesToANumber(c.value), c.reads_back);
  }
}

// Every magnitude the text can hold, sampled: the check and the decoder agree.
TEST(NumbersReadBackTest, AgreesWithTheDecoderOverTheWholeRange) {
  // A fixed seed keeps the sample, and any failure, repeatable.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, half of them moved into the range near the
    // smallest normal, where the text's rounding decides.
    std::uint64_t pattern = bits(rng);
    // Only odd iterations are masked, so even ones stay uniform over all bit patterns, including
    // NaN and infinity.
    if (i % 2 == 1) pattern &= 0x801fffffffffffffULL;
    double v;
    // memcpy moves the raw bits into a double without breaking aliasing rules.
    std::memcpy(&v, &pattern, sizeof v);
    SCOPED_TRACE(v);
    const bool reads_back = NumbersReadBack(v);
    // ASSERT stops at the first disagreement, with v printed through SCOPED_TRACE above.
    ASSERT_EQ(reads_back, DecodesToANumber(v));
    refused += reads_back ? 0 : 1;
  }
  // Over 1000 refusals in 20000 draws shows the agreement was tested on refused values, not only
  // on accepted ones.
  EXPECT_GT(refused, 1000);  // the sample does reach the refused ranges
}

TEST(NumbersReadBackTest, EveryDoubleOfAValueIsJudged) {
  // Each value below hides exactly one bad double: a subnormal, a NaN or an infinity.
  JPos joints;
  joints.q_e[5] = 1e-310;
  Coord ref_joint = MakeCoord(kRefQm, kRefQe);
  ref_joint.ref_q_e[2] = std::nan("");
  Coord position = MakeCoord({}, {});
  position.position[1] = -std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ValueVariant value;
    bool reads_back;
  };
  // One bad double anywhere in a JPos, a Coord or any vector element makes the whole value fail.
  // Strings are not examined even when their text reads like a subnormal or NaN, and the int row
  // is INT_MIN, written as an expression.
  const Case kCases[] = {
      {"int", -2147483647 - 1, true},
      {"string: not judged", std::string("1e-310 nan"), true},
      {"JPos", JPos{}, true},
      {"JPos with a subnormal external axis", joints, false},
      {"Coord", Coord21(), true},
      {"Coord with NaN in a reference joint", ref_joint, false},
      {"Coord with an infinite position", position, false},
      {"vector of double", std::vector<double>{0.5, 1e308}, true},
      {"vector of double with a subnormal", std::vector<double>{0.5, -1e-310}, false},
      {"vector of JPos, the second one bad", std::vector<JPos>{JPos{}, joints}, false},
      {"vector of Coord, the second one bad", std::vector<Coord>{Coord21(), ref_joint}, false},
      {"vector of Coord", std::vector<Coord>{Coord21(), Coord21()}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumbersReadBack(c.value), c.reads_back);
  }
}

// What the controller gives back for a stored value decodes to that value,
// where the text sent would not decode at all.
TEST(StoredValueTextTest, CoordsAreWholeAndListsOfRecordsJoinedByBlanks) {
  // StoredValueText pads a Coord to all 21 tokens by writing zeros for missing reference joints,
  // and puts a blank instead of " : " between records in a list. JPos, strings and int lists keep
  // the text ValueToString gives them. A JPos list thus comes back as 26 doubles, since 0.5 makes
  // every token a real.
  const Coord bare = MakeCoord({}, {});
  const Coord arm_only = MakeCoord(kRefQm, {});
  // 8 tokens plus 13 zeros make the 21 a Coord needs.
  const std::string bare_text = std::string("1 2 3 4 5 6 WORLD WORLD ") + Repeat("0", 13, " ");
  const JPos joints{{1, 2, 3, 4, 5, 6, 7}, {0.5, 0, 0, 0, 0, 0}};
  struct Case {
    const char* name;
    ValueVariant value;
    std::string stored;
    ValueVariant reads_back;
  };
  const Case kCases[] = {
      {"Coord without reference joints", bare, bare_text, bare},
      {"Coord with the arm's reference joints only", arm_only,
       "1 2 3 4 5 6 WORLD WORLD 0.1 0.2 0.3 0.4 0.5 0.6 0.7 " + Repeat("0", 6, " "), arm_only},
      {"whole Coord", MakeCoord(kRefQm, kRefQe), kCoord21, MakeCoord(kRefQm, kRefQe)},
      {"list of JPos: its numbers", std::vector<JPos>{joints, JPos{}},
       "1 2 3 4 5 6 7 0.5 0 0 0 0 0 " + Repeat("0", 13, " "),
       std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0}},
      {"list of Coord", std::vector<Coord>{bare, MakeCoord(kRefQm, kRefQe)},
       bare_text + " " + kCoord21, std::vector<Coord>{bare, MakeCoord(kRefQm, kRefQe)}},
      {"JPos as sent", joints, "1 2 3 4 5 6 7 0.5 0 0 0 0 0",
       std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0.5, 0, 0, 0, 0, 0}},
      {"string as sent", std::string("a : b"), "a : b", std::vector<std::string>{"a", ":", "b"}},
      {"list of int as sent", std::vector<int>{1, 2}, "1 2", std::vector<int>{1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredValueText(c.value), c.stored);
    EXPECT_TRUE(Decodes(c.stored));
    EXPECT_TRUE(SameValue(StringToValue(c.stored), c.reads_back));
  }
  const ValueVariant sent[] = {bare, std::vector<JPos>{joints, joints}};
  // The text ValueToString sends for an 8-token Coord or a ":"-joined JPos list must not decode.
  for (const ValueVariant& v : sent) EXPECT_FALSE(Decodes(ValueToString(v)));
  // StoredValueText keeps the same refusal of ref_q_e without ref_q_m.
  ExpectThrowExactly([] { StoredValueText(MakeCoord({}, kRefQe)); }, typeid(std::invalid_argument),
                     "[orvane::zkt::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] "
                     "has values");
}

// ---- process locale with a decimal comma ----

// A Python host may call locale.setlocale(); number text must not follow it.
class DecimalCommaLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the C and the C++ global locale are saved before the switch so TearDown can put back
    // both.
    saved_c_locale_ = std::setlocale(LC_ALL, nullptr);
    saved_cpp_locale_ = std::locale();
    // Systems spell the locale name in either of these two ways; the first one setlocale accepts
    // is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        name_ = name;
        break;
      }
    }
    if (name_.empty()) GTEST_SKIP() << "de_DE.UTF-8 locale not available";
    // Without a comma decimal point the checks below would prove nothing.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  }
  void TearDown() override {
    // std::locale::global also sets the C locale when its locale has a name, so the saved C locale
    // is set back after it.
    std::locale::global(saved_cpp_locale_);
    std::setlocale(LC_ALL, saved_c_locale_.c_str());
  }

  // Under a comma locale, "1.5" must still be a real, "1,5" still a word, and output must use a
  // point with no digit grouping.
  void CheckCodec() {
    EXPECT_TRUE(SameValue(StringToValue("1.5"), 1.5));
    EXPECT_TRUE(SameValue(StringToValue("1 2.5 -2.5e-07"), std::vector<double>{1, 2.5, -2.5e-07}));
    EXPECT_TRUE(SameValue(StringToValue("1,5"), std::string("1,5")));
    EXPECT_TRUE(SameValue(StringToValue(kCoord21), Coord21()));
    EXPECT_TRUE(SameValue(StringToValue("1234567"), 1234567));
    EXPECT_TRUE(SameValue(StringToValue("3000000000"), 3e9));
    EXPECT_TRUE(SameValue(StringToValue("1e-400"), std::string("1e-400")));
    EXPECT_EQ(ValueToString(2.5), "2.5");
    EXPECT_EQ(ValueToString(1234567), "1234567");
    EXPECT_EQ(ValueToString(std::vector<double>{0.5, 123456.7}), "0.5 123457");
    EXPECT_EQ(ValueToString(Coord21()), kCoord21);
  }

  // Empty when neither locale name was accepted, which makes SetUp skip the test.
  std::string name_;
  std::string saved_c_locale_;
  std::locale saved_cpp_locale_;
};

// Only the C locale is switched here; the C++ global locale stays as saved.
TEST_F(DecimalCommaLocaleTest, CLocaleDoesNotChangeNumberText) { CheckCodec(); }

TEST_F(DecimalCommaLocaleTest, GlobalCppLocaleDoesNotChangeNumberText) {
  // de_DE also groups thousands, which would turn 1234567 into "1.234.567".
  std::locale::global(std::locale(name_.c_str()));
  CheckCodec();
}

}  // namespace
}  // namespace zkt
}  // namespace orvane
