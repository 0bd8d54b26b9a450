/*
 * Writes an embedded Python script, a manifest and three files per case into a folder, runs the
 * script once through popen with the system Python, and takes one output line per case as its
 * verdict. The script loads each YAML file with PyYAML's SafeLoader, turning tags it cannot
 * construct into plain strings, mappings and lists. It then writes each synced value as a float
 * into the template's kinematics and compares the result with the saved file. Every verdict starts
 * as "unavailable" and is replaced only by a line the script printed.
 */
#pragma once
// A second YAML reader for the saved templates: PyYAML's safe loader, a YAML
// 1.1 reader, run by the system Python where it has the module. It reads the
// template and the saved file and says whether the saved file holds the
// template's values with the synced ones replaced, each a float.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

// The interpreter path is fixed; Yaml11Verdicts checks that it is executable before running
// anything.
constexpr const char* kYaml11Python = "/usr/bin/python3";

// argv[1] names the manifest, three tab-separated paths per line. same() also compares mapping key
// order, tells -0.0 from 0.0 and treats NaN as equal to NaN. Synced keys are sorted by order so
// keys added to a new joint mapping come in the order the save writes them. The bare
// kinematics.get line makes a kinematics that is no mapping count as "source unreadable", and
// newlines in a verdict become blanks so output line i belongs to case i.
constexpr const char* kYaml11Script = R"(
import math, sys
try:
    import yaml
except ImportError:
    print("unavailable")
    sys.exit(0)

# Values PyYAML's safe constructors cannot build (a tag of the user's own, an
# empty value tagged as a float) are read as plain text, mappings and lists:
# what is compared is the structure and the synced numbers. The first
# document is read; a file that is no UTF-8 is read as Latin-1.
probe = yaml.constructor.SafeConstructor()
known = yaml.constructor.SafeConstructor.yaml_constructors

def plain(node, seen):
    if id(node) in seen:
        return
    seen.add(id(node))
    if isinstance(node, yaml.ScalarNode):
        try:
            probe.construct_object(node)
        except Exception:
            node.tag = "tag:yaml.org,2002:str"
        return
    if node.tag not in known:
        node.tag = ("tag:yaml.org,2002:map" if isinstance(node, yaml.MappingNode)
                    else "tag:yaml.org,2002:seq")
    for item in node.value:
        for child in (item if isinstance(item, tuple) else (item,)):
            plain(child, seen)

def load(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    loader = yaml.SafeLoader(text)
    try:
        if not loader.check_node():
            return None
        node = loader.get_node()
        plain(node, set())
        return loader.construct_document(node)
    finally:
        loader.dispose()

def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

order = ["x", "y", "z", "roll", "pitch", "yaw"]  # keys the save adds come in this order

def verdict(source_path, saved_path, want_path):
    try:
        source = load(source_path)
        kinematics = source["kinematics"]
        kinematics.get
    except Exception:
        return "source unreadable"
    try:
        saved = load(saved_path)
    except Exception as e:
        return "saved unreadable: %s" % e
    with open(want_path) as f:
        want = sorted((line.split() for line in f), key=lambda w: order.index(w[1]))
    for joint, key, value in want:
        if kinematics.get(joint) is None:
            kinematics[joint] = {}
        kinematics[joint][key] = float(value)
    return "same" if same(source, saved) else "differs: %r" % saved["kinematics"]

with open(sys.argv[1]) as f:
    for line in f:
        print(" ".join(verdict(*line.rstrip("\n").split("\t")).split("\n")))
)";

struct Yaml11Case {
  std::string source;
  std::string saved;
  // Joint name to key to the value the save should have put under that joint in kinematics.
  std::map<std::string, std::map<std::string, double>> synced;
};

// For each case, "same", "differs: ..." or "saved unreadable: ..."; "source
// unreadable" when PyYAML cannot read the template (or it has no kinematics
// mapping), and "unavailable" without PyYAML. `folder` takes the files it
// passes.
inline std::vector<std::string> Yaml11Verdicts(const std::string& folder,
                                               const std::vector<Yaml11Case>& cases) {
  // A missing interpreter, a failed popen or short output leaves the untouched entries at
  // "unavailable".
  std::vector<std::string> verdicts(cases.size(), "unavailable");
  if (::access(kYaml11Python, X_OK) != 0) return verdicts;
  const std::string base = folder + "/yaml11.";
  // The temporary stream is flushed and closed at the end of the statement, before Python reads
  // the script.
  std::ofstream(base + "py") << kYaml11Script;
  {
    // The manifest is closed at the end of the block, so it is complete before popen runs.
    std::ofstream manifest(base + "cases");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string name = base + std::to_string(i) + ".";
      // Binary mode writes the bytes unchanged, which matters for the script's UTF-8 and Latin-1
      // handling.
      std::ofstream(name + "source", std::ios::binary) << cases[i].source;
      std::ofstream(name + "saved", std::ios::binary) << cases[i].saved;
      std::ofstream want(name + "want");
      for (const auto& [joint, values] : cases[i].synced) {
        for (const auto& [key, value] : values) {
          std::array<char, 32> number{};
          // Seventeen significant digits give back the same double when Python's float() reads
          // them.
          std::snprintf(number.data(), number.size(), "%.17g", value);
          want << joint << " " << key << " " << number.data() << "\n";
        }
      }
      manifest << name << "source\t" << name << "saved\t" << name << "want\n";
    }
  }
  // Paths are single-quoted for the shell, and stderr is merged so interpreter errors show up as
  // verdict lines.
  const std::string command =
      std::string(kYaml11Python) + " '" + base + "py' '" + base + "cases' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return verdicts;
  std::string out;
  std::array<char, 4096> chunk{};
  // Reads until end of file, so all output is in before pclose waits for the process.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    out.append(chunk.data(), n);
  }
  ::pclose(pipe);
  std::istringstream lines(out);
  std::string line;
  // Lines beyond the number of cases are dropped.
  for (std::size_t i = 0; std::getline(lines, line); ++i) {
    if (i < verdicts.size()) verdicts[i] = line;
  }
  return verdicts;
}

inline std::string Yaml11Verdict(const std::string& folder, const Yaml11Case& one) {
  // front() is the one verdict, since the vector is sized to the single case.
  return Yaml11Verdicts(folder, {one}).front();
}

}  // namespace orvane::test
