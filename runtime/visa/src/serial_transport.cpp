// ASRL<n>::INSTR and ASRL/dev/tty...::INSTR: a serial line through termios, raw mode, with the line
// settings of the VI_ATTR_ASRL_* attributes. End of message (termination character, last bit) is the
// generic layer's; this file only moves bytes and keeps the line configured.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "sys.h"
#include "transport.h"

namespace visa::serial {
namespace {

struct BaudRate {
  ViUInt32 rate;
  speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Only an exact match counts; a rate between two entries, such as 10000, is refused and not
// rounded.
bool baudCode(ViUInt32 rate, speed_t* code) {
  for (const BaudRate& b : kBaudRates) {
    if (b.rate == rate) {
      *code = b.code;
      return true;
    }
  }
  return false;
}

// The state of the line as attributes see it. The initial values are also what open applies to a
// new port: 9600 baud, 8 data bits, no parity, one stop bit, no flow control.
struct LineSettings {
  ViUInt32 baud = 9600;
  ViUInt16 dataBits = 8;
  ViUInt16 parity = VI_ASRL_PAR_NONE;
  ViUInt16 stopBits = VI_ASRL_STOP_ONE;
  ViUInt16 flow = VI_ASRL_FLOW_NONE;
  ViUInt8 xon = 0x11;
  ViUInt8 xoff = 0x13;
  ViUInt8 replace = 0;
};

// Owns the descriptor and a copy of the settings last accepted. Changes to the line format go
// through apply, while modem lines are set and read directly on the device.
class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(int fd) : fd_(fd) {}
  ~SerialTransport() override { close(); }

  // Sets the whole line from l. It starts from the device's current termios and overrides what it
  // manages; line_ is replaced only at the end, so after a failure getAttribute still reports the
  // previous settings.
  ViStatus apply(const LineSettings& l) {
    struct termios t;
    if (sys::tcgetattr(fd_, &t) != 0) return VI_ERROR_IO;
    speed_t speed;
    if (!baudCode(l.baud, &speed)) return VI_ERROR_NSUP_ATTR_STATE;
    cfmakeraw(&t);
    // Every bit that is chosen below is cleared first, since the code after this only adds bits
    // and an earlier parity or size would otherwise remain.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so an instrument that does not drive carrier detect
    // still works; CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // dataBits must be 5 to 8, which setAttribute checks before it calls; 7 gives index 2, CS7.
    t.c_cflag |= kSizes[l.dataBits - 5];
    switch (l.parity) {
      case VI_ASRL_PAR_ODD:
        t.c_cflag |= PARENB | PARODD;
        break;
      case VI_ASRL_PAR_EVEN:
        t.c_cflag |= PARENB;
        break;
      // With CMSPAR the parity bit is constant, and PARODD then selects its level: set for mark,
      // clear for space.
      case VI_ASRL_PAR_MARK:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case VI_ASRL_PAR_SPACE:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    // termios gives 1.5 stop bits for CSTOPB with 5 data bits, 2 otherwise.
    if (l.stopBits != VI_ASRL_STOP_ONE) t.c_cflag |= CSTOPB;
    // Cleared before the flow setting is applied, so that software flow control can also be
    // switched off again.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (l.flow & VI_ASRL_FLOW_XON_XOFF) t.c_iflag |= IXON | IXOFF;
    if (l.flow & VI_ASRL_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = l.xon;
    t.c_cc[VSTOP] = l.xoff;
    // With both at 0 a read returns at once with whatever has arrived, possibly nothing; the
    // waiting is left to pollUntil, which knows the deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (sys::tcsetattr(fd_, TCSANOW, &t) != 0) return VI_ERROR_NSUP_ATTR_STATE;
    line_ = l;
    return VI_SUCCESS;
  }

  ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) override {
    if (sys::sendAll(fd_, data, size, sent, deadline, false) == 0) return VI_SUCCESS;
    if (errno == ETIMEDOUT) return VI_ERROR_TMO;
    // These two errors mean that the device or the other end has gone, for instance an unplugged
    // adapter, so the session is reported lost.
    return errno == EIO || errno == EPIPE ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
  }

  // Returns as soon as some bytes are there, not when capacity is full. Reading comes before
  // polling, so data already waiting is delivered even if the deadline has passed.
  ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) override {
    *got = 0;
    bool hungUp = false;
    for (;;) {
      ssize_t n = sys::read(fd_, data, capacity);
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return VI_SUCCESS;
      }
      // A result of 0 or EAGAIN just means no data yet, and the loop goes on to wait.
      if (n < 0 && errno != EAGAIN) return errno == EIO ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
      // No data after a hang-up: the other end is gone (a pseudo-terminal's master closed).
      if (hungUp) return VI_ERROR_CONN_LOST;
      short revents = 0;
      int r = sys::pollUntil(fd_, POLLIN, deadline, &revents);
      if (r == 0) return VI_ERROR_TMO;
      if (r < 0) return VI_ERROR_IO;
      // The hang-up is only noted here. The next round reads once more, so bytes sent just before
      // the other end closed are still delivered, and the loss is reported when none remain.
      hungUp = (revents & (POLLHUP | POLLERR)) != 0;
    }
  }

