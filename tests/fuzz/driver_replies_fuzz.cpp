// The driver's reply parsers, live: sessions through our VISA to an in-process scripted instrument whose
// replies come from the input. The first byte picks the exchange (start-up in either output mode, event
// status, error query, measurement record, attribute reads of every kind, identity, pass-through read);
// the rest is cut into lines, and each query the driver sends takes the next line as its reply (the
// instrument's usual reply once they run out). Every line reaches the driver with its line feed, so no
// exchange waits for the timeout.
#include <deque>
#include <mutex>
#include <string>

#include "fuzz_support.h"
#include "ivi.h"
#include "mrvKT5810.h"
#include "scripted_instrument.h"

namespace {

using kt::test::Reply;

// Holds the queue of pending replies and the scripted instrument that sends them. load() fills the
// queue before a driver call and answer() empties it from the instrument's handler, so both take
// mutex_.
class Peer {
 public:
  Peer() {
    // The handler captures this, so a Peer has to stay at the address where it was built.
    instrument_.onQuery("", [this](const std::string& line) { return answer(line); });
  }

  std::string resource() const { return instrument_.resource(); }

  // Replaces whatever was queued. The bytes "1\n\n2" become three replies, "1\n", "\n" and "2\n":
  // an empty line counts as a reply, and a last line without a line feed is given one. Lines past
  // kMaxReplies are dropped.
  void load(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.clear();
    std::string rest(data, size);
    while (!rest.empty() && replies_.size() < kMaxReplies) {
      size_t lf = rest.find('\n');
      std::string line = lf == std::string::npos ? rest + "\n" : rest.substr(0, lf + 1);
      rest.erase(0, lf == std::string::npos ? rest.size() : lf + 1);
      replies_.push_back(std::move(line));
    }
  }

  // Puts the peer back to its usual replies, so lines that one input left unread can't answer the
  // next input's queries.
  void reset() {
    load(nullptr, 0);
    instrument_.clearLines();
  }

 private:
  static constexpr size_t kMaxReplies = 64;

  // A line without a question mark gets no answer and uses up no reply. A line that joins several
  // queries takes just one.
  Reply answer(const std::string& line) {
    if (line.find('?') == std::string::npos) return Reply::silent();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!replies_.empty()) {
      // Sent raw because load() has already left exactly one line feed at the end.
      Reply reply = Reply::raw(replies_.front());
      replies_.pop_front();
      return reply;
    }
    return Reply::line(usualReply(line));
  }

  // Any query not listed gets "0", which for "*ESR?" means that no error bit is set.
  static std::string usualReply(const std::string& line) {
    if (line == "*IDN?") return kt::test::kIdnReply;
    if (line == "SYST:ERR?") return kt::test::kSystErrReply;
    if (line == kt::test::kBattSpecQuery) return kt::test::kBattSpecReply;
    if (line == kt::test::kMeasAllQuery) return kt::test::kMeasAllReply;
    for (const kt::test::SpecQuery& query : kt::test::kSpecQueries) {
      if (line == query.query) return query.reply;
    }
    if (line == "SOUR:MOD?") return "CCC";
    if (line == "OUTP:STAT?") return "OFF";
    return "0";
  }

  kt::test::ScriptedInstrument instrument_;
  std::mutex mutex_;
  std::deque<std::string> replies_;
};

// The two sessions that stay open across inputs, one for each output mode. peer is declared first
// because both constructors' opens connect to it, and it outlives the closes in the destructor.
struct Sessions {
  Peer peer;
  ViSession chargeDischarge = 0;
  ViSession batterySimulator = 0;

  Sessions() {
    kt::fuzz::useTreeLibraries();
    // With caching off, an attribute read goes to the instrument and so takes a reply from the
    // input instead of returning a remembered value.
    chargeDischarge = open("Cache=0, QueryInstrStatus=1");
    batterySimulator = open("Cache=0, QueryInstrStatus=1, DriverSetup=OutputMode:BATTERY_SIMULATOR");
  }
  ~Sessions() {
    mrvKT5810_close(chargeDischarge);
    mrvKT5810_close(batterySimulator);
  }
  ViSession open(const char* options) {
    ViSession vi = 0;
    // The queue is still empty here, so start-up sees the usual replies. A failure is therefore a
    // broken setup, not a result of the input, and the run stops.
    if (mrvKT5810_InitWithOptions(peer.resource().c_str(), VI_TRUE, VI_FALSE, options, &vi) < 0) std::abort();
    return vi;
  }
};

const char* const kChannels[] = {"CH1", "CH2", "CH3"};
const ViAttr kRealSettings[] = {MRVKT5810_ATTR_VOLTAGE, MRVKT5810_ATTR_CURRENT, MRVKT5810_ATTR_CUTOFF_TIME,
                                MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE};
const ViAttr kTokenSettings[] = {MRVKT5810_ATTR_SOURCE_TYPE, MRVKT5810_ATTR_OUTPUT_STATE};
const ViAttr kCodeSettings[] = {MRVKT5810_ATTR_BATT_INITIAL_MODE, MRVKT5810_ATTR_BATT_OUTPUT_STATE,
                                MRVKT5810_ATTR_BATT_PARAMETER_TYPE};
const ViAttr kIdentity[] = {MRVKT5810_ATTR_ID_QUERY_RESPONSE, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION,
                            IVI_ATTR_INSTRUMENT_MANUFACTURER, IVI_ATTR_INSTRUMENT_MODEL};

