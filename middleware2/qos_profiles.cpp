/*
 * Fills reader and writer QoS for two profiles: a real-time one (best effort, keep last 1,
 * volatile, no data sharing) and a default one (reliable, keep last a clamped depth). The shared
 * fields are set by two templates that accept either QoS type. The writer overloads then add the
 * publish mode.
 */
#include "middleware2/qos_profiles.h"

#include <limits>

namespace orvane::middleware2 {
namespace {

namespace dds = eprosima::fastdds::dds;

// Fields the reader and writer QoS share under the same names.
template <typename Qos>
void Realtime(Qos& qos) {
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
  // Duration_t takes seconds, then nanoseconds, so this limit is 50 µs.
  qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(0, 50000);
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.resource_limits().max_samples = 10;
  qos.resource_limits().max_samples_per_instance = 1;
  qos.resource_limits().allocated_samples = 1;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

template <typename Qos>
void Default(Qos& qos, int depth) {
  const int d = ClampDefaultDepth(depth);
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = d;
  // 10 × depth is why ClampDefaultDepth caps the depth.
  qos.resource_limits().max_samples = 10 * d;
  qos.resource_limits().max_samples_per_instance = d;
  qos.resource_limits().allocated_samples = d;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

}  // namespace

int ClampDefaultDepth(int depth) {
  constexpr int kMaxDepth = std::numeric_limits<int32_t>::max() / 10;  // 10 x depth must fit
  // Zero or negative depths become 1. A depth of 300000000 becomes 214748364, and 10 × that is
  // 2147483640, which still fits in int32.
  if (depth <= 0) return 1;
  return depth > kMaxDepth ? kMaxDepth : depth;
}

void ApplyRealtimeSocketProfile(dds::DataReaderQos& qos) { Realtime(qos); }

void ApplyRealtimeSocketProfile(dds::DataWriterQos& qos, bool synchronous) {
  Realtime(qos);
  qos.publish_mode().kind =
      synchronous ? dds::SYNCHRONOUS_PUBLISH_MODE : dds::ASYNCHRONOUS_PUBLISH_MODE;
}

void ApplyDefaultProfile(dds::DataReaderQos& qos, int depth) { Default(qos, depth); }

void ApplyDefaultProfile(dds::DataWriterQos& qos, int depth) {
  Default(qos, depth);
  // The default writer never sends inside write(): a library thread sends each sample.
  qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
}

}  // namespace orvane::middleware2
