// libFuzzer target over every type support's deserialize. ORVANE_FUZZ_TYPE
// names the registered type to feed (all of them when unset).
//
// Besides "no crash, no sanitizer report", an accepted payload must give a
// sample whose size provider matches what serialize writes, and whose
// encoding reads back to the same octets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/msgs/msg_test_util.h"

namespace orvane::msgs::test {
namespace {

std::string g_only_type;

void Require(bool ok, const char* what, const char* type) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", type, what);
  std::abort();
}

// Every flag of a sample holds 0 or 1: an octet of 2 stored into a bool is
// undefined behaviour that a byte-wise re-encoding would not reveal.
template <class X>
bool FlagsValid(const X& value) {
  if constexpr (std::is_same_v<X, bool>) {
    // Read as an octet the optimiser cannot assume to be 0 or 1.
    return *reinterpret_cast<const volatile uint8_t*>(&value) <= 1;
  } else if constexpr (IsMessage<X>::value) {
    bool valid = true;
    X::visit([&](auto member, size_t) { valid = valid && FlagsValid(value.*member); });
    return valid;
  } else if constexpr (ArrayOf<X>::value) {
    for (const auto& element : value)
      if (!FlagsValid(element)) return false;
    return true;
  } else {
    return true;
  }
}

template <class PubSub>
void FeedOne(PubSub& support, const uint8_t* data, size_t size) {
  using T = typename PubSub::type;
  if (!g_only_type.empty() && g_only_type != support.getName()) return;

  Payload in(static_cast<uint32_t>(size));
  if (size) std::memcpy(in.data, data, size);
  in.length = static_cast<uint32_t>(size);
  T sample;
  if (!support.deserialize(&in, &sample)) return;
  Require(FlagsValid(sample), "a flag holds neither 0 nor 1", support.getName());

  const uint32_t provided = support.getSerializedSizeProvider(&sample)();
  Payload out(provided);
  Require(support.serialize(&sample, &out), "serialize refused a decoded sample", support.getName());
  Require(out.length == provided, "size provider differs from the octets written", support.getName());

  T again;
  Require(support.deserialize(&out, &again), "own encoding did not decode", support.getName());
  Payload out2(provided);
  Require(support.serialize(&again, &out2) && out2.length == out.length &&
              std::memcmp(out.data, out2.data, out.length) == 0,
          "re-encoding differs", support.getName());
}

}  // namespace
}  // namespace orvane::msgs::test

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* only = std::getenv("ORVANE_FUZZ_TYPE")) orvane::msgs::test::g_only_type = only;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::msgs::test::AllPubSubTypes supports;
  std::apply([&](auto&... support) { (orvane::msgs::test::FeedOne(support, data, size), ...); }, supports);
  return 0;
}
