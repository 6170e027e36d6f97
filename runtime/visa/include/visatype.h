/* Basic VISA types (VPP-4.3.2 table 3.1.2) for 32- and 64-bit Linux.
 *
 * Every handle and 32-bit quantity is a fixed-width integer so that the
 * layout is the same on LP64 and ILP32; only ViAttrState, ViBusAddress and
 * ViBusSize follow the pointer width, as the standard asks. */
#ifndef __VISATYPE_HEADER__
#define __VISATYPE_HEADER__

#include <stdint.h>

#define _VI_FAR
#define _VI_FUNC
#define _VI_FUNCC
#define _VI_FUNCH
#define _VI_SIGNED signed
/* The lowest 32-bit value, -2147483648. It is written as a subtraction because 2147483648 does not
   fit a 32-bit long, and the minus sign would apply only after that literal had been typed. */
#define _VI_ERROR (-2147483647L - 1)
#define _VI_PTR *

#if defined(__LP64__) || defined(_LP64) || defined(__x86_64__) || defined(__aarch64__)
/* Left undefined on other targets, so it can be tested with #ifdef as well as #if. */
#define _VISA_ENV_IS_64_BIT 1
#endif

typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef ViUInt64* ViPUInt64;
typedef ViUInt64* ViAUInt64;
typedef ViInt64* ViPInt64;
typedef ViInt64* ViAInt64;

typedef uint32_t ViUInt32;
typedef ViUInt32* ViPUInt32;
typedef ViUInt32* ViAUInt32;
typedef int32_t ViInt32;
typedef ViInt32* ViPInt32;
typedef ViInt32* ViAInt32;

typedef uint16_t ViUInt16;
typedef ViUInt16* ViPUInt16;
typedef ViUInt16* ViAUInt16;
typedef int16_t ViInt16;
typedef ViInt16* ViPInt16;
typedef ViInt16* ViAInt16;

typedef unsigned char ViUInt8;
typedef ViUInt8* ViPUInt8;
typedef ViUInt8* ViAUInt8;
/* Signed is spelled out because plain char is unsigned on some platforms, ARM Linux among them. */
typedef signed char ViInt8;
typedef ViInt8* ViPInt8;
typedef ViInt8* ViAInt8;
typedef char ViChar;
typedef ViChar* ViPChar;
typedef ViChar* ViAChar;
typedef unsigned char ViByte;
typedef ViByte* ViPByte;
typedef ViByte* ViAByte;
typedef void* ViAddr;
typedef ViAddr* ViPAddr;
typedef ViAddr* ViAAddr;
typedef float ViReal32;
typedef ViReal32* ViPReal32;
typedef ViReal32* ViAReal32;
typedef double ViReal64;
typedef ViReal64* ViPReal64;
typedef ViReal64* ViAReal64;

typedef ViPByte ViBuf;
/* A separate type is needed: const ViBuf would make the pointer constant, not the bytes it points
   to. */
typedef const ViByte* ViConstBuf;
/* The same type as ViBuf, not a pointer to one; ViABuf has the extra level. */
typedef ViPByte ViPBuf;
typedef ViPByte* ViABuf;

typedef ViPChar ViString;
typedef const ViChar* ViConstString;
typedef ViPChar ViPString;
typedef ViPChar* ViAString;

typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViString ViPRsrc;
typedef ViString* ViARsrc;

typedef ViUInt16 ViBoolean;
typedef ViBoolean* ViPBoolean;
typedef ViBoolean* ViABoolean;

typedef ViInt32 ViStatus;
typedef ViStatus* ViPStatus;
typedef ViStatus* ViAStatus;

typedef ViUInt32 ViVersion;
typedef ViVersion* ViPVersion;
typedef ViVersion* ViAVersion;

typedef ViUInt32 ViObject;
typedef ViObject* ViPObject;
typedef ViObject* ViAObject;

/* Sessions and other objects share one integer type, so the compiler cannot catch a handle of the
   wrong kind. */
typedef ViObject ViSession;
typedef ViSession* ViPSession;
typedef ViSession* ViASession;

typedef ViUInt32 ViAttr;
typedef ViAttr* ViPAttr;

typedef const ViChar* ViConstKeyId;

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)

/* A long, while ViStatus has 32 bits. Type deduction from this macro therefore does not give
   ViStatus where long is wider. */
#define VI_SUCCESS 0L

#endif /* __VISATYPE_HEADER__ */
