// Formatted I/O on the wire: viScanf conversions as a table of format, reply bytes and results; viPrintf
// as a table of calls and the exact bytes the instrument received; the buffers and their modes.
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

// One row of the scan table. Conversions need arguments of different types and number, so each row
// carries a function that owns the variables, calls viScanf and turns what was stored into text;
// ScanTable can then compare every row as a string. The viScanf status comes back through the
// pointer.
struct ScanCase {
  const char* reply;  // bytes the instrument sends (exactly)
  const char* format;
  ViStatus status;
  std::function<std::string(ViSession, ViConstString, ViStatus*)> scan;  // scans, renders the results
  // Null means that ScanTable builds the expected text itself.
  const char* expected;
};

// Renders results in the C locale, so that expected texts hold whatever locale the test runs under.
std::string str(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// uselocale changes the locale of the calling thread alone, and the previous one is put back
// before returning. Results longer than 1023 characters are cut by vsnprintf.
std::string str(const char* fmt, ...) {
  char buf[1024];
  locale_t previous = uselocale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)));
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  uselocale(previous);
  return buf;
}

// A 32-bit integer between two guards: a conversion that stores 8 bytes overwrites one of them.
struct Guarded32 {
  ViInt32 before = 0x5A5A5A5A;
  // The start value shows whether a conversion stored anything: "abc" read with "%d" must leave
  // 12345.
  ViInt32 value = 12345;
  ViInt32 after = 0x5A5A5A5A;
  bool intact() const { return before == 0x5A5A5A5A && after == 0x5A5A5A5A; }
};

// Serves each conversion that stores 32 bits, "%ld" and "%lu" included: in this library the l does
// not widen an integer to 8 bytes, even where the platform's long has 8.
auto int32 = [](ViSession vi, ViConstString f, ViStatus* st) {
  Guarded32 g;
  *st = viScanf(vi, f, &g.value);
  return str("%d%s", g.value, g.intact() ? "" : " OVERWRITTEN");
};
// The target is the middle element, so a store of 4 bytes instead of 2 changes a neighbour from 7.
auto int16 = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViInt16 v[3] = {7, 7, 7};
  *st = viScanf(vi, f, &v[1]);
  return str("%d%s", v[1], v[0] == 7 && v[2] == 7 ? "" : " OVERWRITTEN");
};
auto int64 = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViInt64 v = 0;
  *st = viScanf(vi, f, &v);
  return str("%lld", static_cast<long long>(v));
};
// 17 significant digits tell any two doubles apart, which is why 9.9E37 is expected as
// 9.8999999999999993e+37.
auto real64 = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViReal64 v = -1;
  *st = viScanf(vi, f, &v);
  return str("%.17g", v);
};
// Plain "%f" has to store 4 bytes; an 8-byte double written at v[1] would run into v[2]. Nine
// digits are enough to identify a float.
auto real32 = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViReal32 v[3] = {7, 7, 7};
  *st = viScanf(vi, f, &v[1]);
  return str("%.9g%s", static_cast<double>(v[1]), v[0] == 7 && v[2] == 7 ? "" : " OVERWRITTEN");
};
// With the buffer full of '#', a missing terminator shows up as trailing '#' characters in the
// result. The last byte is forced to NUL after the scan.
auto text = [](ViSession vi, ViConstString f, ViStatus* st) {
  char buf[300];
  memset(buf, '#', sizeof buf);
  *st = viScanf(vi, f, buf);
  buf[sizeof buf - 1] = '\0';
  return std::string(buf, strnlen(buf, sizeof buf));
};
// "%2c" stores no terminator, so all four bytes are returned as they are: "xy##" proves that two
// were written and nothing after them.
auto chars = [](ViSession vi, ViConstString f, ViStatus* st) {
  char buf[4];
  memset(buf, '#', sizeof buf);
  *st = viScanf(vi, f, buf);
  return std::string(buf, sizeof buf);
};
// Mirrors how a driver reads an error queue: a number, then a quoted message. The message array
// holds 256 bytes, the 255 of the format's width plus the NUL, and the length is rendered too, so
// that a message cut short or left unterminated is visible.
auto errorQuery = [](ViSession vi, ViConstString f, ViStatus* st) {
  Guarded32 code;
  char message[256];
  memset(message, '#', sizeof message);
  *st = viScanf(vi, f, &code.value, message);
  size_t len = strnlen(message, sizeof message);
  return str("%d|%s|%zu%s", code.value, len < sizeof message ? message : "NO NUL", len,
             code.intact() ? "" : " OVERWRITTEN");
};
// With '#' the size variable goes in as the room in the buffer and comes out as the characters
// stored, without the NUL. Room for 8 turns "toolongword" into "toolong" and 7.
auto lengthText = [](ViSession vi, ViConstString f, ViStatus* st) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  ViInt32 size = sizeof buf;
  *st = viScanf(vi, f, &size, buf);
  return str("%d|%.*s", size, static_cast<int>(strnlen(buf, sizeof buf)), buf);
};
// Both variables start with recognisable values, so that a scan which stops after the first
// conversion gives "5|untouched".
auto intAndText = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViInt32 a = -1;
  char b[64] = "untouched";
  *st = viScanf(vi, f, &a, b);
  return str("%d|%s", a, b);
};
// The sixth element is a sentinel: "%,5d" must fill five and leave -7 alone.
auto intArray = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViInt32 v[6] = {0, 0, 0, 0, 0, -7};
  *st = viScanf(vi, f, v);
  return str("%d,%d,%d,%d,%d|%d", v[0], v[1], v[2], v[3], v[4], v[5]);
};
// The count goes in as the capacity, 4, and comes out as the number of values found; with two in
// the reply, the last two elements stay 0.
auto realArrayCount = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViReal64 v[4] = {0, 0, 0, 0};
  ViInt32 count = 4;
  *st = viScanf(vi, f, &count, v);
  return str("%d|%g,%g,%g,%g", count, v[0], v[1], v[2], v[3]);
};
// Bytes are rendered in hex so that a line feed taken as data is visible: "ABCD\n" read with "%#y"
// gives 5 bytes ending in 0A. The loop is also bounded by 8, so a wrong count cannot make it read
// past the array.
auto block = [](ViSession vi, ViConstString f, ViStatus* st) {
  unsigned char data[8] = {};
  ViInt32 count = sizeof data;
  *st = viScanf(vi, f, &count, data);
  std::string out = str("%d|", count);
  for (int i = 0; i < count && i < 8; ++i) out += str("%02X", data[i]);
  return out;
};
// One variable is passed although the format has three conversions: those with '*' consume input
// but take no argument. From "7,skip,8" it therefore receives 8.
auto suppressed = [](ViSession vi, ViConstString f, ViStatus* st) {
  ViInt32 v = -1;
  *st = viScanf(vi, f, &v);
  return str("%d", v);
};