  void discardInput() override { sys::tcflush(fd_, TCIFLUSH); }

  ViStatus flushOutput(bool discard) override {
    // Discarding drops what has not been sent yet; otherwise tcdrain blocks until all of it has
    // gone out, with no deadline, which can take long when flow control holds the line.
    int r = discard ? sys::tcflush(fd_, TCOFLUSH) : sys::tcdrain(fd_);
    return r == 0 ? VI_SUCCESS : VI_ERROR_IO;
  }

  ViStatus sendBreak() override { return sys::tcsendbreak(fd_, 0) == 0 ? VI_SUCCESS : VI_ERROR_IO; }

  // Line settings are answered from line_ without asking the device. Only the count of waiting
  // bytes and the modem lines are read live.
  ViStatus getAttribute(ViAttr attr, ViAttrState* value) override {
    switch (attr) {
      case VI_ATTR_ASRL_BAUD:
        *value = line_.baud;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_DATA_BITS:
        *value = line_.dataBits;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_PARITY:
        *value = line_.parity;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_STOP_BITS:
        *value = line_.stopBits;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_FLOW_CNTRL:
        *value = line_.flow;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_XON_CHAR:
        *value = line_.xon;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_XOFF_CHAR:
        *value = line_.xoff;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_REPLACE_CHAR:
        *value = line_.replace;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_AVAIL_NUM: {
        int n = 0;
        // FIONREAD gives the number of received bytes that can be read now, without taking them.
        if (sys::ioctl(fd_, FIONREAD, &n) != 0) return VI_ERROR_IO;
        *value = static_cast<ViAttrState>(n);
        return VI_SUCCESS;
      }
      default:
        return modemLine(attr, value);
    }
  }

