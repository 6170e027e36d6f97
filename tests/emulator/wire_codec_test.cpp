// The XDR and HiSLIP header codecs the emulator, our VISA and the benches share: what each writes, to the
// byte, and the status each gives for data that ends early, items that do not fit and bytes that are not
// what the protocol allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "emulator_peer.h"
#include "hislip_header.h"
#include "xdr_codec.h"

namespace emulator::test {
namespace {

namespace xdr = kt::runtime::xdr;
namespace hislip = kt::runtime::hislip;

// Runs the shared XDR and HiSLIP codecs on fixed byte strings, written as hex, and checks both the
// bytes and the status that come back. The XDR writer fills a caller's buffer and the reader walks
// over a given string; each keeps a status that, once failed, stays failed, so several calls can
// be made before it is checked. The HiSLIP functions instead handle one header of fixed size per
// call. The two small helpers turn a writer's output into a string and a string into a reader.
std::string bytes(const xdr::Writer& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size());
}

// Only a pointer and a length are passed on, so give it a named string that outlives the reader,
// as the tests here do, and not a temporary.
xdr::Reader reader(const std::string& s) {
  return xdr::Reader(s.data(), s.size());
}

TEST(XdrCodec, WritesUnitsOpaquesAndHeaders) {
  struct Row {
    const char* what;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*write)(xdr::Writer&);
    std::string expected;
  };
  // An opaque is a four-byte length, the bytes, and zeros up to a multiple of four: five bytes
  // take 4 + 5 + 3 = 12. The length counts the data without its padding.
  const Row rows[] = {
      {"a unit, big-endian", [](xdr::Writer& w) { w.u32(0x0607AF01); }, hex("0607af01")},
      {"an empty opaque: its length alone", [](xdr::Writer& w) { w.opaque("", 0); }, hex("00000000")},
      {"one byte, three of padding", [](xdr::Writer& w) { w.opaque("\x2a", 1); }, hex("00000001 2a000000")},
      {"four bytes, no padding", [](xdr::Writer& w) { w.opaque("inst", 4); }, hex("00000004 696e7374")},
      {"five bytes, three of padding", [](xdr::Writer& w) { w.opaque("inst0", 5); },
       hex("00000005 696e7374 30000000")},
      {"a call header with AUTH_NONE", [](xdr::Writer& w) { xdr::writeCallHeader(w, 7, 0x0607AF, 1, 11); },
       hex(CALL("00000007", "000607af", "00000001", "0000000b"))},
      {"an accepted reply header", [](xdr::Writer& w) { xdr::writeAcceptedReply(w, 7, 1); },
       hex("00000007 00000001 00000000 00000000 00000000 00000001")},
      {"RPC_MISMATCH, versions 2 to 2", [](xdr::Writer& w) { xdr::writeRpcMismatch(w, 7, 2, 2); },
       hex("00000007 00000001 00000001 00000000 00000002 00000002")},
  };
  for (const Row& row : rows) {
    // Large enough for the longest row, the call header with its ten units of four bytes, so no
    // row fails for lack of room.
    uint8_t area[64];
    xdr::Writer w(area, sizeof area);
    row.write(w);
    EXPECT_EQ(w.status(), xdr::Status::kOk) << row.what;
    EXPECT_EQ(bytes(w), row.expected) << row.what;
  }
  // Ties the published constant to the six units actually written, 24 bytes, since callers may
  // size a buffer by it.
  EXPECT_EQ(xdr::kRpcMismatchSize, hex("00000007 00000001 00000001 00000000 00000002 00000002").size());

  uint8_t mark[4];
  // The top bit marks the last fragment of a record and the other 31 bits hold its length, so 0x28
  // becomes 80000028. With false the bit stays clear.
  xdr::writeRecordMark(mark, 0x28);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mark), 4), hex("80000028"));
  xdr::writeRecordMark(mark, 0x1c, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mark), 4), hex("0000001c"));
}

