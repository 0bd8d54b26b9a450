#pragma once
// The simulated controller's endpoints, on the middleware's endpoint core
// (middleware2/dds_endpoint.h) like every other endpoint. The server side
// needs QoS the client templates don't offer (deeper best-effort readers so no
// heartbeat or command is missed, a small initial pool for the megabyte-sized
// request and reply types), and a reader that drains every queued sample.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "middleware2/dds_endpoint.h"
#include "middleware2/nodes.h"

namespace orvane::sim::detail {

namespace dds = eprosima::fastdds::dds;

// Participants are the robot link's own nodes (middleware2/nodes.h).

enum class Reliability { kBestEffort, kReliable };

// The robot link's profiles (best effort: real-time socket; reliable: default)
// with the history widened to keep last `depth`. Reliable writers publish
// asynchronously (large replies are fragmented), best-effort ones synchronously.
dds::DataWriterQos WriterQos(Reliability reliability, int depth, bool big_samples);
dds::DataReaderQos ReaderQos(Reliability reliability, int depth, bool big_samples);

// Endpoints on the middleware's endpoint core: a constructor that fails
// leaves nothing on the participant.
template <class PubSubT>
class Writer {
 public:
  using Message = typename PubSubT::type;

  Writer(dds::DomainParticipant* participant, const std::string& topic_name,
         const dds::DataWriterQos& qos)
      : endpoint_(participant, topic_name,
                  middleware2::RegisterType<PubSubT>(participant).get_type_name(), qos) {}

  bool Write(Message& message) { return endpoint_.writer()->write(&message); }
  int matched() const { return endpoint_.matched(); }
  const dds::DataWriter& writer() const { return *endpoint_.writer(); }

 private:
  middleware2::DdsWriter endpoint_;
};

inline std::mutex& HandOverMutex() {
  static std::mutex mutex;  // constant-initialised
  return mutex;
}

template <class PubSubT>
class Reader : public dds::DataReaderListener {
 public:
  using Message = typename PubSubT::type;
  using Callback = std::function<void(const Message&)>;

  // With `at_real_time`, the thread that delivers the samples runs at
  // real-time priority (see middleware2::ReceiveAtRealTime): for the readers
  // on the real-time node.
  Reader(dds::DomainParticipant* participant, const std::string& topic_name,
         const dds::DataReaderQos& qos, Callback callback, bool at_real_time = false)
      : callback_(std::move(callback)), at_real_time_(at_real_time) {
    const auto type = middleware2::RegisterType<PubSubT>(participant);
    // Publishes the members above to the listener thread (see on_data_available).
    { std::lock_guard<std::mutex> lock(HandOverMutex()); }
    endpoint_ = std::make_unique<middleware2::DdsReader>(participant, topic_name,
                                                         type.get_type_name(), qos, this);
  }

  ~Reader() override {
    // The reader goes first, so no callback runs on a half-destroyed object.
    endpoint_.reset();
    // Orders the last callback before the members go (see on_data_available).
    { std::lock_guard<std::mutex> lock(listener_mu_); }
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void on_data_available(dds::DataReader* reader) override {
    if (at_real_time_) middleware2::ReceiveAtRealTime();
    // The library hands over to its threads through its own atomics, which a
    // thread sanitizer cannot see. These locks make the ordering explicit: the
    // process-wide one (static storage, so its own memory is never "written")
    // orders the constructor before the first callback; listener_mu_ orders
    // the last callback before the destructor.
    { std::lock_guard<std::mutex> hand_over(HandOverMutex()); }
    std::lock_guard<std::mutex> lock(listener_mu_);
    // Notifications may coalesce: drain everything that is queued.
    dds::SampleInfo info;
    while (reader->take_next_sample(&message_, &info) == ReturnCode::RETCODE_OK) {
      if (info.valid_data) callback_(message_);
    }
  }

  int matched() const { return endpoint_->matched(); }

 private:
  using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;

  Callback callback_;
  const bool at_real_time_;
  std::mutex listener_mu_;
  Message message_;  // only the listener touches it, under listener_mu_
  std::unique_ptr<middleware2::DdsReader> endpoint_;  // last: it calls the members above
};

}  // namespace orvane::sim::detail