// Wraps the variant, 0 to 15, into the table. Variant 7 gives "CH2" from the three channels (7 % 3
// = 1) and the fourth of the real settings (7 % 4 = 3).
template <typename T, size_t N>
const T& pick(const T (&table)[N], unsigned variant) {
  return table[variant % N];
}

// Opens a further session beside the two lasting ones, with its start-up queries answered from the
// input. A refused start-up yields no session, so the specification reads and the close are
// skipped.
void startUp(Peer& peer, bool batterySimulator, bool reset) {
  const char* options = batterySimulator ? "QueryInstrStatus=1, DriverSetup=OutputMode:BATTERY_SIMULATOR"
                                         : "QueryInstrStatus=1";
  ViSession vi = 0;
  if (mrvKT5810_InitWithOptions(peer.resource().c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE, options, &vi) >=
      0) {
    ViReal64 max = 0.0, min = 0.0;
    mrvKT5810_QueryVoltageSpecification(vi, "CH1", &max, &min);
    mrvKT5810_QueryBatteryVoltageSlewRateSpecification(vi, "CH1", &max, &min);
    mrvKT5810_close(vi);
  }
}

void measure(ViSession vi, const char* channel) {
  // A refused record ends the exchange, so the fetches below run only after one the driver
  // accepted.
  if (mrvKT5810_InitiateMeasurement(vi, channel) < 0) return;
  ViInt32 number = 0;
  ViReal64 value = 0.0;
  ViReal64 temperatures[8] = {};
  ViInt32 errors[3] = {};
  mrvKT5810_FetchOperationStatus(vi, channel, &number);
  mrvKT5810_FetchOperationMode(vi, channel, &number);
  mrvKT5810_FetchTime(vi, channel, &value);
  mrvKT5810_FetchTemeratureArray(vi, channel, temperatures);
  for (ViInt32 type = 0; type <= 5; ++type) mrvKT5810_FetchMeasurement(vi, channel, type, &value);
  mrvKT5810_FetchAlarmStatus(vi, channel, &number);
  mrvKT5810_FetchErrorArray(vi, channel, errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a selector byte there is nothing to run, and size - 1 below would wrap around.
  if (size == 0) return 0;
  // Built on the first non-empty input and kept until exit. It has to come before load(), or the
  // two start-ups would use up the input's replies.
  static Sessions sessions;
  Peer& peer = sessions.peer;
  ViSession cd = sessions.chargeDischarge;
  ViSession bs = sessions.batterySimulator;
  peer.load(reinterpret_cast<const char*>(data + 1), size - 1);

  // The high four bits are the variant and the low four the exchange. For 0x52 that is variant 5
  // and exchange 2, a measurement on "CH3".
  const unsigned variant = data[0] / 16;
  ViInt32 number = 0;
  ViReal64 value = 0.0;
  ViChar text[256] = "", other[256] = "";
  switch (data[0] % 16) {
    case 0:
      startUp(peer, false, variant % 2 != 0);
      break;
    case 1:
      startUp(peer, true, variant % 2 != 0);
      break;
    case 2:
      measure(cd, pick(kChannels, variant));
      break;
    case 3:
      measure(bs, pick(kChannels, variant));
      break;
    case 4:
      mrvKT5810_error_query(cd, &number, text);
      break;
    case 5:
      mrvKT5810_GetAttributeViReal64(cd, pick(kChannels, variant), pick(kRealSettings, variant), &value);
      break;
    case 6:
      mrvKT5810_GetAttributeViInt32(cd, pick(kChannels, variant), pick(kTokenSettings, variant), &number);
      break;
    case 7:
      mrvKT5810_GetAttributeViInt32(bs, pick(kChannels, variant), pick(kCodeSettings, variant), &number);
      break;
    case 8:
      mrvKT5810_GetAttributeViString(cd, "", pick(kIdentity, variant), sizeof text, text);
      break;
    case 9:
      mrvKT5810_revision_query(cd, text, other);
      break;
    case 10:
      // The setting itself draws no reply; with status checking on, the input answers the event
      // status query that follows it.
      mrvKT5810_ConfigureCCChargeCurrentLevel(cd, pick(kChannels, variant), 1.0);
      break;
    case 11:
      mrvKT5810_reset(cd);
      break;
    case 12:
      mrvKT5810_Disable(bs);
      break;
    case 13: {
      ViInt32 read = 0;
      ViChar bytes[600] = {};
      // The read is tried only after a successful write, since otherwise no reply would be on its
      // way.
      if (mrvKT5810_WriteInstrData(cd, "SYST:ERR?\n") >= 0)
        mrvKT5810_ReadInstrData(cd, sizeof bytes, bytes, &read);
      break;
    }
    case 14:
      mrvKT5810_error_query(bs, &number, text);
      break;
    default: {
      ViReal64 max = 0.0, min = 0.0;
      mrvKT5810_QueryBatteryResistanceSpecification(bs, pick(kChannels, variant), &max, &min);
      break;
    }
  }
  // Error records are read (and so cleared) as a caller would, through the driver's own report.
  ViStatus code = 0;
  ViChar description[1024] = "";
  mrvKT5810_GetError(cd, &code, sizeof description, description);
  mrvKT5810_GetError(bs, &code, sizeof description, description);
  // A failed start-up has no handle and leaves its error under session 0, which must be emptied
  // too or it would carry over to a later input.
  mrvKT5810_GetError(0, &code, sizeof description, description);
  peer.reset();
  return 0;
}
