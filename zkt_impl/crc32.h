#pragma once
// CRC-32 of the files the robot link sends and receives.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::zkt_impl {

// CRC-32 of zlib and Ethernet (reflected 0xEDB88320, initial and final
// complement); 0 for no bytes.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);
std::uint32_t Crc32(const std::vector<std::uint8_t>& data);

}  // namespace orvane::zkt_impl
