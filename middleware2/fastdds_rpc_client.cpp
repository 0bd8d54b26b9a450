#include "middleware2/fastdds_rpc_client.h"

namespace orvane::middleware2::detail {

uint32_t RpcWaitMilliseconds(double timeout_sec) {
  if (std::isnan(timeout_sec) || timeout_sec <= 0.0) return 0;
  const double ms = timeout_sec * 1000.0;
  // Casting a double outside the target range is undefined: cap it first.
  constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
  if (!(ms < kMax)) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(ms);
}

}  // namespace orvane::middleware2::detail
