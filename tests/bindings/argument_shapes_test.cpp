/*
 * Tests how Python-style signature texts are read into argument shapes. ShapeOfType turns one type
 * text into a nested Shape, or nothing if the text cannot be parsed. ParametersOf splits a whole
 * signature into named parameter shapes, and ArgumentShapes merges overloads into one shape per
 * position or keyword. Expectations compare a text rendering, so each one reads as a small tree of
 * tuples, lists and dicts.
 */
#include "bindings/argument_shapes.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::bindings {
namespace {

// A shape as text: "-" reads nothing inside, "?" everything; "*T" a list of
// any length, "(A,B)" exactly those items, "{K:V}" a dict.
std::string Text(const Shape& shape) {
  if (shape.unknown) return "?";
  std::string text;
  // Each entry pairs a length with its item shapes; a shape may hold several lengths, each
  // rendered as its own parenthesised group.
  for (const auto& [size, items] : shape.exactly) {
    text += "(";
    for (std::size_t i = 0; i < size; ++i) text += (i ? "," : "") + Text(items[i]);
    text += ")";
  }
  // The any-length element follows the exact lengths, so a union of a pair and a list reads
  // "(...)*...".
  if (shape.any_length) text += "*" + Text(*shape.any_length);
  if (shape.key || shape.value) {
    text += "{" + (shape.key ? Text(*shape.key) : "-") + ":" +
            (shape.value ? Text(*shape.value) : "-") + "}";
  }
  // With no exact lengths, list or dict, nothing inside the value is read, rendered as "-".
  return text.empty() ? "-" : text;
}

TEST(ArgumentShapesTest, TypeTextsOfBothSignatureStyles) {
  struct Case {
    const char* type;
    const char* shape;
  };
  const Case kCases[] = {
      {"float", "-"},
      {"orvanezkt.Coord", "-"},
      {"orvane::qelm::RobotPair", "-"},
      {"std::vector<int, std::allocator<int> >", "-"},
      {"Tuple[str, str]", "(-,-)"},
      {"tuple[bool, bool]", "(-,-)"},
      {"List[float]", "*-"},
      {"list[str]", "*-"},
      {"List[float[7]]", "(-,-,-,-,-,-,-)"},
      {"List[bool[6]]", "(-,-,-,-,-,-)"},
      {"Annotated[list[float], FixedSize(3)]", "(-,-,-)"},
      {"Tuple[List[float[3]], List[float[3]]]", "((-,-,-),(-,-,-))"},
      {"tuple[Annotated[list[float], FixedSize(3)], Annotated[list[float], FixedSize(3)]]",
       "((-,-,-),(-,-,-))"},
      {"Dict[int, bool]", "{-:-}"},
      {"Tuple[Dict[str, Union[int, float, str, orvanezkt.JPos, List[int], List[orvanezkt.JPos]]], "
       "Dict[str, int]]",
       "({-:*-},{-:-})"},
      // a length either alternative takes: its items as both
      {"Union[Tuple[List[float], int], List[List[float[2]]]]", "((-,-)*-,(-,-))*(-,-)"},
      {"Optional[List[int]]", "*-"},
      {"Callable[[int], None]", "?"},
      {"Iterator[int]", "?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const auto shape = ShapeOfType(c.type);
    ASSERT_TRUE(shape);
    EXPECT_EQ(Text(*shape), c.shape);
  }
  // An empty text, an unclosed bracket, a trailing comma and an extra closing bracket each give no
  // shape at all.
  for (const char* broken : {"", "List[float", "Tuple[int,]", "List[int]]"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(ShapeOfType(broken));
  }
}

TEST(ArgumentShapesTest, ParametersWithDefaultsMarkersAndStars) {
  // Defaults hold brackets, commas and quotes inside string literals, plus an enum repr in angle
  // brackets; all must be skipped to find where each parameter ends. The bare * marker yields no
  // parameter.
  const auto params = ParametersOf(
      "(self: orvaneqelm.RobotPair, poses: Tuple[List[float[7]], List[float[7]]], "
      "wrenches: Tuple[List[float], List[float]] = ([0.0, 0.5], [')', \"a, b\"]), *, "
      "flag: bool = <Mode.IDLE: 1>, *args, **kwargs) -> Tuple[bool, bool]");
  ASSERT_TRUE(params);
  std::string got;
  for (const auto& [name, shape] : *params) got += name + "=" + Text(shape) + " ";
  EXPECT_EQ(got,
            "self=- poses=((-,-,-,-,-,-,-),(-,-,-,-,-,-,-)) wrenches=(*-,*-) flag=- *args=- "
            "**kwargs=- ");
  EXPECT_TRUE(ParametersOf("() -> None"));
  // A missing opening or closing parenthesis, a mismatched bracket inside a type, or an unclosed
  // default makes the whole signature unreadable.
  for (const char* broken : {"self: int", "(self: int", "(self: List[int)", "(a: int = (1, 2)"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(ParametersOf(broken));
  }
}

TEST(ArgumentShapesTest, OverloadsMergeByPositionAndKeyword) {
  const ArgumentShapes shapes({"(self: X, modes: Tuple[int, int]) -> None",
                               "(self: X, mode: int, extra: List[int] = []) -> None"});
  // Merging a pair of ints with a plain int at position 1 yields the pair's shape.
  EXPECT_EQ(Text(shapes.Positional(0)), "-");
  EXPECT_EQ(Text(shapes.Positional(1)), "(-,-)");
  EXPECT_EQ(Text(shapes.Positional(2)), "*-");
  EXPECT_EQ(Text(shapes.Positional(3)), "-");  // no overload takes it: not converted
  EXPECT_EQ(Text(shapes.Keyword("modes")), "(-,-)");
  EXPECT_EQ(Text(shapes.Keyword("extra")), "*-");
  EXPECT_EQ(Text(shapes.Keyword("other")), "-");

  const ArgumentShapes variadic({"(self: X, a: Tuple[int, int], *args, **kwargs) -> None"});
  EXPECT_EQ(Text(variadic.Positional(1)), "(-,-)");
  // Past the named parameters, *args makes every further position unknown, and **kwargs does the
  // same for unnamed keywords.
  EXPECT_EQ(Text(variadic.Positional(2)), "?");
  EXPECT_EQ(Text(variadic.Keyword("b")), "?");

  // One signature that cannot be read: everything is looked into, as without shapes.
  const ArgumentShapes unread({"(self: X, a: int) -> None", "(self: X, a: List[int) -> None"});
  EXPECT_EQ(Text(unread.Positional(1)), "?");
  EXPECT_EQ(Text(unread.Keyword("a")), "?");
  EXPECT_EQ(Text(ArgumentShapes().Positional(0)), "?");
}

TEST(ArgumentShapesTest, ItemsByTheSequencesLength) {
  const auto shape = ShapeOfType("Union[Tuple[List[int], int], List[Dict[int, int]]]");
  ASSERT_TRUE(shape);
  // For length 2, index 0 combines the tuple's list item with the list alternative's dict element;
  // length 5 fits only the list, so index 4 is just the dict.
  ASSERT_NE(shape->Item(2, 0), nullptr);
  EXPECT_EQ(Text(*shape->Item(2, 0)), "*-{-:-}");
  EXPECT_EQ(Text(*shape->Item(5, 4)), "{-:-}");
  const auto pair = ShapeOfType("Tuple[int, int]");
  EXPECT_EQ(pair->Item(3, 0), nullptr);  // refused by its length: not read
}

}  // namespace
}  // namespace orvane::bindings
