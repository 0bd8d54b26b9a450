// Malformed payloads from a peer are dropped (deserialize returns false),
// never thrown into the DDS library's receive thread.
#include <string>

#include <gtest/gtest.h>

#include "tests/msgs/msg_test_util.h"

namespace orvane::msgs::test {
namespace {

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// ok starts true, so if Decode throws, EXPECT_NO_THROW records a failure and the caller's
// EXPECT_FALSE on the result fails as well.
template <class PubSub>
bool DecodeHex(const std::string& hex) {
  typename PubSub::type out;
  bool ok = true;
  EXPECT_NO_THROW(ok = Decode<PubSub>(FromHex(hex), out));
  return ok;
}

// Every prefix of a valid encoding, from the empty payload up to one octet short, must be refused;
// the full length itself is never tried, because cut stays below full.size().
TEST(BadInput, EveryTruncatedBodyFails) {
  Filler filler(21);
  ForEachPubSubType([&](auto support) {
    using PubSub = decltype(support);
    using T = typename PubSub::type;
    SCOPED_TRACE(support.getName());
    // The default sample and two filled ones are tried, so both empty and populated sequences and
    // strings get cut.
    for (const T& sample : {T{}, filler.Make<T>(), filler.Make<T>()}) {
      const Bytes full = Encode<PubSub>(sample);
      ASSERT_FALSE(full.empty());
      // Large samples: a spread of cut points rather than all of them.
      const size_t step = full.size() > 4000 ? full.size() / 1000 : 1;
      // The step keeps large samples to about a thousand cuts: an 8000-octet encoding gives a step
      // of 8, while anything up to 4000 octets is cut at every position.
      for (size_t cut = 0; cut < full.size(); cut += step) {
        T out;
        bool ok = true;
        EXPECT_NO_THROW(ok = Decode<PubSub>(Bytes(full.begin(), full.begin() + cut), out));
        EXPECT_FALSE(ok) << "payload cut to " << cut << " of " << full.size();
      }
    }
  });
}

TEST(BadInput, MalformedPayloadsAreDropped) {
  namespace wpx = orvane_wpx_msgs::msg;
  using namespace zkt_msgs::msg;
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> decode;
    std::string hex;
  };
  const std::string le = "00 01 00 00 ";
  const std::string states_body = "01 xx xx xx xx xx xx xx  05 00 00 00 00 00 00 00  02 00 xx xx  00 00 00 3f  00 00 20 41 ";
  const Case kCases[] = {
      // unknown or malformed encapsulation headers
      {"XCDR2 identifier 00 07", DecodeHex<std_msgs::msg::BoolPubSubType>, "00 07 00 00 01"},
      {"identifier 00 06", DecodeHex<RealtimeStatesPubSubType>, "00 06 00 00 " + states_body + "01"},
      {"identifier 01 01", DecodeHex<std_msgs::msg::BoolPubSubType>, "01 01 00 00 01"},
      {"header only", DecodeHex<std_msgs::msg::BoolPubSubType>, "00 01 00 00"},
      {"half a header", DecodeHex<std_msgs::msg::BoolPubSubType>, "00 01"},
      // boolean octets other than 0 and 1
      {"Bool octet 2", DecodeHex<std_msgs::msg::BoolPubSubType>, le + "02"},
      {"is_moving octet 2", DecodeHex<RealtimeStatesPubSubType>, le + states_body + "02"},
      {"program_running octet ff", DecodeHex<RealtimeStatesPubSubType>,
       le + "ff" + states_body.substr(2) + "01"},
      {"reply success octet 2", DecodeHex<wpx::RPCReplyPubSubType>, le + "02 00 02 xx  00 00 00 00  00 00 00 00"},
      {"safety input octet 2", DecodeHex<wpx::AllBasicStreamDataPubSubType>,
       le + "00 00 00 00  00 00 00 02 " + Rep("00", 22) + "xx xx " + Rep("00", 208)},
      // counts and lengths beyond the octets left
      {"string count 2^31-1", DecodeHex<wpx::RPCReplyPubSubType>, le + "00 00 00 xx  ff ff ff 7f  00 00 00 00"},
      {"float count 3 with 2 floats", DecodeHex<wpx::RPCReplyPubSubType>,
       le + "00 00 00 xx  00 00 00 00  03 00 00 00  00 00 80 3f  00 00 00 40"},
      {"raw octet count 2^32-1", DecodeHex<RPCReplyPubSubType>,
       le + "00 00 00 00  00 xx xx xx " + Rep("00", 12) + "ff ff ff ff " + Rep("00", 76)},
      {"torque count 10^9", DecodeHex<MotionCommandsPubSubType>,
       le + Rep("00", 8) + "00 ca 9a 3b " + Rep("00", 140)},
      {"joint list count 2^31", DecodeHex<wpx::AllBasicStreamDataPubSubType>,
       le + Rep("00", 30) + "xx xx 00 00 00 80 " + Rep("00", 204)},
      {"description length beyond payload", DecodeHex<wpx::EventLogPubSubType>,
       le + "01 00 xx xx  00 00 00 00  00 01 00 00  41 42 43 00"},
  };
  // Each case pairs a hex payload with the decoder of its type, and each payload must decode to
  // false without throwing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.decode(c.hex));
  }
}

