#pragma once
// QoS of the two endpoint profiles, shared by the subscriber and publisher
// templates. Each function changes only the fields its profile sets.
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

namespace orvane::middleware2 {

// Best effort, volatile, newest sample only.
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataReaderQos& qos);
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataWriterQos& qos, bool synchronous);

// Reliable, volatile, keep last `depth` (values below 1 count as 1; depths whose
// tenfold sample limit would not fit an int32 are capped).
void ApplyDefaultProfile(eprosima::fastdds::dds::DataReaderQos& qos, int depth);
void ApplyDefaultProfile(eprosima::fastdds::dds::DataWriterQos& qos, int depth);

// Depth the default profile uses for a requested depth.
int ClampDefaultDepth(int depth);

}  // namespace orvane::middleware2
