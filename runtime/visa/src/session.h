// An instrument session: the transport, the settings the generic layer applies to every transport
// (termination, timeouts, buffers, protocol), the buffers allocated at open, and the event state.
#pragma once

#include <memory>

#include "buffer.h"
#include "locks.h"
#include "objects.h"
#include "resource.h"
#include "transport.h"

namespace visa {

constexpr size_t kDefaultBufferSize = 4096;
constexpr size_t kMaxBufferSize = 1u << 20;
constexpr ViUInt32 kDefaultQueueLength = 50;

struct Instrument : Object {
  Instrument() : Object(ObjectKind::Instrument) {}

  ResourceName name;
  std::unique_ptr<Transport> transport;

  ViUInt32 timeoutMs = 2000;
  ViUInt8 termChar = '\n';
  bool termCharEnabled = false;
  bool sendEndEnabled = true;
  bool suppressEndEnabled = false;
  ViUInt16 ioProtocol = VI_PROT_NORMAL;
  ViUInt16 readBufMode = VI_FLUSH_DISABLE;
  ViUInt16 writeBufMode = VI_FLUSH_WHEN_FULL;
  ViUInt32 maxQueueLength = kDefaultQueueLength;
  ViUInt16 asrlEndIn = VI_ASRL_END_TERMCHAR;
  ViUInt16 asrlEndOut = VI_ASRL_END_NONE;
  ViByte lastBitMask = 0x80;  // highest data bit for the last-bit end mode
  bool dmaAllowed = false;
  bool fileAppend = false;

  ByteBuffer input;                        // bytes received and not yet handed to a read
  bool inputEnded = false;                 // the last byte of input carried END (instrument protocols)
  ByteBuffer readBuf;                      // formatted I/O read buffer (viScanf, viBufRead)
  bool readBufEnded = false;               // the last byte moved into readBuf ended a message
  ViStatus readBufEndStatus = VI_SUCCESS;  // how it ended (VI_SUCCESS_TERM_CHAR or VI_SUCCESS)
  bool midMessage = false;  // readBuf took the start of a message whose end has not arrived yet
  ByteBuffer writeBuf;      // formatted I/O write buffer (viPrintf, viBufWrite)
  bool stale = false;       // a read timed out: a late reply may follow and is dropped before the next write

  std::shared_ptr<ResourceLock> lock;

  bool srqEnabled = false;  // service requests queued (488.2-strings mode only)
  ViUInt32 srqQueued = 0;
  bool srqOverflow = false;

  bool isSerial() const { return name.intfType == VI_INTF_ASRL; }
};

namespace io {

// Reads like viRead: stops at an end of message, at count, or fails; keeps the rest for the next read.
ViStatus read(Instrument& s, ViByte* dst, size_t count, size_t* got);

// Writes like viWrite (a whole message, with the serial end-of-output rule when endOfMessage).
ViStatus write(Instrument& s, const ViByte* src, size_t count, size_t* sent, bool endOfMessage = true);

// Moves received bytes into the formatted read buffer, up to an end of message; waits for at least one
// byte when nothing is received yet.
ViStatus fillReadBuffer(Instrument& s, const Deadline& deadline);

// Sends the formatted write buffer; endOfMessage false when it is sent only because it is full.
ViStatus flushWriteBuffer(Instrument& s, bool endOfMessage = true);

// Empties the formatted read buffer; with readToEnd, also reads and drops the rest of the message.
ViStatus discardReadBuffer(Instrument& s, bool readToEnd);

// Drops the bytes received and not read and, without waiting, what the line already holds, up to one
// input buffer's worth (viFlush with VI_IO_IN_BUF or VI_IO_IN_BUF_DISCARD); the trace shows them as one
// "discard" line. Reports nothing: a closed peer is the next read's or write's status. With drain false
// only what was received is dropped (a device clear has dropped the rest at the device).
void discardInput(Instrument& s, bool drain = true);

// Also empties the formatted read buffer (viClear, stale replies).
void discardAllInput(Instrument& s, bool drain = true);

// Sends "*STB?" and parses the status byte (488.2-strings mode); queues a service request when bit 6 is
// set and the session has them enabled.
ViStatus queryStatusByte(Instrument& s, ViUInt16* stb);

}  // namespace io

}  // namespace visa
