#pragma once
// Generated kinematics templates, and the judge of a save of one: the file is
// either the source with only the synced values' text changed, or, where the
// save must be refused, left byte for byte as it was.

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace orvane::test {

// Whether a YAML 1.1 reader resolves the plain scalar `text` to a float: a
// decimal point is needed, an exponent needs its sign; sexagesimal,
// infinities and NaN as written there.
inline bool Yaml11Float(const std::string& text) {
  static const std::regex rule(
      R"([-+]?([0-9][0-9_]*\.[0-9_]*|\.[0-9][0-9_]*)([eE][-+][0-9]+)?)"
      R"(|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*)"
      R"(|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return std::regex_match(text, rule);
}

// The same for the YAML 1.2 core schema, where digits alone are an int.
inline bool Yaml12CoreFloat(const std::string& text) {
  static const std::regex integer(R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)");
  static const std::regex rule(
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)"
      R"(|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return !std::regex_match(text, integer) && std::regex_match(text, rule);
}

struct SampleTemplate {
  struct Slot {
    std::size_t begin;
    std::size_t end;
    bool insert;  // keys may be added here, or a mapping written
  };
  std::string text;
  std::string server;       // the controller's URDF
  std::vector<Slot> slots;  // where the text may change
  // Template joint -> key -> the value it must read back.
  std::map<std::string, std::map<std::string, double>> synced;
  bool refuse = false;
};

class SampleTemplates {
 public:
  explicit SampleTemplates(std::uint32_t seed) : rng_(seed) {}

  SampleTemplate Next() {
    sample_ = SampleTemplate{};
    eol_ = Chance(20) ? "\r\n" : "\n";
    maps_.clear();
    MakeServer();
    if (Chance(8)) Put("\xEF\xBB\xBF");
    const bool tags = Chance(10);
    if (tags || Chance(10)) {
      Line("%YAML 1.2");
      if (tags) Line("%TAG !e! tag:example.com,2000:");
      Line(Chance(50) ? "---" : "--- # first");
    } else if (Chance(10)) {
      Line("---");
    }
    if (Chance(50)) Line("# a template");
    std::vector<int> others;
    for (int i = 0; i < kOthers; ++i)
      if (Chance(45)) others.push_back(i);
    std::shuffle(others.begin(), others.end(), rng_);
    const std::size_t split = others.empty() ? 0 : Pick(static_cast<int>(others.size()) + 1);
    for (std::size_t i = 0; i < split; ++i) Other(others[i], tags);
    Kinematics();
    for (std::size_t i = split; i < others.size(); ++i) Other(others[i], tags);
    if (Chance(20)) {
      if (Chance(50)) Line("...");
      Line(Chance(50) ? "--- # second" : "---");
      Line(Chance(50) ? "second: {k: v, n: [1, 2]}" : "- item");
    }
    if (Chance(15)) sample_.text.resize(sample_.text.size() - eol_.size());
    Expect();
    if (Chance(3)) {
      std::string wide = "\xFF\xFE";
      for (const char c : sample_.text) wide += {c, '\0'};
      sample_.text = wide;
      sample_.slots.clear();
      sample_.refuse = true;
    }
    return sample_;
  }

 private:
  static constexpr int kOthers = 13;
  static constexpr std::array<const char*, 6> kKeys = {"x", "y", "z", "roll", "pitch", "yaw"};

  // One mapping of the template, shared by the joints that alias it.
  struct Map {
    std::string anchor;
    std::vector<std::string> joints;
    std::set<std::string> block_keys;  // keys written as block scalars
  };

  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  std::size_t Pick(int n) { return rng_() % static_cast<unsigned>(n); }
  void Put(const std::string& s) { sample_.text += s; }
  void Line(const std::string& s) { sample_.text += s + eol_; }
  void Slot(const std::string& s, bool insert) {
    const std::size_t begin = sample_.text.size();
    Put(s);
    auto& slots = sample_.slots;
    if (!slots.empty() && slots.back().end == begin) {
      slots.back().end = sample_.text.size();
      slots.back().insert = slots.back().insert || insert;
    } else {
      slots.push_back({begin, sample_.text.size(), insert});
    }
  }

  void MakeServer() {
    static const double kValues[] = {0,       0.1,    -0.0, 1e-300, 123456.789, 3.141592653589793,
                                     -2.5e17, 1 / 3., 5,    -1.25,  0.155,      1e21};
    origins_.clear();
    sample_.server = "<robot name=\"arm\">\n";
    for (int j = 0; j < 5; ++j) {
      const std::string name = "joint_" + std::string(1, static_cast<char>('a' + j));
      std::map<std::string, double> values;
      std::string xyz;
      std::string rpy;
      for (int k = 0; k < 6; ++k) {
        const double v = kValues[Pick(std::size(kValues))];
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        (k < 3 ? xyz : rpy) += (k % 3 ? " " : "") + std::string(text);
        values[kKeys[k]] = v;
      }
      const bool with_rpy = Chance(75);
      if (!with_rpy)
        for (int k = 3; k < 6; ++k) values.erase(kKeys[k]);
      origins_[name] = values;
      sample_.server += "  <joint name=\"" + name + "\" type=\"revolute\"><origin xyz=\"" + xyz +
                        "\"" + (with_rpy ? " rpy=\"" + rpy + "\"" : "") + "/></joint>\n";
    }
    sample_.server += "</robot>\n";
  }

  void Other(int which, bool tags) {
    switch (which) {
      case 0:
        Line("name: \"0123\"  # a text, not a number");
        break;
      case 1:
        Line("enabled: 'yes'");
        break;
      case 2:
        Line("escaped: \"\\N\\_\\t\\x41\\u00e9\"");
        break;
      case 3:
        Line("place: caf\xE9  # Latin-1 \xE9");
        break;
      case 4:
        Line("breaks: {? '" + eol_ + eol_ + eol_ + "' : 1, ? '" + eol_ + eol_ + "' : 2}");
        break;
      case 5:
        Line("big: {? " + std::string(1025 + Pick(100), 'k') + " : 1}");
        break;
      case 6:
        Line("shared: &other {a: 1, b: [x, y]}");
        Line("again: *other");
        break;
      case 7:
        Line("block: |");
        Line("  two");
        Line("  lines");
        break;
      case 8:
        Line("folded: >-");
        Line("  a");
        Line("  b");
        break;
      case 9:
        Line(tags ? "tagged: !e!thing 12" : "tagged: !!str 12");
        break;
      case 10:
        Line("empty:");
        break;
      case 11:
        Line("list:");
        Line("- 1");
        Line("- \"2\"  # two");
        break;
      default:
        Line("url: http://example.com/a#b");
        break;
    }
  }

  // A value's text before, in and after its slot, and whether it is a block
  // scalar. `indent` is its key's.
  struct Value {
    std::string before;
    std::string slot;
    bool block = false;
    std::string after = {};
  };
  Value MakeValue(bool flow, const std::string& indent) {
    // Where properties on a line of their own still belong to the value.
    const std::string below = eol_ + indent + "  ";
    switch (Pick(20)) {
      case 0:
        return {"", "\"0\""};
      case 1:
        return {"", "'0.0'"};
      case 2:
        return {"", "~"};
      case 3:
        return {"", ""};
      case 4:
        return {"!!float ", "0"};
      case 5:
        return {"&v" + std::to_string(rng_() % 1000) + " ", "-1.25"};
      case 6:
        return {"", "1e3"};
      case 7:
        if (!flow && Chance(30)) return {"|" + eol_ + indent + "  ", "0", true};
        return {"", "0"};
      // Tags that say other than a float go; the value's anchor stays.
      case 8: {
        static const char* const kTags[] = {"!!str", "!!int", "!!null", "!!bool", "!!timestamp",
                                            "!!binary", "!custom", "!", "!<tag:yaml.org,2002:int>"};
        const std::string tag = kTags[Pick(std::size(kTags))];
        return {Chance(30) ? "&t" + std::to_string(rng_() % 1000) + " " : "",
                tag + (Chance(75) ? " 0" : "")};
      }
      // Properties of an empty value on the lines below its key.
      case 9:
        return {below + (Chance(50) ? "&e" + std::to_string(rng_() % 1000) : "!!float"), "",
                false, flow ? below : ""};
      case 10:
        return {below + "&e" + std::to_string(rng_() % 1000) + (Chance(50) ? " !!float" : ""),
                "", false, flow ? below : ""};
      case 11:
        return {below, Chance(50) ? "!custom" : "!!str", false, flow ? below : ""};
      case 12:
        return {"&p" + std::to_string(rng_() % 1000) + below, "0"};
      default:
        return {"", "0"};
    }
  }

  void JointMap(Map& map, bool block, const std::string& indent) {
    std::vector<std::string> keys;
    for (const char* key : kKeys)
      if (Chance(75)) keys.emplace_back(key);
    if (Chance(20)) std::shuffle(keys.begin(), keys.end(), rng_);
    if (Chance(20))
      keys.insert(keys.begin() + static_cast<long>(Pick(static_cast<int>(keys.size()) + 1)),
                  "offset");
    if (keys.empty()) block = false;
    const std::string anchor = map.anchor.empty() ? "" : "&" + map.anchor;
    if (block) {
      Put(anchor.empty() ? "" : " " + anchor);
      Put(eol_);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        Put(indent + "  " + keys[i] + ":");
        if (keys[i] == "offset") {
          Put(" \"0.50\"");
        } else {
          const Value v = MakeValue(false, indent + "  ");
          if (v.block) map.block_keys.insert(keys[i]);
          const bool below = !v.before.empty() && (v.before[0] == '\r' || v.before[0] == '\n');
          Put(below || (v.slot.empty() && v.before.empty()) ? v.before : " " + v.before);
          Slot(v.slot, false);
          Put(v.after);
        }
        if (Chance(25) && !map.block_keys.count(keys[i])) Put("  # note");
        if (i + 1 == keys.size()) Slot("", true);
        Put(eol_);
      }
      if (Chance(20)) Line(indent + "# after the joint");
      return;
    }
    const bool lines = Chance(25);
    Put(" " + (anchor.empty() ? "" : anchor + " ") + "{");
    if (keys.empty()) Slot("", true);  // keys go right after the brace
    Put(Chance(30) ? " " : "");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0)
        Put(lines ? "," + std::string(Chance(30) ? " # c" : "") + eol_ + indent + "  " : ", ");
      Put(keys[i] + ":");
      if (keys[i] == "offset") {
        Put(" \"0.50\"");
        continue;
      }
      const Value v = MakeValue(true, indent);
      const bool below = !v.before.empty() && (v.before[0] == '\r' || v.before[0] == '\n');
      Put(below ? v.before : " " + v.before);
      // Keys added after an empty last value follow its properties.
      Slot(v.slot, below && i + 1 == keys.size());
      Put(v.after);
    }
    if (!keys.empty() && Chance(15)) Put(",");
    Slot("", true);
    Put(std::string(Chance(30) ? " " : "") + (lines ? eol_ + indent : "") + "}");
  }

  void Kinematics() {
    std::vector<std::string> joints;
    for (const auto& [name, values] : origins_)
      if (Chance(70)) joints.push_back(name);
    if (Chance(30)) joints.push_back("spare");
    std::shuffle(joints.begin(), joints.end(), rng_);
    const bool flow = Chance(20);
    Put(flow ? "kinematics: {"
             : "kinematics:" + std::string(Chance(30) ? "  # joints" : "") + eol_);
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const std::string& name = joints[i];
      if (flow && i > 0) Put(", ");
      Put(flow ? name + ":" : "  " + name + ":");
      std::vector<std::size_t> anchored;
      for (std::size_t m = 0; m < maps_.size(); ++m)
        if (!maps_[m].anchor.empty()) anchored.push_back(m);
      if (!anchored.empty() && Chance(15)) {
        Map& map = maps_[anchored[Pick(static_cast<int>(anchored.size()))]];
        map.joints.push_back(name);
        Put(" *" + map.anchor);
        if (!flow) Put(eol_);
        continue;
      }
      maps_.push_back(Map{Chance(30) ? "j" + std::to_string(i) : "", {name}, {}});
      if (Chance(6)) {
        // An empty entry becomes a mapping of the values.
        maps_.back().anchor.clear();
        if (Chance(50)) {
          Put(" ");
          Slot("~", true);
        } else {
          Slot("", true);
        }
        if (!flow) Put(eol_);
        continue;
      }
      JointMap(maps_.back(), !flow && Chance(60), "  ");
      if (!flow) Put(eol_);
    }
    Put(flow ? "}" + eol_ : "");
    if (joints.empty() && !flow) Line("  {}");
  }

  // Which joints take which values; a refusal where one mapping would take
  // two values or a synced value is a block scalar.
  void Expect() {
    for (const Map& map : maps_) {
      std::map<std::string, double> values;
      for (const std::string& joint : map.joints) {
        const auto origin = origins_.find(joint);
        if (origin == origins_.end()) continue;
        for (const auto& [key, value] : origin->second) {
          const auto [it, added] = values.emplace(key, value);
          if (!added && std::memcmp(&it->second, &value, sizeof value) != 0) sample_.refuse = true;
          if (map.block_keys.count(key)) sample_.refuse = true;
        }
      }
      if (values.empty()) continue;
      for (const std::string& joint : map.joints) sample_.synced[joint] = values;
    }
  }

  std::mt19937 rng_;
  SampleTemplate sample_;
  std::string eol_;
  std::map<std::string, std::map<std::string, double>> origins_;
  std::vector<Map> maps_;
};

