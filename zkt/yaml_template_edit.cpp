#include "zkt/yaml_template_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "zkt/number_text.h"

namespace orvane::zkt::model_detail {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Break(char c) { return c == '\n' || c == '\r'; }
bool FlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

constexpr const char* kFloatTag = "tag:yaml.org,2002:float";
constexpr const char* kMapTag = "tag:yaml.org,2002:map";
constexpr const char* kMergeTag = "tag:yaml.org,2002:merge";
constexpr std::string_view kStandardTags = "tag:yaml.org,2002:";

// Characters that YAML 1.1 readers take for line breaks and yaml-cpp, as YAML
// 1.2 says, for text.
struct LineSeparator {
  std::string_view bytes;
  const char* name;
};
constexpr LineSeparator kLineSeparators[] = {
    {"\xC2\x85", "a next-line character (U+0085)"},
    {"\xE2\x80\xA8", "a line separator (U+2028)"},
    {"\xE2\x80\xA9", "a paragraph separator (U+2029)"},
};

std::string NumberText(double value) {
  std::string text;
  AppendYamlFloat(text, value);
  return text;
}

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

struct Entry {
  YAML::Node key;
  YAML::Node value;
  std::size_t index;
};

// The first entry whose key is the text `key`, the one yaml-cpp's lookup
// finds; a plain value throws the library's subscript error. (Returned new:
// assigning a YAML::Node that is already bound rewrites the node it names.)
std::optional<Entry> FindEntry(const YAML::Node& map, const std::string& key) {
  if (!map[key].IsDefined()) return std::nullopt;
  std::size_t index = 0;
  for (const auto& entry : map) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key)
      return Entry{entry.first, entry.second, index};
    ++index;
  }
  return std::nullopt;
}

// Pairs of nodes already compared, so that a node standing in several places
// (or in itself) is compared once with each node it faces.
class Seen {
 public:
  bool Insert(const YAML::Node& a, const YAML::Node& b) {
    auto [it, end] = pairs_.equal_range(a.Mark().pos);
    for (; it != end; ++it)
      if (it->second.first.is(a) && it->second.second.is(b)) return false;
    pairs_.emplace(a.Mark().pos, std::pair{a, b});
    return true;
  }

 private:
  std::unordered_multimap<int, std::pair<YAML::Node, YAML::Node>> pairs_;
};

}  // namespace

bool WideEncoding(std::string_view text) {
  // The parser's own test: a byte-order mark of UTF-16 (or UTF-32), or a zero
  // byte among the first two.
  return text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE" ||
         (!text.empty() && text[0] == '\0') || (text.size() > 1 && text[1] == '\0');
}

KinematicsTextEdit::KinematicsTextEdit(const std::string& text, const YAML::Node& doc)
    : s_(text),
      doc_(doc),
      bom_(std::string_view(text).substr(0, kBom.size()) == kBom ? kBom.size() : 0) {}

std::size_t KinematicsTextEdit::Pos(const YAML::Node& node) const {
  return bom_ + static_cast<std::size_t>(std::max(node.Mark().pos, 0));
}

bool KinematicsTextEdit::Space(std::size_t p) const {
  return p >= s_.size() || Blank(s_[p]) || Break(s_[p]);
}

// Past blanks; with `lines`, also past line breaks and comments.
std::size_t KinematicsTextEdit::Skip(std::size_t p, bool lines) const {
  while (p < s_.size()) {
    if (Blank(s_[p]) || (lines && Break(s_[p]))) {
      ++p;
    } else if (lines && s_[p] == '#' && (p <= bom_ || Space(p - 1))) {
      p = LineEnd(p);
    } else {
      break;
    }
  }
  return p;
}

std::size_t KinematicsTextEdit::LineEnd(std::size_t p) const {
  while (p < s_.size() && !Break(s_[p])) ++p;
  return p;
}