const std::string kLong300(300, 'm');

// Input that fails to match is not an error status: the scan returns VI_SUCCESS, and untouched
// variables are the only sign. A bad format is an error, but conversions ahead of it have already
// stored their values, so "%d %!" still yields 1. "%lu" with 4294967295 is expected as -1 because
// all 32 bits are set and the value is rendered as signed.
const ScanCase kScanCases[] = {
    {"-113,\"Undefined header\"\n", "%ld,\"%255[^\"]\"", VI_SUCCESS, errorQuery, "-113|Undefined header|16"},
    {"0,\"No error\"\n", "%ld,\"%255[^\"]\"", VI_SUCCESS, errorQuery, "0|No error|8"},
    {"-350,"
     "\"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
     "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
     "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm\""
     "\n",
     "%ld,\"%255[^\"]\"", VI_SUCCESS, errorQuery, nullptr},  // expected built below: 255 m's
    {"42\n", "%d", VI_SUCCESS, int32, "42"},
    {"  -2147483648\n", "%ld", VI_SUCCESS, int32, "-2147483648"},
    {"+17\n", "%hd", VI_SUCCESS, int16, "17"},
    {"4294967295\n", "%lu", VI_SUCCESS, int32, "-1"},
    {"9000000000\n", "%lld", VI_SUCCESS, int64, "9000000000"},
    {"ff\n", "%x", VI_SUCCESS, int32, "255"},
    {"1.5E+02\n", "%lf", VI_SUCCESS, real64, "150"},
    {"-0.001\n", "%le", VI_SUCCESS, real64, "-0.001"},
    {"2.5\n", "%f", VI_SUCCESS, real32, "2.5"},
    {"3.25\n", "%lg", VI_SUCCESS, real64, "3.25"},
    {"9.9E37\n", "%lf", VI_SUCCESS, real64, "9.8999999999999993e+37"},
    {"word rest\n", "%s", VI_SUCCESS, text, "word"},
    {"abcdefgh\n", "%3s", VI_SUCCESS, text, "abc"},
    {"xyz\n", "%2c", VI_SUCCESS, chars, "xy##"},
    {"KT5810,SN1\n", "%[^,]", VI_SUCCESS, text, "KT5810"},
    {"abc123\n", "%[a-c]", VI_SUCCESS, text, "abc"},
    {"line one\nnext\n", "%t", VI_SUCCESS, text, "line one\n"},
    {"first\r\nmore\n", "%T", VI_SUCCESS, text, "first\r\n"},
    {"toolongword\n", "%#s", VI_SUCCESS, lengthText, "7|toolong"},
    {"abc\n", "%#s", VI_SUCCESS, lengthText, "3|abc"},
    {"0123456789\n", "%#t", VI_SUCCESS, lengthText, "7|0123456"},
    {"Morvale,KT5810,SN1,1.00\r\n", "%*[^,],%*[^,],%*[^,],%256[^\r^\n]", VI_SUCCESS, text, "1.00"},
    {"ABCD\n", "%#y", VI_SUCCESS, block, "5|414243440A"},
    {"12 volts\n", "%d %s", VI_SUCCESS, intAndText, "12|volts"},
    {"7,skip,8\n", "%*d,%*[^,],%d", VI_SUCCESS, suppressed, "8"},
    {"1,2,3,4,5\n", "%,5d", VI_SUCCESS, intArray, "1,2,3,4,5|-7"},
    {"1.5,2.5\n", "%,#lf", VI_SUCCESS, realArrayCount, "2|1.5,2.5,0,0"},
    {"#15HELLO\n", "%#b", VI_SUCCESS, block, "5|48454C4C4F"},
    {"#0AB\n", "%#b", VI_SUCCESS, block, "2|4142"},
    // Input that does not match stops the scan; later variables keep their values.
    {"abc\n", "%d", VI_SUCCESS, int32, "12345"},
    {"5;x\n", "%d,%s", VI_SUCCESS, intAndText, "5|untouched"},
    // A reply that ends before the conversion is complete.
    {"\n", "%d", VI_SUCCESS, int32, "12345"},
    {"1\n", "%d %!", VI_ERROR_INV_FMT, int32, "1"},
    {"1\n", "%k", VI_ERROR_NSUP_FMT, int32, "12345"},
};

