#pragma once
// A second YAML reader for the saved templates: PyYAML's safe_load, a YAML
// 1.1 reader, run by the system Python where it has the module. It reads the
// template and the saved file and says whether the saved file holds the
// template's values with the synced ones replaced, each a float.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace orvane::test {

constexpr const char* kYaml11Python = "/usr/bin/python3";

constexpr const char* kYaml11Script = R"(
import math, sys
try:
    import yaml
except ImportError:
    print("unavailable")
    sys.exit(0)

def load(path):
    with open(path, "rb") as f:
        return yaml.safe_load(f)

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

try:
    source = load(sys.argv[1])
    kinematics = source["kinematics"]
except Exception:
    print("source unreadable")
    sys.exit(0)
try:
    saved = load(sys.argv[2])
except Exception as e:
    print("saved unreadable: %s" % e)
    sys.exit(0)
order = ["x", "y", "z", "roll", "pitch", "yaw"]  # keys the save adds come in this order
with open(sys.argv[3]) as f:
    want = sorted((line.split() for line in f), key=lambda w: order.index(w[1]))
for joint, key, value in want:
    if kinematics.get(joint) is None:
        kinematics[joint] = {}
    kinematics[joint][key] = float(value)
print("same" if same(source, saved) else "differs: %r" % saved["kinematics"])
)";

// "same", "differs: ..." or "saved unreadable: ..."; "source unreadable" when
// PyYAML cannot read the template (or it has no kinematics mapping), and
// "unavailable" without PyYAML. `folder` takes the files it passes.
inline std::string Yaml11Verdict(const std::string& folder, const std::string& source,
                                 const std::string& saved,
                                 const std::map<std::string, std::map<std::string, double>>& synced) {
  if (::access(kYaml11Python, X_OK) != 0) return "unavailable";
  const std::string base = folder + "/yaml11.";
  std::ofstream(base + "py") << kYaml11Script;
  std::ofstream(base + "source", std::ios::binary) << source;
  std::ofstream(base + "saved", std::ios::binary) << saved;
  {
    std::ofstream want(base + "want");
    for (const auto& [joint, values] : synced) {
      for (const auto& [key, value] : values) {
        std::array<char, 32> number{};
        std::snprintf(number.data(), number.size(), "%.17g", value);
        want << joint << " " << key << " " << number.data() << "\n";
      }
    }
  }
  const std::string command = std::string(kYaml11Python) + " '" + base + "py' '" + base +
                              "source' '" + base + "saved' '" + base + "want' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "unavailable";
  std::string out;
  std::array<char, 4096> chunk{};
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orvane::test