// An item that does not fit is not written, and nothing after it is: the writer stays as it was.
TEST(XdrCodec, WriterRefusesWhatDoesNotFit) {
  uint8_t area[12];
  xdr::Writer w(area, sizeof area);
  w.u32(1);
  w.opaque("inst0", 5);  // 12 bytes after the unit: 4 too many
  EXPECT_EQ(w.status(), xdr::Status::kShort);
  w.u32(2);  // would fit, but the writer has failed
  // Neither the length of the refused opaque nor the later unit is there, so what was written
  // before the failure can still be used as it stands.
  EXPECT_EQ(bytes(w), hex("00000001"));
  EXPECT_FALSE(w.ok());

  if (sizeof(size_t) > 4) {  // a 32-bit size_t cannot say so much
    xdr::Writer huge(area, sizeof area);
    // 2^32 is one more than a four-byte length can hold. The buffer has only 12 bytes, so the
    // refusal must come before any byte is copied.
    huge.opaque(area, static_cast<size_t>(uint64_t{1} << 32));  // longer than an XDR length can say
    EXPECT_EQ(huge.status(), xdr::Status::kInvalid);
    EXPECT_EQ(huge.size(), 0u);
  }

  // Padded, this length is 2^32: 0 in a 32-bit size_t, which must not let it in.
  xdr::Writer wraps(area, sizeof area);
  // This length still fits a four-byte unit, so the answer is kShort and not kInvalid as above.
  // The room must be checked without first adding the three bytes of padding.
  wraps.opaque(area, size_t{0xFFFFFFFDu});
  EXPECT_EQ(wraps.status(), xdr::Status::kShort);
  EXPECT_EQ(wraps.size(), 0u);
}

TEST(XdrCodec, ReaderGivesStatusForShortAndInvalidData) {
  const std::string data = hex("00000011 00000005 696e7374 30000000 0000002a");
  xdr::Reader r = reader(data);
  EXPECT_EQ(r.u32(), 0x11u);
  // A value no reply here has, so the check below proves that the call set it.
  size_t length = 99;
  const uint8_t* p = r.opaque(&length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), length), "inst0");
  EXPECT_EQ(r.position(), 16u);  // the padding skipped
  EXPECT_EQ(r.u32(), 0x2au);
  EXPECT_EQ(r.left(), 0u);
  EXPECT_TRUE(r.ok());
  // The zero returned on failure looks like a zero that was read; only the status tells them
  // apart.
  EXPECT_EQ(r.u32(), 0u);  // past the end
  EXPECT_EQ(r.status(), xdr::Status::kShort);

  struct Row {
    const char* what;
    std::string data;
    size_t max;
    xdr::Status status;
  };
  // The fourth row has all its bytes, 41 padded to 44, so only the bound of 40 can refuse it. The
  // last two lift the bound with SIZE_MAX, so the data that is left has to stop them, even where
  // length plus padding would wrap to 0.
  const Row rows[] = {
      {"the length unit cut", hex("000000"), 40, xdr::Status::kShort},
      {"fewer bytes than the length", hex("00000005 696e7374"), 40, xdr::Status::kShort},
      {"the padding missing", hex("00000005 696e7374 30"), 40, xdr::Status::kShort},
      {"a length over the bound", hex("00000029") + std::string(44, 'x'), 40, xdr::Status::kInvalid},
      {"a length no data could hold", hex("ffffffff 00000000"), SIZE_MAX, xdr::Status::kShort},
      {"a length whose padded length is 2^32", hex("fffffffd 00000000"), SIZE_MAX, xdr::Status::kShort},
  };
  for (const Row& row : rows) {
    xdr::Reader o = reader(row.data);
    // Set again for each row, so the zero expected below must come from the failed call and not
    // from the row before.
    length = 99;
    EXPECT_EQ(o.opaque(&length, row.max), nullptr) << row.what;
    EXPECT_EQ(length, 0u) << row.what;
    EXPECT_EQ(o.status(), row.status) << row.what;
    EXPECT_EQ(o.u32(), 0u) << row.what;  // and stays failed
    EXPECT_EQ(o.status(), row.status) << row.what;
  }
}

