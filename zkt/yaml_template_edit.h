#pragma once
// Writes joint values into a kinematics YAML template by editing its text:
// only the synced values' text changes (a tag of theirs that says other than
// a number goes; a key a joint lacks is added in its mapping's own style), so
// comments, quoting, escapes, encoding, directives, document markers, line
// ends and every other document stay byte for byte.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::zkt::model_detail {

// The values cannot be written without changing other text; what() says why.
class TemplateEditRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the parser would read the text as UTF-16 or UTF-32: its positions
// then count characters, not the bytes of the file.
bool WideEncoding(std::string_view text);

class KinematicsTextEdit {
 public:
  // `doc` is the first document of `text` as yaml-cpp reads it.
  KinematicsTextEdit(const std::string& text, const YAML::Node& doc);

  // Plans `key: value` for each of `values` in the joint's entry of the
  // kinematics mapping; a null entry becomes a mapping of them.
  void Assign(const YAML::Node& kinematics, const std::string& joint,
              const std::vector<std::pair<const char*, double>>& values);

  // Throws TemplateEditRefused where other YAML readers would read the
  // document otherwise than yaml-cpp in what a save edits: a line separator
  // that YAML 1.1 takes for a line break; `kinematics` written twice, tagged
  // as other than a mapping or holding a merge key. Assign checks each joint
  // the same way.
  void CheckDocument(const YAML::Node& kinematics) const;

  // The edited text, checked to read back as the template with the new
  // values and nothing else changed.
  std::string Result() const;

  // Throws TemplateEditRefused unless `edited` reads back as the template with
  // the planned values and nothing else changed; Result() checks its own text.
  void Verify(const std::string& edited) const;

 private:
  struct Span {
    std::size_t begin;
    std::size_t end;  // == begin: an insertion
  };
  struct Edit {
    std::size_t end;
    std::string text;
    std::string who;
  };
  // Keys added to one mapping, written at one place.
  struct Addition {
    YAML::Node map;
    bool flow;
    std::string before;  // for a flow mapping: what its last token is
    std::size_t column;  // for a block mapping: its keys' indentation
    std::vector<std::pair<std::string, std::string>> keys;  // key, value text
    std::vector<std::string> who;
  };
  struct AliasEdit {
    Span alias;
    Span target;
    std::string text;
    std::string who;
  };
  struct Expected {
    std::string joint;
    std::string key;
    double value;
    std::string text;
  };
  // An entry whose value is rewritten: a number, or (an empty joint) a
  // mapping of `keys`.
  struct Change {
    YAML::Node map;
    std::size_t index;
    std::string text;
    std::vector<std::pair<std::string, std::string>> keys;  // key, value text
  };

  std::size_t Pos(const YAML::Node& node) const;
  char At(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }
  bool Space(std::size_t p) const;
  std::size_t Skip(std::size_t p, bool lines) const;
  std::size_t LineEnd(std::size_t p) const;
  std::size_t Column(std::size_t p) const;
  std::size_t FirstKey(const YAML::Node& map) const;
  std::size_t TokenEnd(std::size_t p, bool flow) const;
  std::size_t Content(std::size_t p, bool flow) const;
  std::size_t QuotedEnd(std::size_t p) const;
  std::size_t PlainEnd(std::size_t p, bool flow) const;
  std::size_t ScalarEnd(std::size_t p, bool flow) const;
  bool FlowEnd(std::size_t open, std::size_t& close, std::size_t& last,
               bool* last_is_property = nullptr) const;
  std::size_t BlockEnd(std::size_t first_key, std::size_t column) const;
  std::string LineBreakAt(std::size_t p) const;
  bool AliasBefore(std::size_t colon, const YAML::Node& key, bool flow) const;
  Span TagDrop(Span tag, bool flow) const;

  // What other YAML readers would read otherwise than yaml-cpp, where the
  // save edits: each throws TemplateEditRefused.
  void CheckLineSeparators() const;
  static void CheckOnce(const YAML::Node& map, const std::string& key, const std::string& who);
  static void CheckNoMergeKey(const YAML::Node& map, const std::string& who);
  static void CheckTag(const YAML::Node& map, const std::string& who, bool plain);
  std::vector<Span> QuotedSpans() const;

  struct Place {
    Span span;
    std::string prefix;  // before the value's text
    bool alias = false;
    Span target{0, 0};             // an alias's anchored value
    std::vector<Span> drops = {};  // tags that say other than the value's kind
  };
  // Where the value of `key` in `map` is written, or goes when it is empty;
  // a tag other than `keep` is dropped.
  Place ValuePlace(const YAML::Node& map, const YAML::Node& key, const YAML::Node& value,
                   const std::string& keep, const std::string& who) const;
  // Plans `text` in place of `span`; the same text planned twice is one edit.
  static void Put(std::map<std::size_t, Edit>& edits, Span span, std::string text,
                  const std::string& who, bool append = false);
  void Put(const Place& place, const std::string& text, const std::string& who);
  void Add(const YAML::Node& map, const std::string& key, const std::string& text,
           const std::string& who);

  const std::string& s_;
  YAML::Node doc_;
  std::size_t bom_ = 0;                        // the parser's positions count from after it
  std::map<std::size_t, Edit> edits_;          // by where they begin
  std::map<std::size_t, Addition> additions_;  // by where they go
  std::vector<AliasEdit> aliases_;
  std::vector<Change> changed_;
  std::vector<Expected> expected_;
};

}  // namespace orvane::zkt::model_detail