enum class SaveOutcome { kIntact, kRefusedUnchanged, kFault };

namespace samples_detail {

// A synced value: read by yaml-cpp as `want`, and a float to readers of
// either YAML version (untagged and plain, or tagged as a float).
inline bool SameDouble(const YAML::Node& node, double want) {
  double read = 0;
  if (!node.IsScalar() || !YAML::convert<double>::decode(node, read)) return false;
  if (node.Tag() != "?" && node.Tag() != "tag:yaml.org,2002:float") return false;
  if (!Yaml11Float(node.Scalar()) || !Yaml12CoreFloat(node.Scalar())) return false;
  return (std::isnan(read) && std::isnan(want)) || std::memcmp(&read, &want, sizeof read) == 0;
}

inline bool Same(const YAML::Node& a, const YAML::Node& b) {
  if (a.Type() != b.Type() || a.Tag() != b.Tag()) return false;
  if (a.IsScalar()) return a.Scalar() == b.Scalar();
  if (!a.IsSequence() && !a.IsMap()) return true;
  if (a.size() != b.size()) return false;
  if (a.IsSequence()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  }
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (!Same(i->first, j->first) || !Same(i->second, j->second)) return false;
  return true;
}

// A synced joint's entry: its own keys as they were but for the synced ones,
// which read the new values, and the synced keys it lacked after them.
inline bool SameJoint(const YAML::Node& a, const YAML::Node& b,
                      const std::map<std::string, double>& values) {
  const bool empty = a.IsNull() || (a.IsScalar() && a.Scalar().empty());
  if (!b.IsMap() || !(a.IsMap() || empty)) return false;
  std::set<std::string> seen;
  auto j = b.begin();
  if (a.IsMap()) {
    if (b.size() < a.size()) return false;
    for (auto i = a.begin(); i != a.end(); ++i, ++j) {
      if (!Same(i->first, j->first)) return false;
      const auto value = values.find(i->first.Scalar());
      if (value == values.end() ? !Same(i->second, j->second)
                                : !SameDouble(j->second, value->second))
        return false;
      seen.insert(i->first.Scalar());
    }
  }
  for (; j != b.end(); ++j) {
    const auto value = values.find(j->first.Scalar());
    if (value == values.end() || seen.count(value->first) || !SameDouble(j->second, value->second))
      return false;
    seen.insert(value->first);
  }
  return seen.size() >= values.size();
}

inline bool SameDocument(const YAML::Node& a, const YAML::Node& b, const SampleTemplate& sample) {
  if (!a.IsMap() || !b.IsMap() || a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!Same(i->first, j->first)) return false;
    if (i->first.Scalar() != "kinematics" || !i->second.IsMap()) {
      if (!Same(i->second, j->second)) return false;
      continue;
    }
    const YAML::Node kin = i->second;
    const YAML::Node saved = j->second;
    if (!saved.IsMap() || kin.size() != saved.size()) return false;
    for (auto k = kin.begin(), l = saved.begin(); k != kin.end(); ++k, ++l) {
      if (!Same(k->first, l->first)) return false;
      const auto synced = sample.synced.find(k->first.Scalar());
      if (synced == sample.synced.end() ? !Same(k->second, l->second)
                                        : !SameJoint(k->second, l->second, synced->second)) {
        return false;
      }
    }
  }
  return true;
}