// Where a block mapping's first entry starts: its key's properties, its key
// or the `?` of an explicit key, past the mapping's own properties, which end
// their line.
std::size_t KinematicsTextEdit::FirstKey(const YAML::Node& map) const {
  const std::size_t start = Pos(map);
  std::size_t end = start;
  while (At(end) == '&' || At(end) == '!') end = Skip(TokenEnd(end, false), false);
  if (end == start || !(end >= s_.size() || Break(s_[end]) || s_[end] == '#')) return start;
  return Skip(end, true);
}

std::size_t KinematicsTextEdit::Column(std::size_t p) const {
  std::size_t start = p;
  while (start > bom_ && !Break(s_[start - 1])) --start;
  return p - start;
}

// The end of an anchor, alias or tag.
std::size_t KinematicsTextEdit::TokenEnd(std::size_t p, bool flow) const {
  if (At(p) == '!' && At(p + 1) == '<') {
    const std::size_t close = s_.find('>', p);
    return close == std::string::npos ? s_.size() : close + 1;
  }
  while (!Space(p) && !(flow && FlowIndicator(s_[p]))) ++p;
  return p;
}

// Past a node's anchor and tag, to its content.
std::size_t KinematicsTextEdit::Content(std::size_t p, bool flow) const {
  while (At(p) == '&' || At(p) == '!') p = Skip(TokenEnd(p, flow), true);
  return p;
}

