#include "sim/dds_endpoints.h"

#include "middleware2/qos_profiles.h"

namespace orvane::sim::detail {

namespace {

// Deeper than the client's endpoints keep where the arm must not miss a
// sample; megabyte-sized request and reply types allocate one payload up
// front, more as traffic needs them.
template <class Qos>
void Resize(Qos& qos, int depth, bool big_samples) {
  qos.history().depth = depth;
  qos.resource_limits().max_samples = 10 * depth;
  qos.resource_limits().max_samples_per_instance = depth;
  qos.resource_limits().allocated_samples = big_samples ? 1 : depth;
}

}  // namespace

dds::DataWriterQos WriterQos(Reliability reliability, int depth, bool big_samples) {
  dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
  if (reliability == Reliability::kReliable) {
    middleware2::ApplyDefaultProfile(qos, depth);
  } else {
    middleware2::ApplyRealtimeSocketProfile(qos, /*synchronous=*/true);
  }
  Resize(qos, depth, big_samples);
  return qos;
}

dds::DataReaderQos ReaderQos(Reliability reliability, int depth, bool big_samples) {
  dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
  if (reliability == Reliability::kReliable) {
    middleware2::ApplyDefaultProfile(qos, depth);
  } else {
    middleware2::ApplyRealtimeSocketProfile(qos);
  }
  Resize(qos, depth, big_samples);
  return qos;
}

}  // namespace orvane::sim::detail
