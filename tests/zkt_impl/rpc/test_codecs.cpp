/*
 * Tests for the Crc32 checksum, in both the byte-vector and pointer-and-length forms. Fixed values
 * pin the standard CRC-32 check result for "123456789" and some edge inputs. Empty input gives 0
 * because the all-ones starting register is inverted at the end. The table-driven form is also
 * compared with a bit-at-a-time reference on a pseudo-random buffer, for start offsets 0 to 7 and
 * lengths around 8-byte boundaries.
 */
#include <gtest/gtest.h>

#include <string>

#include "zkt_impl/operations_rpc.h"

namespace orvane::zkt_impl {
namespace {

TEST(Crc32Test, KnownValues) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"check string", "123456789", 0xCBF43926U},
      {"empty", "", 0U},
      {"one zero byte", std::string(1, '\0'), 0xD202EF8DU},
      {"all ones", std::string(4, '\xFF'), 0xFFFFFFFFU},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Crc32(bytes), c.crc);
  }
}

// The table-driven checksum folds several bytes per step; compare it with the
// plain bit-by-bit definition on every alignment and tail length.
TEST(Crc32Test, MatchesTheBitwiseDefinition) {
  const auto bitwise = [](const uint8_t* p, std::size_t n) {
    uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      // Reflected CRC-32, one bit per step: shift right, and XOR in the reversed polynomial
      // 0xEDB88320 whenever the bit shifted out was 1.
      for (int k = 0; k < 8; ++k) crc = (crc & 1U) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
    return ~crc;
  };
  std::vector<uint8_t> bytes(4099);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245U + 12345U;
    b = static_cast<uint8_t>(x >> 24);
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 64, 4000}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", length " << n);
      EXPECT_EQ(Crc32(bytes.data() + offset, n), bitwise(bytes.data() + offset, n));
    }
  }
}

}  // namespace
}  // namespace orvane::zkt_impl