  // Changes one field in a copy of the settings and hands the copy to apply, so a value refused
  // here or by the device leaves line_ untouched.
  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    LineSettings l = line_;
    switch (attr) {
      case VI_ATTR_ASRL_BAUD:
        // Not checked here: apply looks the rate up and refuses one that is not in the table.
        l.baud = static_cast<ViUInt32>(value);
        break;
      case VI_ATTR_ASRL_DATA_BITS:
        if (value < 5 || value > 8) return VI_ERROR_NSUP_ATTR_STATE;
        // One and a half stop bits exist only with 5 data bits, and both attributes guard that
        // pair. To go from 5 bits with 1.5 stop bits to 8, the stop bits must be changed first;
        // the other way round, the data bits.
        if (line_.stopBits == VI_ASRL_STOP_ONE5 && value != 5) return VI_ERROR_NSUP_ATTR_STATE;
        l.dataBits = static_cast<ViUInt16>(value);
        break;
      case VI_ATTR_ASRL_PARITY:
        if (value > VI_ASRL_PAR_SPACE) return VI_ERROR_NSUP_ATTR_STATE;
        l.parity = static_cast<ViUInt16>(value);
        break;
      case VI_ATTR_ASRL_STOP_BITS:
        if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_TWO &&
            !(value == VI_ASRL_STOP_ONE5 && line_.dataBits == 5))
          return VI_ERROR_NSUP_ATTR_STATE;
        l.stopBits = static_cast<ViUInt16>(value);
        break;
      case VI_ATTR_ASRL_FLOW_CNTRL:
        // The two kinds of flow control are bits and may be combined; any other bit is refused.
        if (value & ~static_cast<ViAttrState>(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS))
          return VI_ERROR_NSUP_ATTR_STATE;
        l.flow = static_cast<ViUInt16>(value);
        break;
      case VI_ATTR_ASRL_XON_CHAR:
        l.xon = static_cast<ViUInt8>(value);
        break;
      case VI_ATTR_ASRL_XOFF_CHAR:
        l.xoff = static_cast<ViUInt8>(value);
        break;
      case VI_ATTR_ASRL_REPLACE_CHAR:
        line_.replace = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
      case VI_ATTR_ASRL_DTR_STATE:
      case VI_ATTR_ASRL_RTS_STATE: {
        int bit = attr == VI_ATTR_ASRL_DTR_STATE ? TIOCM_DTR : TIOCM_RTS;
        if (value != VI_STATE_ASSERTED && value != VI_STATE_UNASSERTED) return VI_ERROR_NSUP_ATTR_STATE;
        // These requests set or clear only the bits in the mask, so the other modem line keeps its
        // state. Nothing is stored in line_, and a later query reads the device again.
        unsigned long request = value == VI_STATE_ASSERTED ? TIOCMBIS : TIOCMBIC;
        return sys::ioctl(fd_, request, &bit) == 0 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
      }
      default:
        return VI_ERROR_NSUP_ATTR;
    }
    return apply(l);
  }

  void close() override {
    if (fd_ >= 0) {
      // Setting fd_ to -1 makes a second close harmless, which matters because the destructor
      // closes too.
      sys::close(fd_);
      fd_ = -1;
    }
  }

 private:
  // Modem lines; a line the device cannot report (a pseudo-terminal) is VI_STATE_UNKNOWN.
  ViStatus modemLine(ViAttr attr, ViAttrState* value) {
    int bit = 0;
    switch (attr) {
      case VI_ATTR_ASRL_CTS_STATE:
        bit = TIOCM_CTS;
        break;
      case VI_ATTR_ASRL_DCD_STATE:
        bit = TIOCM_CAR;
        break;
      case VI_ATTR_ASRL_DSR_STATE:
        bit = TIOCM_DSR;
        break;
      case VI_ATTR_ASRL_RI_STATE:
        bit = TIOCM_RNG;
        break;
      case VI_ATTR_ASRL_DTR_STATE:
        bit = TIOCM_DTR;
        break;
      case VI_ATTR_ASRL_RTS_STATE:
        bit = TIOCM_RTS;
        break;
      default:
        // The last stop for attributes getAttribute does not know, reached before the device is
        // touched.
        return VI_ERROR_NSUP_ATTR;
    }
    int lines = 0;
    if (sys::ioctl(fd_, TIOCMGET, &lines) != 0) {
      *value = static_cast<ViAttrState>(static_cast<ViInt16>(VI_STATE_UNKNOWN));
      return VI_SUCCESS;
    }
    *value = (lines & bit) ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED;
    return VI_SUCCESS;
  }

  int fd_;
  LineSettings line_;
};

}  // namespace

ViStatus open(const ResourceName& name, ViUInt32, std::unique_ptr<Transport>* out) {
  // O_NOCTTY keeps the port from becoming the controlling terminal of the process. O_NONBLOCK lets
  // the open return without waiting for carrier, and later keeps reads from blocking past a
  // deadline.
  int fd = sys::open(name.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return VI_ERROR_RSRC_BUSY;
    // The device file exists but may not be opened, so this is kept apart from a resource that is
    // not found.
    if (errno == EACCES || errno == EPERM) return VI_ERROR_RSRC_BUSY;
    return VI_ERROR_RSRC_NFOUND;
  }
  struct termios t;
  if (sys::tcgetattr(fd, &t) != 0) {
    // No transport owns the descriptor yet, so it is closed by hand. Once port exists, its
    // destructor does that on a failed return.
    sys::close(fd);
    return VI_ERROR_RSRC_NFOUND;  // not a terminal
  }
  std::unique_ptr<SerialTransport> port(new SerialTransport(fd));
  // Sets the defaults at once, so the line does not depend on what an earlier user of the port
  // left behind.
  ViStatus st = port->apply(LineSettings{});
  if (st != VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
  *out = std::move(port);
  return VI_SUCCESS;
}

}  // namespace visa::serial
