/*
 * Turns the signature texts of a bound function's overloads into Shapes that say how deep its
 * argument conversions read. A Cursor walks each text: Name reads up to a delimiter, Type builds a
 * tree of a name and its bracketed groups, and SkipDefault steps over a default value. OfType maps
 * that tree to a Shape by the lower-cased last part of its name, and Merge joins the shapes of
 * Union alternatives and of overloads. ArgumentShapes merges every overload's parameters by
 * position and by keyword. Positional and Keyword answer from static shapes when nothing is known
 * or nothing is declared.
 */
#include "bindings/argument_shapes.h"

#include <algorithm>
#include <cctype>

namespace orvane::bindings {
namespace {

// A type text as written: a name and the bracketed groups after it
// ("List[float[7]]": List, one group holding float with the group [7]).
struct TypeText {
  std::string name;
  std::vector<std::vector<TypeText>> groups;
};

// Reads text_ left to right; Peek gives '\0' past the end, so every test below stops there without
// a bounds check, and the viewed text must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void SkipBlanks() {
    while (Peek() == ' ') ++pos_;
  }
  // substr clamps at the end, so a shorter remainder just compares unequal.
  bool Starts(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  // A name ends at a bracket, comma, blank, ')' or the ": " before a type,
  // outside the <...> of a C++ type name and the (...) of "FixedSize(7)".
  std::string Name() {
    std::string name;
    int angle = 0;
    int round = 0;
    while (!AtEnd()) {
      const char c = Peek();
      if (angle == 0 && round == 0 &&
          (std::string_view("[], )").find(c) != std::string_view::npos || Starts(": "))) {
        break;
      }
      if (c == '<') ++angle;
      if (c == '>' && angle > 0) --angle;
      if (c == '(') ++round;
      if (c == ')') --round;
      name += c;
      ++pos_;
    }
    return name;
  }

  // A name and its groups, or a group alone ("[int]" of "Callable[[int], None]").
  std::optional<TypeText> Type() {
    TypeText type{Name(), {}};
    // An empty name is accepted only before '[', the bare group case; anything else is no type.
    if (type.name.empty() && Peek() != '[') return std::nullopt;
    // Each bracket pair adds one group, so "T[a][b]" has two, which OfType treats as unknown.
    while (Take('[')) {
      std::vector<TypeText> group;
      do {
        SkipBlanks();
        auto item = Type();
        // A failure anywhere inside fails the whole type, and ShapeOfType or ParametersOf then
        // returns nothing.
        if (!item) return std::nullopt;
        group.push_back(std::move(*item));
        SkipBlanks();
      } while (Take(','));
      if (!Take(']')) return std::nullopt;
      type.groups.push_back(std::move(group));
    }
    return type;
  }

  // Past a default value's text, up to the ',' or ')' that ends it.
  bool SkipDefault() {
    int depth = 0;
    char quote = '\0';
    // For "= (1, 2))" the '(' raises depth, the inner ',' is passed, the first ')' lowers depth
    // back to 0 and the second ends the default; the test at 273 runs before the decrement, so a
    // closing ')' at depth 0 ends rather than counts.
    for (; !AtEnd(); ++pos_) {
      const char c = Peek();
      if (quote != '\0') {
        // Steps over the escaped character as well, so an escaped quote does not close the string.
        if (c == '\\') ++pos_;
        if (c == quote) quote = '\0';
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ',' || c == ')') && depth == 0) return true;
      if (c == ')' || c == ']' || c == '}') --depth;
    }
    // Reaching the end of the text without a ',' or ')' fails the parse.
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A count that fits any size: at most nine digits.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

Shape Unknown() {
  Shape shape;
  shape.unknown = true;
  return shape;
}

Shape OfType(const TypeText& type);

// The map key is the length, and its vector holds that many copies of item: Exactly(7, Shape{})
// gives seven plain shapes under key 7.
Shape Exactly(std::size_t size, const Shape& item) {
  Shape shape;
  shape.exactly[size] = std::vector<Shape>(size, item);
  return shape;
}

// "T[N]" inside "List[...]": exactly N items of T.
Shape OfListItem(const TypeText& item) {
  // Matches a last group that is one plain number: "float[7]" drops its [7] and gives seven items
  // of "float".
  if (!item.groups.empty() && item.groups.back().size() == 1 &&
      item.groups.back()[0].groups.empty() && AllDigits(item.groups.back()[0].name)) {
    TypeText unsized = item;
    unsized.groups.pop_back();
    return Exactly(std::stoul(item.groups.back()[0].name), OfType(unsized));
  }
  Shape shape;
  shape.any_length = std::make_shared<Shape>(OfType(item));
  return shape;
}

Shape OfType(const TypeText& type) {
  if (type.groups.empty()) return Shape{};  // a plain name: read whole
  if (type.groups.size() > 1) return Unknown();
  const std::vector<TypeText>& args = type.groups[0];
  // find_last_of gives npos when there is no '.', and npos + 1 is 0, so the whole name is used;
  // "typing.List" and "list" both give "list".
  const std::string base = Lower(type.name.substr(type.name.find_last_of('.') + 1));
  if (base == "tuple") {
    Shape shape;
    std::vector<Shape>& items = shape.exactly[args.size()];
    for (const TypeText& arg : args) items.push_back(OfType(arg));
    return shape;
  }
  if ((base == "list" || base == "sequence") && args.size() == 1) return OfListItem(args[0]);
  if (base == "annotated") {
    Shape shape = OfType(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& note = args[i].name;
      constexpr std::string_view kFixed = "FixedSize(";
      // Only a list of any length becomes fixed: "Annotated[List[float], FixedSize(7)]" gives
      // exactly 7 items of float's shape. Name kept "FixedSize(7)" whole by counting its round
      // brackets.
      if (note.rfind(kFixed, 0) == 0 && note.back() == ')' && shape.any_length) {
        const std::string size = note.substr(kFixed.size(), note.size() - kFixed.size() - 1);
        if (AllDigits(size)) shape = Exactly(std::stoul(size), *shape.any_length);
      }
    }
    return shape;
  }
  if ((base == "dict" || base == "mapping") && args.size() == 2) {
    Shape shape;
    shape.key = std::make_shared<Shape>(OfType(args[0]));
    shape.value = std::make_shared<Shape>(OfType(args[1]));
    return shape;
  }
  if (base == "union" || base == "optional") {
    Shape shape;
    // Starts from a plain shape, which reads nothing and so adds nothing to the merged
    // alternatives.
    for (const TypeText& arg : args) shape = Merge(shape, OfType(arg));
    return shape;
  }
  return Unknown();
}

std::shared_ptr<const Shape> Merge(const std::shared_ptr<const Shape>& a,
                                   const std::shared_ptr<const Shape>& b) {
  // A null pointer means that kind of reading is absent, so the other side is returned as is.
  if (!a) return b;
  if (!b) return a;
  return std::make_shared<Shape>(Merge(*a, *b));
}

const Shape& UnknownShape() {
  // Static, so Positional and Keyword can hand out references that stay valid.
  static const Shape shape = Unknown();
  return shape;
}

const Shape& Whole() {
  static const Shape shape;
  return shape;
}

}  // namespace

const Shape* Shape::Item(std::size_t size, std::size_t index) const {
  const auto it = exactly.find(size);
  // The caller must keep index below size; a size without an exact entry falls back to any_length,
  // which is null when lists of any length are not read.
  if (it != exactly.end()) return &it->second[index];
  return any_length.get();
}

Shape Merge(const Shape& a, const Shape& b) {
  Shape shape;
  // Unknown is kept once either side has it.
  shape.unknown = a.unknown || b.unknown;
  shape.any_length = Merge(a.any_length, b.any_length);
  shape.exactly = a.exactly;
  for (const auto& [size, items] : b.exactly) {
    // A length only b knows is copied; a length both know has its items merged by position.
    auto [it, added] = shape.exactly.emplace(size, items);
    if (added) continue;
    for (std::size_t i = 0; i < size; ++i) it->second[i] = Merge(it->second[i], items[i]);
  }
  // A sequence of such a length may be either: its items are read as both.
  if (shape.any_length) {
    for (auto& [size, items] : shape.exactly) {
      for (Shape& item : items) item = Merge(item, *shape.any_length);
    }
  }
  shape.key = Merge(a.key, b.key);
  shape.value = Merge(a.value, b.value);
  return shape;
}

std::optional<Shape> ShapeOfType(std::string_view type) {
  Cursor cursor(type);
  const auto parsed = cursor.Type();
  // Text left after a complete type fails the parse.
  if (!parsed || !cursor.AtEnd()) return std::nullopt;
  return OfType(*parsed);
}

std::optional<std::vector<std::pair<std::string, Shape>>> ParametersOf(std::string_view signature) {
  Cursor cursor(signature);
  if (!cursor.Take('(')) return std::nullopt;
  std::vector<std::pair<std::string, Shape>> params;
  cursor.SkipBlanks();
  // "()" has no parameters.
  if (cursor.Take(')')) return params;
  do {
    cursor.SkipBlanks();
    std::string name = cursor.Name();
    if (name.empty()) return std::nullopt;
    Shape shape;
    // A parameter without a type keeps the plain shape.
    if (cursor.Take(':')) {
      cursor.SkipBlanks();
      const auto type = cursor.Type();
      if (!type) return std::nullopt;
      shape = OfType(*type);
    }
    cursor.SkipBlanks();
    // Text after the closing ')', such as "-> R", is never read.
    if (cursor.Starts("= ") && !cursor.SkipDefault()) return std::nullopt;
    if (name != "*" && name != "/") params.emplace_back(std::move(name), std::move(shape));
  } while (cursor.Take(','));
  if (!cursor.Take(')')) return std::nullopt;
  return params;
}

ArgumentShapes::ArgumentShapes(const std::vector<std::string>& signatures) {
  for (const std::string& signature : signatures) {
    const auto params = ParametersOf(signature);
    // unknown_ stays true, so shapes merged from earlier overloads are ignored by Positional and
    // Keyword.
    if (!params) return;  // stays unknown
    std::size_t position = 0;
    for (const auto& [name, shape] : *params) {
      if (name.rfind("**", 0) == 0) {
        any_keyword_ = true;
      } else if (name.rfind('*', 0) == 0) {
        // The smallest position where any overload's "*args" begins; value_or makes the first one
        // just its own position.
        variadic_from_ = std::min(variadic_from_.value_or(position), position);
      } else {
        // A longer overload extends the vector; new entries are plain shapes, which Merge leaves
        // as the overload's own.
        if (positional_.size() <= position) positional_.resize(position + 1);
        positional_[position] = Merge(positional_[position], shape);
        keyword_[name] = Merge(keyword_[name], shape);
        ++position;
      }
    }
  }
  unknown_ = false;
}

const Shape& ArgumentShapes::Positional(std::size_t index) const {
  // With overloads (a: List[float]) and (a: int, *args), index 1 is unknown and index 0 reads the
  // merged list items.
  if (unknown_ || (variadic_from_ && index >= *variadic_from_)) return UnknownShape();
  return index < positional_.size() ? positional_[index] : Whole();
}

const Shape& ArgumentShapes::Keyword(const std::string& name) const {
  if (unknown_) return UnknownShape();
  const auto it = keyword_.find(name);
  if (it != keyword_.end()) return it->second;
  // A keyword no overload names reads nothing unless some overload takes "**kwargs".
  return any_keyword_ ? UnknownShape() : Whole();
}

}  // namespace orvane::bindings
