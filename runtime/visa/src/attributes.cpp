// The attribute table: one row per attribute and kind of object, with its type, access and the code that
// reads or writes it. Serial line settings and socket options live in their transport.
#include "attributes.h"

#include <cstdio>
#include <cstring>

#include "session.h"

namespace visa::attributes {
namespace {

// Decides two things for a row: how many bytes get() writes through the caller's pointer, and
// which range check set() makes before the row's setter runs.
enum class Type { UInt8, UInt16, Int16, UInt32, UInt64, Boolean, Session, Text };

// Which objects a row applies to.
enum Scope : unsigned {
  // The values are single bits, so a row can name several kinds of object and a session can belong
  // to several scopes at once.
  kRm = 1,
  kInstr = 2,  // every instrument session
  kTcp = 4,    // TCPIP sessions
  kAsrl = 8,   // serial sessions
  kEvent = 16,
};

// VISA packs versions as 12 bits major, 12 bits minor and 8 bits sub-minor, so the 1 in bit 20 is
// major version 1.
constexpr ViUInt32 kImplVersion = 0x00100000;  // 1.0.0
constexpr ViUInt32 kSpecVersion = VI_SPEC_VERSION;
constexpr const char* kManufacturer = "KT5810 Linux VISA";

using Getter = ViStatus (*)(Object&, ViAttrState*, ViChar*);
using Setter = ViStatus (*)(Object&, ViAttrState);

// A numeric getter fills the ViAttrState and ignores the text pointer; a Text getter does the
// reverse. The type must match the width callers expect for that attribute, since get() has no
// other way to know the size of their variable.
struct Row {
  ViAttr id;
  Type type;
  // An object matches when it shares at least one bit with this mask. The same id may appear in
  // several rows as long as their scopes don't overlap, as VI_ATTR_TMO_VALUE does for resource
  // managers and instruments.
  unsigned scope;
  Getter get;
  Setter set;  // nullptr: read-only
};

// An unchecked cast: valid only for rows whose scope is limited to instrument bits, or after
// testing o.kind as the lock state row does.
Instrument& instr(Object& o) {
  return static_cast<Instrument&>(o);
}

ViStatus text(ViChar* out, const char* s) {
  copyName(out, s);
  return VI_SUCCESS;
}

// Reads the setting from the open transport rather than from a copy in the session. The transport
// pointer isn't tested, so the session must still be connected.
ViStatus transportGet(Object& o, ViAttr id, ViAttrState* v) {
  return instr(o).transport->getAttribute(id, v);
}

// True when v fits 32 bits (ViAttrState is 64-bit on 64-bit builds only).
constexpr bool fits32(ViAttrState v) {
  // Two shifts by 16 because one shift by 32 is undefined where ViAttrState has 32 bits. On 64-bit
  // builds 0x100000000 becomes 0x10000, then 1, and is refused; 0xFFFFFFFF becomes 0 and passes.
  return (v >> 16 >> 16) == 0;
}

// Exact match, not truthiness: 2 is refused. The Boolean setters can therefore use v != 0 without
// losing a value.
ViStatus boolOnly(ViAttrState v) {
  return v == VI_TRUE || v == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

// The argument is pasted after "instr(o).", so it can be a nested member such as name.port or a
// call such as readBuf.capacity(). The lambda captures nothing, which is what lets it convert to
// the plain Getter pointer.
#define INSTR_FIELD_GET(field)                         \
  [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { \
    *v = instr(o).field;                               \
    return VI_SUCCESS;                                 \
  }

// Adding an attribute means adding a row; get() and set() need no change unless it brings a new
// Type. Setters run after set() has checked the range for the row's type, which is why they can
// narrow with a bare static_cast and test only limits of their own.
constexpr Row kRows[] = {
    // Resource-template attributes of every object that has them.
    {VI_ATTR_RSRC_IMPL_VERSION, Type::UInt32, kRm | kInstr,
     [](Object&, ViAttrState* v, ViChar*) -> ViStatus { *v = kImplVersion; return VI_SUCCESS; }, nullptr},
    {VI_ATTR_RSRC_SPEC_VERSION, Type::UInt32, kRm | kInstr,
     [](Object&, ViAttrState* v, ViChar*) -> ViStatus { *v = kSpecVersion; return VI_SUCCESS; }, nullptr},
    {VI_ATTR_RSRC_MANF_NAME, Type::Text, kRm | kInstr,
     [](Object&, ViAttrState*, ViChar* t) -> ViStatus { return text(t, kManufacturer); }, nullptr},
    {VI_ATTR_RSRC_MANF_ID, Type::UInt16, kRm | kInstr,
     [](Object&, ViAttrState* v, ViChar*) -> ViStatus { *v = 0; return VI_SUCCESS; }, nullptr},
    {VI_ATTR_RSRC_LOCK_STATE, Type::UInt32, kRm | kInstr,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus {
       *v = o.kind == ObjectKind::Instrument ? locks::state(instr(o)) : VI_NO_LOCK;
       // The kind test must come before the cast, since this row also serves resource managers,
       // which report VI_NO_LOCK.
       return VI_SUCCESS;
     },
     nullptr},
    {VI_ATTR_USER_DATA_32, Type::UInt32, kRm | kInstr | kEvent,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { *v = static_cast<ViUInt32>(o.userData); return VI_SUCCESS; },
     [](Object& o, ViAttrState v) -> ViStatus { o.userData = static_cast<ViUInt32>(v); return VI_SUCCESS; }},
    {VI_ATTR_USER_DATA_64, Type::UInt64, kRm | kInstr | kEvent,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { *v = static_cast<ViAttrState>(o.userData); return VI_SUCCESS; },
     [](Object& o, ViAttrState v) -> ViStatus { o.userData = v; return VI_SUCCESS; }},
    {VI_ATTR_TMO_VALUE, Type::UInt32, kRm,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus {
       *v = static_cast<ResourceManagerObject&>(o).timeoutMs;
       return VI_SUCCESS;
     },
     [](Object& o, ViAttrState v) -> ViStatus {
       // openSession uses this value as the connection timeout when viOpen is called with a
       // timeout of 0. It doesn't alter the timeout of sessions already open.
       static_cast<ResourceManagerObject&>(o).timeoutMs = static_cast<ViUInt32>(v);
       return VI_SUCCESS;
     }},

    // Instrument sessions: identity.
    {VI_ATTR_RSRC_NAME, Type::Text, kInstr,
     [](Object& o, ViAttrState*, ViChar* t) -> ViStatus { return text(t, instr(o).name.canonical); }, nullptr},
    {VI_ATTR_RSRC_CLASS, Type::Text, kInstr,
     [](Object& o, ViAttrState*, ViChar* t) -> ViStatus { return text(t, instr(o).name.rsrcClass); }, nullptr},
    {VI_ATTR_INTF_TYPE, Type::UInt16, kInstr, INSTR_FIELD_GET(name.intfType), nullptr},
    {VI_ATTR_INTF_NUM, Type::UInt16, kInstr, INSTR_FIELD_GET(name.board), nullptr},
    {VI_ATTR_INTF_INST_NAME, Type::Text, kInstr,
     [](Object& o, ViAttrState*, ViChar* t) -> ViStatus {
       // Joins the interface keyword and board number: keyword "ASRL" with board 3 gives "ASRL3".
       // It writes straight into the caller's buffer, which must hold kNameSize characters.
       std::snprintf(t, kNameSize, "%s%u", instr(o).name.keyword, instr(o).name.board);
       return VI_SUCCESS;
     },
     nullptr},
    {VI_ATTR_RM_SESSION, Type::Session, kInstr,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { *v = o.rm; return VI_SUCCESS; }, nullptr},

    // Instrument sessions: what the generic layer applies to every transport.
    {VI_ATTR_TMO_VALUE, Type::UInt32, kInstr, INSTR_FIELD_GET(timeoutMs),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).timeoutMs = static_cast<ViUInt32>(v); return VI_SUCCESS; }},
    {VI_ATTR_TERMCHAR, Type::UInt8, kInstr, INSTR_FIELD_GET(termChar),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).termChar = static_cast<ViUInt8>(v); return VI_SUCCESS; }},
    {VI_ATTR_TERMCHAR_EN, Type::Boolean, kInstr, INSTR_FIELD_GET(termCharEnabled),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).termCharEnabled = v != 0; return VI_SUCCESS; }},
    {VI_ATTR_SEND_END_EN, Type::Boolean, kInstr, INSTR_FIELD_GET(sendEndEnabled),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).sendEndEnabled = v != 0; return VI_SUCCESS; }},
    {VI_ATTR_SUPPRESS_END_EN, Type::Boolean, kInstr, INSTR_FIELD_GET(suppressEndEnabled),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).suppressEndEnabled = v != 0; return VI_SUCCESS; }},
    {VI_ATTR_IO_PROT, Type::UInt16, kTcp | kAsrl, INSTR_FIELD_GET(ioProtocol),
     [](Object& o, ViAttrState v) -> ViStatus {
       // Checked before anything is stored, so a refused protocol leaves both the old one and the
       // service request state in place.
       if (v != VI_PROT_NORMAL && v != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
       Instrument& s = instr(o);
       s.ioProtocol = static_cast<ViUInt16>(v);
       // Service requests exist only while the status byte can be polled.
       if (v == VI_PROT_NORMAL) {
         s.srqEnabled = false;
         // Turning requests off isn't enough: those already queued would otherwise outlive the
         // switch. Going back to VI_PROT_4882_STRS doesn't turn them on again.
         s.srqQueued = 0;
       }
       return VI_SUCCESS;
     }},
    {VI_ATTR_RD_BUF_OPER_MODE, Type::UInt16, kInstr, INSTR_FIELD_GET(readBufMode),
     [](Object& o, ViAttrState v) -> ViStatus {
       // The two buffers accept different modes: flush-on-access is common to both, but
       // VI_FLUSH_DISABLE is for reading only and VI_FLUSH_WHEN_FULL for writing only.
       if (v != VI_FLUSH_ON_ACCESS && v != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
       instr(o).readBufMode = static_cast<ViUInt16>(v);
       return VI_SUCCESS;
     }},
    {VI_ATTR_WR_BUF_OPER_MODE, Type::UInt16, kInstr, INSTR_FIELD_GET(writeBufMode),
     [](Object& o, ViAttrState v) -> ViStatus {
       if (v != VI_FLUSH_ON_ACCESS && v != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
       instr(o).writeBufMode = static_cast<ViUInt16>(v);
       return VI_SUCCESS;
     }},
    {VI_ATTR_RD_BUF_SIZE, Type::UInt32, kInstr, INSTR_FIELD_GET(readBuf.capacity()), nullptr},
    {VI_ATTR_WR_BUF_SIZE, Type::UInt32, kInstr, INSTR_FIELD_GET(writeBuf.capacity()), nullptr},
    {VI_ATTR_MAX_QUEUE_LENGTH, Type::UInt32, kInstr, INSTR_FIELD_GET(maxQueueLength),
     [](Object& o, ViAttrState v) -> ViStatus {
       // The lower bound is the part set() can't know: 0 fits the type but is refused, so the
       // stored length is at least 1.
       if (v < 1 || !fits32(v)) return VI_ERROR_NSUP_ATTR_STATE;
       instr(o).maxQueueLength = static_cast<ViUInt32>(v);
       return VI_SUCCESS;
     }},
    {VI_ATTR_DMA_ALLOW_EN, Type::Boolean, kInstr, INSTR_FIELD_GET(dmaAllowed),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).dmaAllowed = v != 0; return VI_SUCCESS; }},
    {VI_ATTR_FILE_APPEND_EN, Type::Boolean, kInstr, INSTR_FIELD_GET(fileAppend),
     [](Object& o, ViAttrState v) -> ViStatus { instr(o).fileAppend = v != 0; return VI_SUCCESS; }},

    // TCPIP sockets.
    {VI_ATTR_TCPIP_ADDR, Type::Text, kTcp,
     [](Object& o, ViAttrState*, ViChar* t) -> ViStatus { return instr(o).transport->getText(VI_ATTR_TCPIP_ADDR, t); },
     nullptr},
    {VI_ATTR_TCPIP_HOSTNAME, Type::Text, kTcp,
     [](Object& o, ViAttrState*, ViChar* t) -> ViStatus { return instr(o).transport->getText(VI_ATTR_TCPIP_HOSTNAME, t); },
     nullptr},
    {VI_ATTR_TCPIP_PORT, Type::UInt16, kTcp, INSTR_FIELD_GET(name.port), nullptr},
    {VI_ATTR_TCPIP_NODELAY, Type::Boolean, kTcp,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { return transportGet(o, VI_ATTR_TCPIP_NODELAY, v); },
     [](Object& o, ViAttrState v) -> ViStatus { return instr(o).transport->setAttribute(VI_ATTR_TCPIP_NODELAY, v); }},
    {VI_ATTR_TCPIP_KEEPALIVE, Type::Boolean, kTcp,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { return transportGet(o, VI_ATTR_TCPIP_KEEPALIVE, v); },
     [](Object& o, ViAttrState v) -> ViStatus { return instr(o).transport->setAttribute(VI_ATTR_TCPIP_KEEPALIVE, v); }},

    // Serial lines: end of message in the generic layer, line settings in the transport.
    {VI_ATTR_ASRL_END_IN, Type::UInt16, kAsrl, INSTR_FIELD_GET(asrlEndIn),
     [](Object& o, ViAttrState v) -> ViStatus {
       // The VISA constants run NONE 0, LAST_BIT 1, TERMCHAR 2, BREAK 3, so this one comparison
       // admits the first three and refuses a break as an input end.
       if (v > VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
       instr(o).asrlEndIn = static_cast<ViUInt16>(v);
       return VI_SUCCESS;
     }},
    {VI_ATTR_ASRL_END_OUT, Type::UInt16, kAsrl, INSTR_FIELD_GET(asrlEndOut),
     [](Object& o, ViAttrState v) -> ViStatus {
       // Output takes a break but not the last-bit method, so 1 has to be excluded by name from
       // the range 0 to 3.
       if (v > VI_ASRL_END_BREAK || v == VI_ASRL_END_LAST_BIT) return VI_ERROR_NSUP_ATTR_STATE;
       instr(o).asrlEndOut = static_cast<ViUInt16>(v);
       return VI_SUCCESS;
     }},
    {VI_ATTR_ASRL_DATA_BITS, Type::UInt16, kAsrl,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { return transportGet(o, VI_ATTR_ASRL_DATA_BITS, v); },
     [](Object& o, ViAttrState v) -> ViStatus {
       ViStatus st = instr(o).transport->setAttribute(VI_ATTR_ASRL_DATA_BITS, v);
       // Keeps the session's mask for the top data bit in step with the line: 7 bits give 1 << 6 =
       // 0x40, 8 bits give 0x80. It is set only after the transport has accepted v, because a
       // count such as 0 would make the shift meaningless.
       if (st == VI_SUCCESS) instr(o).lastBitMask = static_cast<ViByte>(1u << (v - 1));
       return st;
     }},
#define ASRL_ROW(id, type)                                                                                  \
  {                                                                                                         \
    id, type, kAsrl, [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { return transportGet(o, id, v); }, \
        [](Object& o, ViAttrState v) -> ViStatus { return instr(o).transport->setAttribute(id, v); }        \
  }
#define ASRL_RO_ROW(id, type)                                                                               \
  {                                                                                                         \
    id, type, kAsrl, [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { return transportGet(o, id, v); }, \
        nullptr                                                                                             \
  }
    ASRL_ROW(VI_ATTR_ASRL_BAUD, Type::UInt32),
    ASRL_ROW(VI_ATTR_ASRL_PARITY, Type::UInt16),
    ASRL_ROW(VI_ATTR_ASRL_STOP_BITS, Type::UInt16),
    ASRL_ROW(VI_ATTR_ASRL_FLOW_CNTRL, Type::UInt16),
    ASRL_ROW(VI_ATTR_ASRL_XON_CHAR, Type::UInt8),
    ASRL_ROW(VI_ATTR_ASRL_XOFF_CHAR, Type::UInt8),
    ASRL_ROW(VI_ATTR_ASRL_REPLACE_CHAR, Type::UInt8),
    ASRL_ROW(VI_ATTR_ASRL_DTR_STATE, Type::Int16),
    ASRL_ROW(VI_ATTR_ASRL_RTS_STATE, Type::Int16),
    ASRL_RO_ROW(VI_ATTR_ASRL_AVAIL_NUM, Type::UInt32),
    ASRL_RO_ROW(VI_ATTR_ASRL_CTS_STATE, Type::Int16),
    ASRL_RO_ROW(VI_ATTR_ASRL_DCD_STATE, Type::Int16),
    ASRL_RO_ROW(VI_ATTR_ASRL_DSR_STATE, Type::Int16),
    ASRL_RO_ROW(VI_ATTR_ASRL_RI_STATE, Type::Int16),
#undef ASRL_ROW
#undef ASRL_RO_ROW

    // Event contexts.
    {VI_ATTR_EVENT_TYPE, Type::UInt32, kEvent,
     [](Object& o, ViAttrState* v, ViChar*) -> ViStatus { *v = static_cast<EventObject&>(o).type; return VI_SUCCESS; },
     nullptr},
};

#undef INSTR_FIELD_GET

// Gives the scope bits an object answers to. An instrument has kInstr plus at most one interface
// bit: a TCPIP session yields 2 | 4 = 6, a serial one 2 | 8 = 10, and other interfaces just 2.
unsigned scopeOf(Object& o) {
  switch (o.kind) {
    case ObjectKind::ResourceManager:
      return kRm;
    case ObjectKind::Event:
      return kEvent;
    case ObjectKind::FindList:
      // No bits, so no row can match and every attribute of a find list is reported as
      // unsupported.
      return 0;
    case ObjectKind::Instrument: {
      unsigned s = kInstr;
      ViUInt16 t = instr(o).name.intfType;
      if (t == VI_INTF_TCPIP) s |= kTcp;
      if (t == VI_INTF_ASRL) s |= kAsrl;
      return s;
    }
  }
  return 0;
}

const Row* findRow(Object& o, ViAttr id) {
  unsigned scope = scopeOf(o);
  for (const Row& r : kRows) {
    // Both tests are needed. The VI_ATTR_IO_PROT row has scope 4 | 8 = 12: against a TCPIP
    // session's 6 it leaves 4 and matches, against a plain 2 it leaves 0 and the search goes on.
    if (r.id == id && (r.scope & scope)) return &r;
  }
  return nullptr;
}

}  // namespace

// Looks up the row, lets its getter produce a ViAttrState, then stores it at the width of the
// row's type. An unsupported attribute is reported ahead of a null pointer. It takes no lock on
// the object itself.
ViStatus get(Object& o, ViAttr id, void* value) {
  const Row* r = findRow(o, id);
  if (!r) return VI_ERROR_NSUP_ATTR;
  if (!value) return VI_ERROR_INV_PARAMETER;
  ViAttrState v = 0;
  // Text goes directly into the caller's buffer, so there is nothing to narrow afterwards.
  if (r->type == Type::Text) return r->get(o, &v, static_cast<ViChar*>(value));
  // Only fills the getter's third parameter; numeric getters don't write to it.
  ViChar unused[1];
  ViStatus st = r->get(o, &v, unused);
  // Leaves the caller's variable untouched when the getter fails.
  if (st < 0) return st;
  switch (r->type) {
    case Type::UInt8:
      *static_cast<ViUInt8*>(value) = static_cast<ViUInt8>(v);
      break;
    case Type::UInt16:
    // ViBoolean is a 16-bit type in VISA, so a flag is written as two bytes, not one.
    case Type::Boolean:
      *static_cast<ViUInt16*>(value) = static_cast<ViUInt16>(v);
      break;
    case Type::Int16:
      *static_cast<ViInt16*>(value) = static_cast<ViInt16>(v);
      break;
    case Type::UInt32:
    // Session handles are 32 bits wide even on 64-bit builds; a wider store would overrun the
    // caller's variable.
    case Type::Session:
      *static_cast<ViUInt32*>(value) = static_cast<ViUInt32>(v);
      break;
    case Type::UInt64:
      *static_cast<ViUInt64*>(value) = static_cast<ViUInt64>(v);
      break;
    case Type::Text:
      break;
  }
  // Returns the getter's own status, so a positive warning reaches the caller along with the
  // value.
  return st;
}

// Checks run from general to specific: the attribute exists for this object, it can be written,
// the value fits its type, and last the row's own limits. A read-only attribute is thus reported
// as such whatever the value.
ViStatus set(Object& o, ViAttr id, ViAttrState value) {
  const Row* r = findRow(o, id);
  if (!r) return VI_ERROR_NSUP_ATTR;
  if (!r->set) return VI_ERROR_ATTR_READONLY;
  switch (r->type) {
    case Type::UInt8:
      // Without this the setter's cast would wrap quietly: 0x10A for a termination character would
      // be stored as 0x0A.
      if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
      break;
    case Type::UInt16:
      if (value > 0xFFFF) return VI_ERROR_NSUP_ATTR_STATE;
      break;
    case Type::Boolean:
      if (boolOnly(value) != VI_SUCCESS) return VI_ERROR_NSUP_ATTR_STATE;
      break;
    case Type::UInt32:
    case Type::Session:
      if (!fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      break;
    // UInt64 takes the full range. Int16 also arrives here unchecked, since a negative state
    // widened to the unsigned ViAttrState would look far too large; its setter gets the value as
    // passed.
    default:
      break;
  }
  return r->set(o, value);
}

}  // namespace visa::attributes