TEST(XdrCodec, ReadsMarksCallAndReplyHeaders) {
  xdr::RecordMark mark;
  // A mark takes four bytes; with three the reader must ask for more and not decode a part.
  EXPECT_EQ(xdr::readRecordMark(reinterpret_cast<const uint8_t*>("\x80\0\0"), 3, &mark), xdr::Status::kShort);
  const std::string m = hex("0000001c");
  ASSERT_EQ(xdr::readRecordMark(reinterpret_cast<const uint8_t*>(m.data()), m.size(), &mark),
            xdr::Status::kOk);
  EXPECT_EQ(mark.length, 0x1cu);
  EXPECT_FALSE(mark.last);

  // A call with AUTH_UNIX-sized credentials: skipped whatever their flavor, the reader left at the args.
  const std::string call =
      hex("00000009 00000000 00000002 000186a0 00000002 00000003 00000001 00000008 01020304 05060708 "
          "00000000 00000000 000607af");
  // The credentials have flavor 1 and eight bytes of body, the verifier is empty. The last unit
  // stands for the first argument, so reading it afterwards proves that both were skipped by
  // exactly their length.
  xdr::Reader r = reader(call);
  xdr::CallHeader h;
  ASSERT_EQ(xdr::readCallHeader(r, &h), xdr::Status::kOk);
  EXPECT_EQ(h.xid, 9u);
  EXPECT_EQ(h.rpcVersion, 2u);
  EXPECT_EQ(h.program, 100000u);
  EXPECT_EQ(h.version, 2u);
  EXPECT_EQ(h.procedure, 3u);
  EXPECT_EQ(r.u32(), 0x0607AFu);

  struct Row {
    const char* what;
    std::string data;
    xdr::Status call, reply;
  };
  // Each message is given to both decoders. The wrong direction is kInvalid, while a message of
  // the right direction that ends early is kShort, so a caller can tell bad data from data still
  // to come.
  const Row rows[] = {
      {"an accepted reply and its results", hex(REPLY("00000009") "00000000"), xdr::Status::kInvalid,
       xdr::Status::kOk},
      {"a denied reply", hex("00000009 00000001 00000001 00000000 00000002 00000002"), xdr::Status::kInvalid,
       xdr::Status::kInvalid},
      {"a call", hex(CALL("00000009", "000607af", "00000001", "0000000a")), xdr::Status::kOk,
       xdr::Status::kInvalid},
      {"a call without its verifier", hex("00000009 00000000 00000002 000607af 00000001 0000000a 00000000"),
       xdr::Status::kShort, xdr::Status::kInvalid},
      {"a reply cut before its accept state", hex("00000009 00000001 00000000 00000000 00000000"),
       xdr::Status::kInvalid, xdr::Status::kShort},
  };
  for (const Row& row : rows) {
    xdr::Reader c = reader(row.data);
    EXPECT_EQ(xdr::readCallHeader(c, &h), row.call) << row.what;
    // A fresh reader over the same bytes, because the first decoder has moved its own reader and
    // may have failed it.
    xdr::Reader p = reader(row.data);
    xdr::ReplyHeader reply;
    EXPECT_EQ(xdr::readReplyHeader(p, &reply), row.reply) << row.what;
    // The fields are compared only after success; for the refused rows nothing is expected of
    // them.
    if (row.reply == xdr::Status::kOk) {
      EXPECT_EQ(reply.xid, 9u);
      EXPECT_EQ(reply.acceptStat, 0u);
      EXPECT_EQ(p.left(), 4u);  // the results
    }
  }
}

TEST(HislipHeaderCodec, EncodesAndDecodes) {
  uint8_t out[hislip::kHeaderSize];
  // Every field has a different value with distinct bytes, so a swapped field or byte order
  // changes the result. The sizes add up to 2 + 1 + 1 + 4 + 8 = 16.
  hislip::encodeHeader(out, hislip::Header{hislip::kDataEnd, 0x5a, 0xFFFFFF02u, 0x0102030405060708ull});
  const std::string encoded(reinterpret_cast<char*>(out), sizeof out);
  EXPECT_EQ(encoded, hex("4853 07 5a ffffff02 01020304 05060708"));

  struct Row {
    const char* what;
    std::string data;
    hislip::HeaderStatus status;
  };
  // Bytes behind the header must not disturb it, and 15 of 16 bytes count as short. A wrong
  // prologue gets a status of its own, since more data would not mend it.
  const Row rows[] = {
      {"a whole header, payload behind it", encoded + "*IDN?\n", hislip::HeaderStatus::kOk},
      {"one byte short", encoded.substr(0, 15), hislip::HeaderStatus::kShort},
      {"nothing yet", std::string(), hislip::HeaderStatus::kShort},
      {"another prologue", "HT" + encoded.substr(2), hislip::HeaderStatus::kNotHislip},
  };
  for (const Row& row : rows) {
    hislip::Header h;
    EXPECT_EQ(hislip::decodeHeader(reinterpret_cast<const uint8_t*>(row.data.data()), row.data.size(), &h),
              row.status)
        << row.what;
    // Only a whole header has fields to compare; the other rows end with their status.
    if (row.status != hislip::HeaderStatus::kOk) continue;
    EXPECT_EQ(h.type, hislip::kDataEnd);
    EXPECT_EQ(h.control, 0x5a);
    EXPECT_EQ(h.parameter, 0xFFFFFF02u);
    EXPECT_EQ(h.length, 0x0102030405060708ull);
  }
}

}  // namespace
}  // namespace emulator::test
