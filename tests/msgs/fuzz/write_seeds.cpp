// Writes the fuzz corpus: one folder per registered type, named after it,
// holding the golden payloads, a default sample and a few varied ones.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/msgs/golden_payloads.h"

namespace fs = std::filesystem;
using namespace orvane::msgs::test;

namespace {

void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  int n = 0;
  for (const auto& g : GoldenCases()) Write(root / g.type_name, "golden_" + std::to_string(n++), FromHex(g.hex));
  Filler filler(3);
  ForEachPubSubType([&](auto support) {
    using PubSub = decltype(support);
    using T = typename PubSub::type;
    Write(root / support.getName(), "default", Encode<PubSub>(T{}));
    for (int i = 0; i < 3; ++i) Write(root / support.getName(), "varied_" + std::to_string(i), Encode<PubSub>(filler.Make<T>()));
  });
  return 0;
}