TEST(VisaFormat, ScanTable) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource(), 300);
  // As instrument drivers set it: formatted reads are discarded at the end of each call.
  viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(std::string(c.format) + " <- " + c.reply);
    // Every row sends the same query, so its reply is registered for one use; the next row then
    // gets its own.
    inst.once("Q?", Reply::raw(c.reply));
    ASSERT_EQ(viPrintf(s.get(), "Q?\n"), VI_SUCCESS);
    ViStatus st = 0;
    std::string got = c.scan(s.get(), c.format, &st);
    EXPECT_EQ(st, c.status);
    // The message of 300 m's is cut by the width: "-350|", 255 m's, then the length 255.
    std::string expected = c.expected ? c.expected : "-350|" + std::string(255, 'm') + "|255";
    EXPECT_EQ(got, expected);
    // Clears the session so that input a stopped scan did not consume cannot reach the next row.
    viClear(s.get());
  }
}

// One argument list serves both formats: the 2 is consumed by the write format, and &value by the
// read format after it. 12.5 is exact in binary, so plain equality holds.
TEST(VisaFormat, QueryfWritesThenReads) {
  ScriptedInstrument inst;
  inst.on("SOUR:CURR? 2", Reply::line("+1.25000E+01"));
  VisaSession s(inst.resource());
  ViReal64 value = 0;
  ASSERT_EQ(viQueryf(s.get(), "SOUR:CURR? %ld\n", "%lf", static_cast<ViInt32>(2), &value), VI_SUCCESS);
  EXPECT_EQ(value, 12.5);
  EXPECT_EQ(inst.lines(), std::vector<std::string>{"SOUR:CURR? 2"});
}

