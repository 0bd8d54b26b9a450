#pragma once
// Where the argument conversions of a bound function read inside an
// argument, worked out from the signature text pybind11 keeps for it, so the
// construction guard looks where they look and no further. No Python here.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::bindings {

// What a conversion reads inside one argument. A default Shape reads nothing
// inside (a number, a string, a bound object, any object).
struct Shape {
  // A type the text does not tell: read everywhere, as before there were shapes.
  bool unknown = false;
  // A list of any length ("List[float]"): the shape of every item.
  std::shared_ptr<const Shape> any_length;
  // A sequence of exactly N items (a tuple, an array "List[float[7]]"): the
  // shape of each item by position. A sequence of another length, without
  // any_length, is refused by its length before an item is read.
  std::map<std::size_t, std::vector<Shape>> exactly;
  // A dict: the shapes of its keys and values.
  std::shared_ptr<const Shape> key, value;

  bool ReadsInside() const { return unknown || any_length || !exactly.empty() || key || value; }
  // The shape of item `index` of a sequence of `size` items; nullptr when a
  // sequence of that size is not read.
  const Shape* Item(std::size_t size, std::size_t index) const;
};

// What either of two shapes reads (a Union's alternatives, overloads).
Shape Merge(const Shape& a, const Shape& b);

// The shape of a type text: "Tuple[...]"/"tuple[...]", "List[T]"/"list[T]"
// (with "List[T[N]]" and "Annotated[list[T], FixedSize(N)]" of exactly N),
// "Dict[K, V]"/"dict[K, V]", "Union[...]"/"Optional[T]" and plain names;
// any other generic type is unknown. Nothing when the text does not parse.
std::optional<Shape> ShapeOfType(std::string_view type);

// The parameters of a signature text "(self: A, name: B = default, *, c: C)
// -> R" in order: name and shape. "*" and "/" markers are left out;
// "*args" and "**kwargs" keep their stars. Nothing when it does not parse.
std::optional<std::vector<std::pair<std::string, Shape>>> ParametersOf(std::string_view signature);

// The shapes of a call's arguments over all overloads of a function, by
// position and by keyword.
class ArgumentShapes {
 public:
  // Everything unknown: every argument is read everywhere.
  ArgumentShapes() = default;
  // One signature text per overload; any that does not parse makes the
  // whole function unknown.
  explicit ArgumentShapes(const std::vector<std::string>& signatures);

  const Shape& Positional(std::size_t index) const;
  const Shape& Keyword(const std::string& name) const;

 private:
  bool unknown_ = true;
  std::vector<Shape> positional_;
  std::map<std::string, Shape> keyword_;
  // From the first "*args" on, or for any keyword with "**kwargs".
  std::optional<std::size_t> variadic_from_;
  bool any_keyword_ = false;
};

}  // namespace orvane::bindings