// deserialize is called on the message itself, without its PubSub type: a Bool read from a lone
// octet 2, and a MotionCommands read from an empty buffer, must both return false.
TEST(BadInput, MessageDeserializeReportsInsteadOfThrowing) {
  char octets[] = {2};
  FastBuffer fb(octets, sizeof(octets));
  Cdr cdr(fb, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  std_msgs::msg::Bool b;
  bool ok = true;
  EXPECT_NO_THROW(ok = b.deserialize(cdr));
  EXPECT_FALSE(ok);

  // A zero-length view over a one-char array, since C++ has no zero-length arrays.
  char empty[1];
  FastBuffer none(empty, 0);
  Cdr short_cdr(none, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  zkt_msgs::msg::MotionCommands m;
  EXPECT_NO_THROW(ok = m.deserialize(short_cdr));
  EXPECT_FALSE(ok);
}

// A request payload whose long text is `text` exactly as given, NULs and all.
Bytes RequestWithLongText(const std::string& text) {
  // The 200 spare octets hold the fixed fields written around the text; the buffer starts zeroed.
  std::vector<char> buffer(text.size() + 200, 0);
  FastBuffer fb(buffer.data(), buffer.size());
  Cdr cdr(fb, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  cdr << uint16_t{9} << int32_t{0} << int32_t{0} << int32_t{0};
  // The length counts the NUL written after the text, and serializeArray writes the text octets
  // unchanged, so inner NULs and over-long texts reach the wire as given.
  cdr << static_cast<uint32_t>(text.size() + 1);
  cdr.serializeArray(text.data(), text.size());
  cdr << char{0};
  cdr << int32_t{0} << std::string("tool");
  for (int i = 0; i < 17; ++i) cdr << 0.0f;
  // Only the octets actually serialized are returned, not the whole buffer.
  return Bytes(buffer.begin(), buffer.begin() + cdr.getSerializedDataLength());
}

// The decoder keeps at most 10000 characters and stops at the first NUL: "hello\0world", 11 octets
// on the wire, comes back as "hello".
TEST(BadInput, BoundedTextOnTheWire) {
  struct Case {
    const char* name;
    std::string wire;
    std::string kept;
  };
  const Case kCases[] = {
      {"longer than the bound", std::string(12000, 'w'), std::string(10000, 'w')},
      {"inner NUL", std::string("hello\0world", 11), "hello"},
      {"exactly the bound", std::string(10000, 'b'), std::string(10000, 'b')},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zkt_msgs::msg::RPCRequest out;
    // Prefilled with 50 characters, so a decode that fails to reset the field before writing into
    // it would leave a tail behind.
    out.long_string_arg(std::string(50, 'z'));  // longer leftovers must not show through
    ASSERT_TRUE(Decode<zkt_msgs::msg::RPCRequestPubSubType>(RequestWithLongText(c.wire), out));
    EXPECT_EQ(out.procedure_id(), 9);
    EXPECT_EQ(out.long_string_arg().size(), c.kept.size());
    EXPECT_EQ(out.long_string_arg().to_string(), c.kept);
    // The name after the text only matches if the decoder consumed the text's full length on the
    // wire, even where it kept fewer characters.
    EXPECT_EQ(out.tool_params().name(), "tool");  // the fields behind it still line up
  }
}

// Texts are sent up to their first NUL; the size provider must say the same,
// or the library would size the payload wrong.
TEST(BadInput, TextsWithInnerNulKeepSizesExact) {
  // Each of the three text kinds carries an inner NUL; the provided size must match the serialized
  // length exactly, since payload.length is compared with it.
  zkt_msgs::msg::RPCRequest r;
  r.long_string_arg().assign("abc\0def", 7);
  r.string_args({std::string("x\0yz", 4)});
  r.tool_params().name(std::string("to\0ol", 5));
  zkt_msgs::msg::RPCRequestPubSubType support;
  const uint32_t provided = support.getSerializedSizeProvider(&r)();
  Payload payload(provided + 64);
  ASSERT_TRUE(support.serialize(&r, &payload));
  EXPECT_EQ(payload.length, provided);

  zkt_msgs::msg::RPCRequest back;
  ASSERT_TRUE(Decode<zkt_msgs::msg::RPCRequestPubSubType>(Bytes(payload.data, payload.data + payload.length), back));
  // Decoding back shows what was sent: "abc\0def" went out as "abc".
  EXPECT_EQ(back.long_string_arg().to_string(), "abc");
  EXPECT_EQ(back.string_args(), std::vector<std::string>{"x"});
  EXPECT_EQ(back.tool_params().name(), "to");
}

// Raw octets beyond the payload's capacity, and a payload too small for even the header, must make
// serialize return false without throwing.
TEST(BadInput, SerializeIntoTooSmallBufferFails) {
  zkt_msgs::msg::RPCRequestPubSubType support;
  struct Case {
    const char* name;
    size_t raw_octets;
    uint32_t max_size;
  };
  const Case kCases[] = {
      {"2000 raw octets into 1000", 2000, 1000},
      {"1500000 raw octets into the type size", 1500000, 1037160},
      {"no room for the header", 0, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zkt_msgs::msg::RPCRequest r;
    r.raw_bytes_arg().assign(c.raw_octets, 0x42);
    Payload payload(c.max_size);
    // A marker value: after a failed serialize, payload.length must still read 77, so no partial
    // length is reported.
    payload.length = 77;
    bool ok = true;
    EXPECT_NO_THROW(ok = support.serialize(&r, &payload));
    EXPECT_FALSE(ok);
    EXPECT_EQ(payload.length, 77u);
  }
}

}  // namespace
}  // namespace orvane::msgs::test