// The saved text is the source but in its slots, where it holds only values
// (no comment, quote, anchor or tag) and, at an insertion slot, keys.
inline bool OnlySlotsChanged(const SampleTemplate& sample, const std::string& saved) {
  const auto& slots = sample.slots;
  // The text before the first slot and after the last one.
  const std::size_t head = slots.empty() ? sample.text.size() : slots.front().begin;
  const std::size_t tail = slots.empty() ? 0 : sample.text.size() - slots.back().end;
  if (slots.empty()) return saved == sample.text;
  if (saved.size() < head + tail || saved.compare(0, head, sample.text, 0, head) != 0 ||
      saved.compare(saved.size() - tail, tail, sample.text, slots.back().end, tail) != 0) {
    return false;
  }
  // Between them, each segment in order, and in each slot only values (no
  // comment, quote, anchor or tag) or, where keys may be added, keys. A
  // segment may also stand inside a slot's old text (a comma in a tag): the
  // first place after which the slot holds what it may is taken.
  std::size_t at = head;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const std::string was = sample.text.substr(slots[s].begin, slots[s].end - slots[s].begin);
    const char* allowed = slots[s].insert ? "-+.0123456789abcdefghijklmnopqrstuvwxyz:, {}\r\n"
                                          : "-+.0123456789einfa ";
    const auto holds = [&](std::size_t found) {
      const std::string now = saved.substr(at, found - at);
      // A value kept (one not synced) may be followed by added keys.
      const std::string changed =
          now.compare(0, was.size(), was) == 0 ? now.substr(was.size()) : now;
      return changed.find_first_not_of(allowed) == std::string::npos;
    };
    if (s + 1 == slots.size()) return at <= saved.size() - tail && holds(saved.size() - tail);
    const std::string segment = sample.text.substr(slots[s].end, slots[s + 1].begin - slots[s].end);
    std::size_t found = saved.find(segment, at);
    while (found != std::string::npos && found <= saved.size() - tail && !holds(found)) {
      found = saved.find(segment, found + 1);
    }
    if (found == std::string::npos || found > saved.size() - tail) return false;
    at = found + segment.size();
  }
  return true;
}

}  // namespace samples_detail