std::size_t KinematicsTextEdit::QuotedEnd(std::size_t p) const {
  const char quote = s_[p];
  for (std::size_t i = p + 1; i < s_.size(); ++i) {
    if (quote == '"' && s_[i] == '\\') {
      ++i;
    } else if (s_[i] == quote) {
      if (quote == '\'' && At(i + 1) == '\'') {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return std::string::npos;
}

// A plain scalar ends at ": ", " #", a line break in a block and, in a flow
// collection, at its indicators; trailing blanks are not part of it.
std::size_t KinematicsTextEdit::PlainEnd(std::size_t p, bool flow) const {
  std::size_t last = p;
  for (std::size_t e = p; e < s_.size(); ++e) {
    const char c = s_[e];
    if (Break(c)) {
      if (!flow) break;
      continue;
    }
    if (c == '#' && e > p && Space(e - 1)) break;
    if (c == ':' && (Space(e + 1) || (flow && FlowIndicator(At(e + 1))))) break;
    if (flow && FlowIndicator(c)) break;
    if (!Blank(c)) last = e + 1;
  }
  return last;
}

std::size_t KinematicsTextEdit::ScalarEnd(std::size_t p, bool flow) const {
  return At(p) == '"' || At(p) == '\'' ? QuotedEnd(p) : PlainEnd(p, flow);
}

// The closing bracket of the flow collection that opens at `open`, and the
// end of the last token before it.
bool KinematicsTextEdit::FlowEnd(std::size_t open, std::size_t& close, std::size_t& last,
                                 bool* last_is_property) const {
  const char closer = s_[open] == '{' ? '}' : ']';
  std::size_t p = open + 1;
  last = p;
  bool property = false;
  for (;;) {
    p = Skip(p, true);
    if (p >= s_.size()) return false;
    const char c = s_[p];
    if (c == closer) {
      close = p;
      if (last_is_property != nullptr) *last_is_property = property;
      return true;
    }
    if (c == ']' || c == '}') return false;
    property = false;
    if (c == ',' || ((c == '?' || c == ':') && (Space(p + 1) || FlowIndicator(At(p + 1))))) {
      last = ++p;
      continue;
    }
    // An empty value ends with its properties.
    std::size_t q = p;
    std::size_t end = p;
    while (At(q) == '&' || At(q) == '!') q = Skip(end = TokenEnd(q, true), true);
    property = q != p && (At(q) == ',' || At(q) == '}' || At(q) == ']');
    if (At(q) == '{' || At(q) == '[') {
      std::size_t inner_close = 0;
      std::size_t inner_last = 0;
      if (!FlowEnd(q, inner_close, inner_last)) return false;
      end = inner_close + 1;
    } else if (At(q) == '*') {
      end = TokenEnd(q, true);
    } else if (q < s_.size() && !FlowIndicator(s_[q])) {
      end = ScalarEnd(q, true);
    }
    if (end == std::string::npos || end <= p) return false;
    last = p = end;
  }
}

// The end of the last line that holds some of the block mapping whose first
// key stands at `first_key`, in `column`: its lines and those indented deeper,
// up to the first line indented less (blank and comment lines aside).
std::size_t KinematicsTextEdit::BlockEnd(std::size_t first_key, std::size_t column) const {
  std::size_t content_end = LineEnd(first_key);
  std::size_t line = content_end;
  while (line < s_.size()) {
    line += (s_[line] == '\r' && At(line + 1) == '\n') ? 2 : 1;
    std::size_t first = line;
    while (first < s_.size() && Blank(s_[first])) ++first;
    if (first >= s_.size() || Break(s_[first]) || s_[first] == '#') {
      line = LineEnd(first);
      continue;
    }
    std::size_t indent = 0;
    while (s_[line + indent] == ' ') ++indent;
    if (indent < column) break;
    content_end = line = LineEnd(first);
  }
  return content_end;
}

// The file's own line break where a line is added at `p`.
std::string KinematicsTextEdit::LineBreakAt(std::size_t p) const {
  if (p >= s_.size()) p = s_.find('\n');
  if (p == std::string::npos) return "\n";
  if (s_[p] == '\r') return "\r\n";
  return p > 0 && s_[p - 1] == '\r' ? "\r\n" : "\n";
}

// Whether the colon at `colon` follows an alias of `key`'s anchor: `*a :`.
bool KinematicsTextEdit::AliasBefore(std::size_t colon, const YAML::Node& key, bool flow) const {
  std::size_t end = colon;
  while (end > 0 && Blank(s_[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !Space(begin - 1) && !(flow && FlowIndicator(s_[begin - 1]))) --begin;
  if (At(begin) != '*' || end - begin < 2) return false;
  const std::string anchor = "&" + s_.substr(begin + 1, end - begin - 1);
  for (std::size_t p = Pos(key); At(p) == '&' || At(p) == '!'; p = Skip(TokenEnd(p, flow), true)) {
    if (TokenEnd(p, flow) - p == anchor.size() && s_.compare(p, anchor.size(), anchor) == 0) {
      return true;
    }
  }
  return false;
}

// The text a dropped tag takes with it: the blanks after it where more of the
// value follows on its line, else those before it (but not an indentation).
KinematicsTextEdit::Span KinematicsTextEdit::TagDrop(Span tag, bool flow) const {
  std::size_t next = tag.end;
  while (Blank(At(next))) ++next;
  const bool more = next < s_.size() && !Break(s_[next]) && s_[next] != '#' &&
                    !(flow && FlowIndicator(s_[next]));
  if (more) return {tag.begin, next};
  std::size_t begin = tag.begin;
  while (begin > bom_ && Blank(s_[begin - 1])) --begin;
  return {begin > bom_ && !Break(s_[begin - 1]) ? begin : tag.begin, tag.end};
}

// The quoted scalars of every document, whose line separators both readers
// keep as text.
std::vector<KinematicsTextEdit::Span> KinematicsTextEdit::QuotedSpans() const {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(s_);
  } catch (const YAML::Exception&) {
    docs = {doc_};
  }
  std::vector<Span> spans;
  // A node stands once (an alias is the node it names); a block mapping
  // starts where its first key does.
  std::set<std::pair<int, int>> seen;
  std::function<void(const YAML::Node&)> visit = [&](const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull() ||
        !seen.emplace(node.Mark().pos, static_cast<int>(node.Type())).second) {
      return;
    }
    if (node.IsScalar()) {
      const std::size_t p = Content(Pos(node), true);
      if (At(p) != '"' && At(p) != '\'') return;
      const std::size_t end = QuotedEnd(p);
      spans.push_back({p, end == std::string::npos ? s_.size() : end});
    }
    for (const auto& entry : node) {
      if (node.IsMap()) {
        visit(entry.first);
        visit(entry.second);
      } else {
        visit(entry);
      }
    }
  };
  for (const auto& doc : docs) visit(doc);
  return spans;
}

// A line separator outside quotes ends the line for a YAML 1.1 reader, which
// then reads what follows it as a line of its own (a key hidden in a comment,
// say). Only blanks or a comment may follow it on its line.
void KinematicsTextEdit::CheckLineSeparators() const {
  std::vector<std::pair<std::size_t, const LineSeparator*>> found;
  for (const auto& separator : kLineSeparators) {
    for (std::size_t p = s_.find(separator.bytes); p != std::string::npos;
         p = s_.find(separator.bytes, p + 1)) {
      found.emplace_back(p, &separator);
    }
  }
  if (found.empty()) return;
  const std::vector<Span> quoted = QuotedSpans();
  for (const auto& [at, separator] : found) {
    if (std::any_of(quoted.begin(), quoted.end(),
                    [at = at](const Span& q) { return q.begin < at && at < q.end; })) {
      continue;
    }
    std::size_t p = at + separator->bytes.size();
    while (Blank(At(p))) ++p;
    const bool another = std::any_of(std::begin(kLineSeparators), std::end(kLineSeparators),
                                     [&](const LineSeparator& s) {
                                       return s_.compare(p, s.bytes.size(), s.bytes) == 0;
                                     });
    if (p < s_.size() && !Break(s_[p]) && s_[p] != '#' && !another) {
      throw TemplateEditRefused(std::string("its text holds ") + separator->name +
                                " with more text after it on its line, which YAML 1.1 readers "
                                "read as a line of its own");
    }
  }
}

void KinematicsTextEdit::CheckDocument(const YAML::Node& kinematics) const {
  CheckLineSeparators();
  if (!doc_.IsMap() || !kinematics.IsMap()) return;
  CheckTag(doc_, "the top level", false);
  CheckOnce(doc_, "kinematics", "kinematics");
  CheckTag(kinematics, "kinematics", false);
  CheckNoMergeKey(kinematics, "kinematics");
}

// yaml-cpp takes the first of a key written twice, other readers the last.
void KinematicsTextEdit::CheckOnce(const YAML::Node& map, const std::string& key,
                                   const std::string& who) {
  std::size_t count = 0;
  for (const auto& entry : map) count += entry.first.IsScalar() && entry.first.Scalar() == key;
  if (count > 1) {
    throw TemplateEditRefused("[" + who + "] is written " + std::to_string(count) +
                              " times in its mapping, and YAML readers differ on which one counts");
  }
}

// YAML 1.1 readers take the entries of a merge key (`<<` written plain, or
// tagged as a merge) into the mapping; yaml-cpp reads it as a key like others.
void KinematicsTextEdit::CheckNoMergeKey(const YAML::Node& map, const std::string& who) {
  for (const auto& entry : map) {
    const YAML::Node& key = entry.first;
    if (key.Tag() == kMergeTag || (key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<")) {
      throw TemplateEditRefused("[" + who + "] holds a merge key (<<), whose entries YAML 1.1 "
                                "readers take and yaml-cpp does not");
    }
  }
}

// A tag on a mapping keeps its tag when saved: one that says other than a
// mapping (a set, an ordered map) has other readers build something else of
// it. With `plain`, any tag but a mapping's is refused, else only the
// standard ones.
void KinematicsTextEdit::CheckTag(const YAML::Node& map, const std::string& who, bool plain) {
  const std::string& tag = map.Tag();
  if (tag == "?" || tag == "!" || tag == kMapTag) return;
  if (plain || tag.compare(0, kStandardTags.size(), kStandardTags) == 0) {
    throw TemplateEditRefused("[" + who + "] is a mapping tagged [" + tag +
                              "], which other YAML readers read as other than a plain mapping");
  }
}

KinematicsTextEdit::Place KinematicsTextEdit::ValuePlace(const YAML::Node& map,
                                                         const YAML::Node& key,
                                                         const YAML::Node& value,
                                                         const std::string& keep,
                                                         const std::string& who) const {
  const auto refuse = [&](const std::string& why) -> Place {
    throw TemplateEditRefused("[" + who + "] " + why);
  };
  const bool flow = map.Style() == YAML::EmitterStyle::Flow;
  const std::size_t key_begin = Content(Pos(key), flow);
  const std::size_t key_end = ScalarEnd(key_begin, flow);
  if (key_end == std::string::npos) return refuse("cannot be found in the text");
  // On the key's line but for an explicit key (`? x`), whose colon may start
  // a later line.
  std::size_t colon = Skip(key_end, true);
  if (At(colon) != ':') {
    // `{x}`: a key without a value in a flow mapping.
    if (flow && value.IsNull() && (At(colon) == ',' || At(colon) == '}')) {
      return Place{{key_end, key_end}, ": "};
    }
    return refuse("is not written as key: value");
  }
  const std::size_t at = Pos(value);
  if (at <= colon) {
    // The node stands earlier in the file: an alias names it here.
    const std::size_t alias = Skip(colon + 1, true);
    if (At(alias) == '*') {
      const std::size_t target = Content(at, flow);
      const std::size_t target_end = ScalarEnd(target, flow);
      return Place{{alias, TokenEnd(alias, flow)},
                   "",
                   true,
                   {target, target_end == std::string::npos ? target : target_end}};
    }
    if (!value.IsNull()) return refuse("cannot be found in the text");
  }
  // The value's tag goes where it says other than `keep` (yaml-cpp reads on
  // over it, other readers do not).
  Place place;
  const auto property = [&](std::size_t p) {
    const Span token{p, TokenEnd(p, flow)};
    if (s_[p] == '!' && value.Tag() != keep) place.drops.push_back(TagDrop(token, flow));
    return token.end;
  };
  // A tag dropped just before the value's place goes with the edit.
  const auto merged = [&](Place& place) -> Place {
    if (!place.drops.empty() && place.drops.back().end == place.span.begin) {
      place.span.begin = place.drops.back().begin;
      place.drops.pop_back();
      if (place.prefix == " " && (place.span.begin <= bom_ || Space(place.span.begin - 1))) {
        place.prefix.clear();
      }
    }
    return place;
  };
  const bool null = value.IsNull();
  if (null || (value.IsScalar() && value.Scalar().empty())) {
    // `~`, `null` or `""` written out (the node's position is its first
    // property), unless it is the next entry's key.
    if (at > colon) {
      const std::size_t begin = Content(at, flow);
      const std::size_t end = ScalarEnd(begin, flow);
      const std::string_view word =
          end == std::string::npos ? "" : std::string_view(s_).substr(begin, end - begin);
      const bool written = null ? word == "~" || word == "null" || word == "Null" || word == "NULL"
                                : word == "''" || word == "\"\"";
      if (written && At(Skip(end, false)) != ':') {
        for (std::size_t p = at; p < begin; p = Skip(p, true)) p = property(p);
        place.span = {begin, end};
        return merged(place);
      }
    }
    // Nothing written: the number goes after the value's properties. The
    // node's position is the first thing after the colon; where it is not,
    // the key is an alias of a key anchored elsewhere, and the colon is the
    // one just before the value.
    if (Skip(colon + 1, true) != at) {
      std::size_t p = at;
      while (p > bom_ && (Blank(s_[p - 1]) || Break(s_[p - 1]))) --p;
      if (p <= bom_ || s_[p - 1] != ':' || !AliasBefore(p - 1, key, flow)) {
        return refuse(
            "is an empty value after a key written as an alias, and its place in the text is not "
            "found");
      }
      colon = p - 1;
    }
    // Its properties stand after the colon on its line, on the lines below
    // indented deeper than the mapping's keys, or anywhere before the next
    // entry of a flow mapping; below, at the keys' indentation, they are the
    // next key's.
    const std::size_t keys = flow ? 0 : Column(FirstKey(map));
    std::size_t end = colon + 1;
    for (std::size_t p = Skip(end, true); At(p) == '&' || At(p) == '!'; p = Skip(end, true)) {
      if (!flow && LineEnd(colon) < p && Column(p) <= keys) break;
      end = property(p);
    }
    place.span = {end, end};
    place.prefix = " ";
    return merged(place);
  }
  if (!value.IsScalar()) return refuse("holds a collection, not a number");
  std::size_t begin = at;
  while (At(begin) == '&' || At(begin) == '!') begin = Skip(property(begin), true);
  if (At(begin) == '|' || At(begin) == '>') return refuse("is a block scalar");
  const std::size_t end = ScalarEnd(begin, flow);
  if (end == std::string::npos) return refuse("cannot be found in the text");
  const bool quoted = At(begin) == '"' || At(begin) == '\'';
  if (!quoted && s_.compare(begin, end - begin, value.Scalar()) != 0) {
    return refuse("is written over several lines");
  }
  place.span = {begin, end};
  return merged(place);
}

void KinematicsTextEdit::Put(std::map<std::size_t, Edit>& edits, Span span, std::string text,
                             const std::string& who, bool append) {
  const auto [it, added] = edits.emplace(span.begin, Edit{span.end, text, who});
  if (!added && append && it->second.end == span.begin && span.end == span.begin) {
    it->second.text += text;  // keys added after a value written at the same place
  } else if (!added && (it->second.end != span.end || it->second.text != text)) {
    throw TemplateEditRefused("[" + it->second.who + "] and [" + who +
                              "] are one value in the file, shared through an anchor, but "
                              "would take different values");
  }
}

void KinematicsTextEdit::Add(const YAML::Node& map, const std::string& key, const std::string& text,
                             const std::string& who) {
  const bool flow = map.Style() == YAML::EmitterStyle::Flow;
  std::size_t at = 0;
  Addition addition{map, flow, "", 0, {}, {}};
  if (flow) {
    const std::size_t open = Content(Pos(map), false);
    std::size_t close = 0;
    bool after_property = false;
    if (At(open) != '{' || !FlowEnd(open, close, at, &after_property)) {
      throw TemplateEditRefused("[" + who + "] cannot be added: the mapping's end is not found");
    }
    addition.before = after_property ? "!" : s_.substr(at - 1, 1);
  } else {
    // The mapping's first token: its first key, or the `?` of an explicit
    // one (the key's own node may stand elsewhere, as an alias).
    const std::size_t first_key = FirstKey(map);
    addition.column = Column(first_key);
    at = BlockEnd(first_key, addition.column);
  }
  auto& entry = additions_.emplace(at, std::move(addition)).first->second;
  if (!entry.map.is(map)) {
    throw TemplateEditRefused("[" + who + "] cannot be added: its mapping ends where another does");
  }
  for (std::size_t i = 0; i < entry.keys.size(); ++i) {
    if (entry.keys[i].first != key) continue;
    if (entry.keys[i].second != text) {
      throw TemplateEditRefused("[" + entry.who[i] + "] and [" + who +
                                "] are one mapping in the file, shared through an anchor, but "
                                "would take different values");
    }
    return;
  }
  entry.keys.emplace_back(key, text);
  entry.who.push_back(who);
}

void KinematicsTextEdit::Put(const Place& place, const std::string& text, const std::string& who) {
  for (const Span& drop : place.drops) Put(edits_, drop, "", who);
  Put(edits_, place.span, place.prefix + text, who);
}

void KinematicsTextEdit::Assign(const YAML::Node& kinematics, const std::string& joint,
                                const std::vector<std::pair<const char*, double>>& values) {
  const auto found_joint = FindEntry(kinematics, joint);
  if (!found_joint) return;
  const YAML::Node& joint_key = found_joint->key;
  const YAML::Node& entry = found_joint->value;
  // What is edited must read the same to every reader.
  CheckOnce(kinematics, joint, joint);
  if (entry.IsMap()) {
    CheckTag(entry, joint, true);
    CheckNoMergeKey(entry, joint);
    for (const auto& value : values) CheckOnce(entry, value.first, joint + "." + value.first);
  }
  for (const auto& [key, value] : values) {
    expected_.push_back({joint, key, value, NumberText(value)});
  }
  if (entry.IsNull() || (entry.IsScalar() && entry.Scalar().empty())) {
    // The joint's entry is empty: it becomes a flow mapping of the values.
    Change change{kinematics, found_joint->index, "", {}};
    std::string map = "{";
    for (const auto& [key, value] : values) {
      change.keys.emplace_back(key, NumberText(value));
      map += (map.size() > 1 ? ", " : "") + std::string(key) + ": " + change.keys.back().second;
    }
    const Place place = ValuePlace(kinematics, joint_key, entry, kMapTag, joint);
    if (place.alias) throw TemplateEditRefused("[" + joint + "] is an alias of an empty value");
    Put(place, map + "}", joint);
    changed_.push_back(std::move(change));
    return;
  }
  if (entry.IsSequence()) throw TemplateEditRefused("[" + joint + "] is a sequence, not a mapping");
  if (entry.IsScalar()) {
    throw TemplateEditRefused("[" + joint + "] is a plain value, not a mapping");
  }
  for (const auto& [key, value] : values) {
    const std::string who = joint + "." + key;
    const std::string text = NumberText(value);
    const auto found = FindEntry(entry, key);
    if (!found) {
      Add(entry, key, text, who);
      continue;
    }
    changed_.push_back({entry, found->index, text, {}});
    const Place place = ValuePlace(entry, found->key, found->value, kFloatTag, who);
    if (place.alias) {
      aliases_.push_back({place.span, place.target, text, who});
    } else {
      Put(place, text, who);
    }
  }
}

std::string KinematicsTextEdit::Result() const {
  std::map<std::size_t, Edit> edits = edits_;
  for (const auto& [at, addition] : additions_) {
    // In a flow mapping after its last entry (or its brace, or a trailing
    // comma, kept last); in a block one on lines of their own after its last.
    // After an empty value's colon or its tag, the comma stands apart: YAML
    // 1.1 readers read a tag on over a comma.
    const char* first = addition.before == "{"                               ? ""
                        : addition.before == ","                             ? " "
                        : addition.before == ":" || addition.before == "!" ? " , "
                                                                             : ", ";
    std::string text;
    for (const auto& [key, value] : addition.keys) {
      if (addition.flow) {
        text += (text.empty() ? first : ", ") + key + ": " + value;
      } else {
        text += LineBreakAt(at) + std::string(addition.column, ' ') + key + ": " + value;
      }
    }
    if (addition.flow && addition.before == ",") text += ",";
    Put(edits, {at, at}, text, addition.who.front(), true);
  }
  // An alias keeps following its anchor where that takes the same value;
  // else it gives way to the value.
  for (const auto& alias : aliases_) {
    const auto target = edits_.find(alias.target.begin);
    if (target != edits_.end() && target->second.end == alias.target.end &&
        target->second.text == alias.text) {
      continue;
    }
    Put(edits, alias.alias, alias.text, alias.who);
  }
  std::string out;
  std::size_t copied = 0;
  for (const auto& [begin, edit] : edits) {
    if (begin < copied) throw TemplateEditRefused("[" + edit.who + "] overlaps another value");
    out.append(s_, copied, begin - copied);
    out += edit.text;
    copied = edit.end;
  }
  out.append(s_, copied, std::string::npos);
  Verify(out);
  return out;
}

// The edited text read back: the synced values as planned, every other node
// as it was (a mapping that took keys has them after its own), later
// documents unchanged.
void KinematicsTextEdit::Verify(const std::string& edited) const {
  const auto refuse = [] {
    throw TemplateEditRefused(
        "the edited text would not read back as the template with the new values");
  };
  // Documents after the first that do not read are not compared: they are
  // copied as they stand.
  std::vector<YAML::Node> before;
  std::vector<YAML::Node> after;
  try {
    before = YAML::LoadAll(s_);
  } catch (const YAML::Exception&) {
    before.clear();
  }
  try {
    after = before.empty() ? std::vector<YAML::Node>{YAML::Load(edited)} : YAML::LoadAll(edited);
  } catch (const YAML::Exception&) {
    refuse();
  }
  if (before.empty()) before.push_back(doc_);
  if (after.size() != before.size()) refuse();

  // A synced value reads back as the text written, plain or tagged as a float.
  const auto number = [](const YAML::Node& node, const std::string& text) {
    return node.IsScalar() && node.Scalar() == text &&
           (node.Tag() == "?" || node.Tag() == kFloatTag);
  };
  // The entries planned for a mapping, in order.
  const auto entries = [&](const YAML::Node& node,
                           const std::vector<std::pair<std::string, std::string>>& keys,
                           YAML::const_iterator it) {
    for (const auto& [key, text] : keys) {
      if (it == node.end() || !it->first.IsScalar() || it->first.Scalar() != key ||
          !number(it->second, text)) {
        return false;
      }
      ++it;
    }
    return it == node.end();
  };
  const auto holds = [&](const YAML::Node& node, const Change& change) {
    if (change.keys.empty()) return number(node, change.text);
    return node.IsMap() && entries(node, change.keys, node.begin());
  };
  Seen seen;
  std::function<bool(const YAML::Node&, const YAML::Node&)> same = [&](const YAML::Node& a,
                                                                       const YAML::Node& b) {
    if (!seen.Insert(a, b)) return true;
    if (a.Type() != b.Type() || a.Tag() != b.Tag()) return false;
    if (a.IsScalar()) return a.Scalar() == b.Scalar();
    if (a.IsSequence()) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    if (!a.IsMap()) return true;
    if (b.size() < a.size()) return false;
    auto other = b.begin();
    std::size_t index = 0;
    for (auto it = a.begin(); it != a.end(); ++it, ++other, ++index) {
      if (!same(it->first, other->first)) return false;
      const Change* change = nullptr;
      for (const auto& c : changed_)
        if (c.index == index && c.map.is(a)) change = &c;
      if (change ? !holds(other->second, *change) : !same(it->second, other->second)) return false;
    }
    // Then the keys added to it, and nothing else.
    static const std::vector<std::pair<std::string, std::string>> kNone;
    const auto* added = &kNone;
    for (const auto& [at, addition] : additions_)
      if (addition.map.is(a)) added = &addition.keys;
    return entries(b, *added, other);
  };
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!same(i == 0 ? doc_ : before[i], after[i])) refuse();

  // And as the sync reads it: each joint's key holds the number.
  try {
    const YAML::Node kinematics = std::as_const(after[0])["kinematics"];
    for (const auto& expected : expected_) {
      const auto entry = FindEntry(kinematics, expected.joint);
      const auto value =
          entry && entry->value.IsMap() ? FindEntry(entry->value, expected.key) : std::nullopt;
      double read = 0;
      if (!value || !number(value->value, expected.text) ||
          !YAML::convert<double>::decode(value->value, read) || !SameDouble(read, expected.value)) {
        refuse();
      }
    }
  } catch (const YAML::Exception&) {
    refuse();
  }
}

}  // namespace orvane::zkt::model_detail