TEST(VisaFormat, ReplyOverSeveralSegmentsIsReadWhole) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
  const std::string reply = "-222,\"Data out of range\"\n";
  // The reply has 25 bytes, so the chunk sizes run 1, 4, 7 and so on up to 25: from one byte at a
  // time to the whole reply at once. The splits fall inside the number, the quotes and the text,
  // and the scan must carry on across each of them.
  for (size_t chunk = 1; chunk <= reply.size(); chunk += 3) {
    SCOPED_TRACE(chunk);
    inst.once("SYST:ERR?", Reply::chunked(reply, chunk));
    ViInt32 code = 0;
    char message[256] = "";
    ASSERT_EQ(viPrintf(s.get(), "SYST:ERR?\n"), VI_SUCCESS);
    ASSERT_EQ(viScanf(s.get(), "%ld,\"%255[^\"]\"", &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -222);
    EXPECT_STREQ(message, "Data out of range");
  }
}

// A row holds the whole call, since the arguments differ in type and number from row to row. The
// wire text leaves out the line feed that ended the line.
struct PrintCase {
  std::function<ViStatus(ViSession)> call;
  const char* wire;  // the line the instrument received
};

// Some rows turn on details. 2.25 with one decimal gives 2.2, because the exact tie rounds to the
// even digit. "\\t" and "\\101" reach viPrintf as backslash sequences, which it translates itself
// into a tab and 'A'. In "#13ABC" the 1 says that one length digit follows, and the 3 is the
// length. The "%2B" format has no line feed, yet its output arrives as a line of its own, so that
// conversion ends the message itself.
const PrintCase kPrintCases[] = {
    {[](ViSession vi) { return viPrintf(vi, "CHAN %ld\n", static_cast<ViInt32>(2)); }, "CHAN 2"},
    {[](ViSession vi) { return viPrintf(vi, "SOUR:CURR %.3f\n", 10.0); }, "SOUR:CURR 10.000"},
    {[](ViSession vi) { return viPrintf(vi, "%hd,%u,%lu,%x\n", 7, 8u, static_cast<ViUInt32>(9), 255u); },
     "7,8,9,ff"},
    {[](ViSession vi) { return viPrintf(vi, "%lld\n", static_cast<ViInt64>(-9000000000LL)); }, "-9000000000"},
    {[](ViSession vi) { return viPrintf(vi, "[%5s|%-4s|%.2s]\n", "ab", "c", "xyz"); }, "[   ab|c   |xy]"},
    {[](ViSession vi) { return viPrintf(vi, "%*d|%.*f\n", 4, 7, 1, 2.25); }, "   7|2.2"},
    {[](ViSession vi) { return viPrintf(vi, "%e|%g|%c|%%\n", 1500.0, 0.5, 'Z'); }, "1.500000e+03|0.5|Z|%"},
    {[](ViSession vi) {
       // An array conversion takes one pointer; the number after the comma says how many elements
       // to print.
       ViInt32 v[3] = {1, -2, 3};
       return viPrintf(vi, "LIST %,3d\n", v);
     },
     "LIST 1,-2,3"},
    {[](ViSession vi) {
       ViReal64 v[2] = {0.5, 1.5};
       return viPrintf(vi, "%,2lf\n", v);
     },
     "0.500000,1.500000"},
    {[](ViSession vi) { return viPrintf(vi, "%@1f|%@3d|%@Hd\n", 2.6, 5, 255); }, "3|5.000000E+00|#HFF"},
    {[](ViSession vi) { return viPrintf(vi, "DATA %*b\n", 3, "ABC"); }, "DATA #13ABC"},
    {[](ViSession vi) {
       // The 2 counts 16-bit words, so the block header says 4 bytes. Words go out high byte first
       // whatever the host's order: 0x4142 becomes "AB".
       ViUInt16 w[2] = {0x4142, 0x4344};
       return viPrintf(vi, "%2hb\n", w);
     },
     "#14ABCD"},
    {[](ViSession vi) { return viPrintf(vi, "A\\tB\\101\n"); }, "A\tBA"},
    {[](ViSession vi) { return viPrintf(vi, "%2B", "XY"); }, "#0XY"},
    {[](ViSession vi) {
       // "!ol" selects low byte first, so the same words give "BADC"; "y" sends them without a
       // block header.
       ViUInt16 w[2] = {0x4142, 0x4344};
       return viPrintf(vi, "%!ol2hy\n", w);
     },
     "BADC"},
};