// Whether `saved` reads back as `sample.text` with the synced values as
// `sample.synced` says (and as floats to every YAML reader), and nothing else
// changed: the first document compared entry by entry, later ones whole.
inline bool ReadsBackAsSynced(const SampleTemplate& sample, const std::string& saved) {
  using namespace samples_detail;
  try {
    const auto before = YAML::LoadAll(sample.text);
    const auto after = YAML::LoadAll(saved);
    if (before.empty() || before.size() != after.size() ||
        !SameDocument(before[0], after[0], sample)) {
      return false;
    }
    for (std::size_t i = 1; i < before.size(); ++i)
      if (!Same(before[i], after[i])) return false;
  } catch (const YAML::Exception&) {
    return false;
  }
  return true;
}

// How a save of `sample` ended: `saved` is the file afterwards, `threw` whether
// the save threw.
inline SaveOutcome JudgeSave(const SampleTemplate& sample, const std::string& saved, bool threw) {
  if (threw || sample.refuse) {
    return threw && sample.refuse && saved == sample.text ? SaveOutcome::kRefusedUnchanged
                                                          : SaveOutcome::kFault;
  }
  return samples_detail::OnlySlotsChanged(sample, saved) && ReadsBackAsSynced(sample, saved)
             ? SaveOutcome::kIntact
             : SaveOutcome::kFault;
}

}  // namespace orvane::test