TEST(VisaFormat, PrintTable) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  std::vector<std::string> expected;
  // All rows are sent before anything is compared, so text left in the write buffer by one row
  // would join the next line and break the comparison.
  for (const PrintCase& c : kPrintCases) {
    ASSERT_EQ(c.call(s.get()), VI_SUCCESS) << c.wire;
    expected.push_back(c.wire);
  }
  // viPrintf returns once the bytes are handed over, not when the instrument has read them, so the
  // lines have to be awaited.
  ASSERT_TRUE(inst.waitForLines(expected.size()));
  EXPECT_EQ(inst.lines(), expected);
}

// In the first two calls "ABC " stands before the bad conversion and still must not be kept. The
// final "OK" proves it: leftovers would arrive in front of it, as in "ABC OK".
TEST(VisaFormat, PrintRefusesBadFormatsAndSendsNothingOfThem) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  EXPECT_EQ(viPrintf(s.get(), "ABC %k\n", 1), VI_ERROR_NSUP_FMT);
  EXPECT_EQ(viPrintf(s.get(), "ABC %"), VI_ERROR_INV_FMT);
  EXPECT_EQ(viPrintf(s.get(), "%s\n", static_cast<const char*>(nullptr)), VI_ERROR_USER_BUF);
  // A block conversion needs its length in the format or as an argument; without one the format is
  // invalid.
  EXPECT_EQ(viPrintf(s.get(), "%b\n", "x"), VI_ERROR_INV_FMT);
  EXPECT_EQ(viPrintf(s.get(), "OK\n"), VI_SUCCESS);
  ASSERT_TRUE(inst.waitForLines(1));
  EXPECT_EQ(inst.lines(), std::vector<std::string>{"OK"});
}

// The write buffer: full buffers leave without END; a line feed of the format or VI_FLUSH_ON_ACCESS sends
// what is buffered. The trace shows each write as it went out.
TEST(VisaFormat, WriteBufferLeavesWhenFullAtLineFeedsAndOnAccess) {
  // mkstemp creates the file and fills in its name. The descriptor is closed at once, since the
  // trace is passed on by path, and the variable is set before the session opens.
  char path[] = "/tmp/visa-format-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VISA_TRACE", path, 1);
  {
    ScriptedInstrument inst;
    VisaSession s(inst.resource());
    ASSERT_EQ(viSetBuf(s.get(), VI_WRITE_BUF, 4), VI_SUCCESS);
    ViUInt32 size = 0;
    viGetAttribute(s.get(), VI_ATTR_WR_BUF_SIZE, &size);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(viPrintf(s.get(), "ABCDEFGHIJ\n"), VI_SUCCESS);  // WHEN_FULL: pieces of four, then the rest
    ASSERT_EQ(viPrintf(s.get(), "KL"), VI_SUCCESS);            // stays in the buffer
    ASSERT_EQ(viFlush(s.get(), VI_WRITE_BUF), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    ASSERT_EQ(viPrintf(s.get(), "MN"), VI_SUCCESS);  // sent at the end of the call
    ViUInt32 n = 0;
    // Raw bytes pass through the same write buffer and follow the same mode, so they too are sent
    // at the end of the call.
    ASSERT_EQ(viBufWrite(s.get(), reinterpret_cast<ViConstBuf>("O\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(inst.waitForLines(2));
    // Flushing adds no terminator: "KL", "MN" and "O\n" leave as three writes but form one line
    // for the instrument.
    EXPECT_EQ(inst.lines(), (std::vector<std::string>{"ABCDEFGHIJ", "KLMNO"}));
  }
  unsetenv("VISA_TRACE");
  // The block above has ended the session before its trace is read.
  std::ifstream in(path);
  std::vector<std::string> writes;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(" write \"");
    // The search text is 8 characters long; skipping 7 keeps the opening quote, so an entry reads
    // "\"ABCD\" VI_SUCCESS".
    if (at != std::string::npos) writes.push_back(line.substr(at + 7));
  }
  remove(path);
  EXPECT_EQ(writes,
            (std::vector<std::string>{"\"ABCD\" VI_SUCCESS", "\"EFGH\" VI_SUCCESS", "\"IJ\\n\" VI_SUCCESS",
                                      "\"KL\" VI_SUCCESS", "\"MN\" VI_SUCCESS", "\"O\\n\" VI_SUCCESS"}));
}

TEST(VisaFormat, ReadBufferModes) {
  ScriptedInstrument inst;
  inst.on("V?", Reply::line("1,2"));
  VisaSession s(inst.resource(), 200);
  ViUInt16 mode = 0;
  viGetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, &mode);
  EXPECT_EQ(mode, VI_FLUSH_DISABLE);
  ViInt32 a = 0, b = 0;
  // VI_FLUSH_DISABLE: the rest of a reply waits in the buffer for the next viScanf.
  ASSERT_EQ(viPrintf(s.get(), "V?\n"), VI_SUCCESS);
  // The scan stops in front of the comma, which is why the next format begins with one.
  ASSERT_EQ(viScanf(s.get(), "%d", &a), VI_SUCCESS);
  ASSERT_EQ(viScanf(s.get(), ",%d", &b), VI_SUCCESS);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // VI_FLUSH_ON_ACCESS: the rest is dropped, so the next viScanf reads the next reply.
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  ASSERT_EQ(viPrintf(s.get(), "V?\n"), VI_SUCCESS);
  ASSERT_EQ(viScanf(s.get(), "%d", &a), VI_SUCCESS);
  ASSERT_EQ(viPrintf(s.get(), "V?\n"), VI_SUCCESS);
  // Reset so that the 1 expected below has to come from this scan.
  b = 0;
  ASSERT_EQ(viScanf(s.get(), "%d", &b), VI_SUCCESS);
  EXPECT_EQ(b, 1);
  // viBufRead takes raw bytes through the same buffer.
  ASSERT_EQ(viPrintf(s.get(), "V?\n"), VI_SUCCESS);
  char raw[16] = "";
  ViUInt32 n = 0;
  // The session is still in VI_FLUSH_ON_ACCESS, yet the rest of the reply survives for the second
  // viBufRead. The status tells why each read ended: the first filled its 2 bytes, the second met
  // the line feed and returns it as data.
  EXPECT_EQ(viBufRead(s.get(), reinterpret_cast<ViPBuf>(raw), 2, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(std::string(raw, n), "1,");
  EXPECT_EQ(viBufRead(s.get(), reinterpret_cast<ViPBuf>(raw), sizeof raw, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(raw, n), "2\n");
  // Reads have no when-full mode. viSetBuf refuses a mask that names no buffer it knows, and
  // viFlush refuses two read-buffer actions in one call.
  EXPECT_EQ(viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetBuf(s.get(), 0x100, 10), VI_ERROR_INV_MASK);
  EXPECT_EQ(viFlush(s.get(), VI_READ_BUF | VI_READ_BUF_DISCARD), VI_ERROR_INV_MASK);
}

// The peer is driven by hand, so the test decides when the answer is late. The first viScanf gives
// up after 100 ms, and "1\n" arrives after that. The next viPrintf has to drop it before sending;
// otherwise the scan for "B?" would return 1, and each later query would get the answer to the one
// before.
TEST(VisaFormat, TimeoutInScanfThenTheNextQueryGetsItsOwnAnswer) {
  ManualPeer peer;
  VisaSession s(peer.resource(), 100);
  peer.accept();
  ViInt32 v = 0;
  ASSERT_EQ(viPrintf(s.get(), "A?\n"), VI_SUCCESS);
  EXPECT_EQ(peer.readLine(), "A?");
  EXPECT_EQ(viScanf(s.get(), "%d", &v), VI_ERROR_TMO);
  peer.send("1\n");  // the late answer
  // Only what has arrived can be dropped: give loopback delivery a moment before the next write.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(viPrintf(s.get(), "B?\n"), VI_SUCCESS);
  EXPECT_EQ(peer.readLine(), "B?");
  peer.send("2\n");
  ASSERT_EQ(viScanf(s.get(), "%d", &v), VI_SUCCESS);
  EXPECT_EQ(v, 2);
}

// The memory forms take a session handle but work on the caller's buffer: viSPrintf ends its text
// with a NUL, viSScanf reads the same text back, and no line reaches the instrument.
TEST(VisaFormat, MemoryFormsShareTheEngines) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ViByte buf[64];
  ASSERT_EQ(viSPrintf(s.get(), buf, "V %ld,%.1f", static_cast<ViInt32>(-4), 2.5), VI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "V -4,2.5");
  ViInt32 a = 0;
  ViReal64 b = 0;
  ASSERT_EQ(viSScanf(s.get(), buf, "V %ld,%lf", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, -4);
  EXPECT_EQ(b, 2.5);
  EXPECT_TRUE(inst.lines().empty());
}

// viVSPrintf and viVSScanf through a va_list, as a wrapper of the caller's own would pass it.
ViStatus vsprintfVia(ViSession vi, ViBuf buf, ViConstString format, ...) {
  va_list ap;
  va_start(ap, format);
  // The status is held in a variable because va_end has to run before the function returns.
  ViStatus st = viVSPrintf(vi, buf, format, ap);
  va_end(ap);
  return st;
}
// The same for reading: the variable arguments are pointers to the caller's variables.
ViStatus vsscanfVia(ViSession vi, ViConstBuf buf, ViConstString format, ...) {
  va_list ap;
  va_start(ap, format);
  ViStatus st = viVSScanf(vi, buf, format, ap);
  va_end(ap);
  return st;
}

// A program that runs under a comma-decimal locale still puts '.' on the wire and reads it back whole,
// in every form of formatted I/O, and keeps its own locale afterwards.
TEST(VisaFormat, NumbersIgnoreTheProgramsLocale) {
  // Copied into a string, because later setlocale calls may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = setlocale(LC_ALL, nullptr);
  // A failed setlocale changes nothing, so skipping here needs no restore.
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated here";
  ScriptedInstrument inst;
  inst.on("CURR?", Reply::line("2.5"));
  inst.on("REC?", Reply::line("3.7000000000000002,-1.25E-3"));
  {
    VisaSession s(inst.resource());
    viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    ViReal64 v[2] = {0.5, 1.5};
    ASSERT_EQ(viPrintf(s.get(), "SOUR:CURR:CUTOFF %.3f\n", 0.0), VI_SUCCESS);
    ASSERT_EQ(viPrintf(s.get(), "SOUR:CURR %.3f\n", 2.5), VI_SUCCESS);
    // One call covers the paths that print a real number: standard conversions, the '@' forms,
    // where even the integer 3 comes out as 3.000000, and the array form, whose comma separates
    // values and is no decimal sign.
    ASSERT_EQ(viPrintf(s.get(), "%e|%g|%@2d|%@3f|%,2lf\n", 1500.0, 0.25, 3, 0.125, v), VI_SUCCESS);
    ViReal64 current = 0;
    ASSERT_EQ(viQueryf(s.get(), "CURR?\n", "%lf", &current), VI_SUCCESS);
    EXPECT_EQ(current, 2.5);
    ViReal64 first = 0;
    ViReal32 second = 0;
    ASSERT_EQ(viPrintf(s.get(), "REC?\n"), VI_SUCCESS);
    ASSERT_EQ(viScanf(s.get(), "%lf,%f", &first, &second), VI_SUCCESS);
    // Reading by the program's locale would stop at the '.' and give 3. All 17 digits are needed
    // for the exact double.
    EXPECT_EQ(first, 3.7000000000000002);
    EXPECT_EQ(second, -1.25E-3f);

    ViByte buf[64];
    ASSERT_EQ(viSPrintf(s.get(), buf, "%.1f;%Lg", 2.5, 0.75L), VI_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "2.5;0.75");
    ASSERT_EQ(vsprintfVia(s.get(), buf, "%.2e", 12.5), VI_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "1.25e+01");
    long double wide = 0;
    // 0.375 is exact in binary, so the long double can be compared with plain equality.
    ASSERT_EQ(viSScanf(s.get(), reinterpret_cast<ViConstBuf>("0.375"), "%Lf", &wide), VI_SUCCESS);
    EXPECT_EQ(wide, 0.375L);
    ViReal64 a = 0, b = 0;
    ASSERT_EQ(vsscanfVia(s.get(), reinterpret_cast<ViConstBuf>("4.5 , 6.25"), "%lf , %lf", &a, &b),
              VI_SUCCESS);
    EXPECT_EQ(a, 4.5);
    EXPECT_EQ(b, 6.25);
    // Five lines are due: three from viPrintf, then "CURR?" and "REC?".
    ASSERT_TRUE(inst.waitForLines(5));
  }
  // Checked before the restore below, while the German locale should still be in force.
  EXPECT_STREQ(localeconv()->decimal_point, ",");  // the program's own locale is untouched
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(inst.lines(), (std::vector<std::string>{
                              "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 2.500",
                              "1.500000e+03|0.25|3.000000|1.250000E-01|0.500000,1.500000", "CURR?", "REC?"}));
}

}  // namespace
}  // namespace kt::test
