// Small helpers for the VISA tests: a resource manager and a session that close themselves.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "visa.h"

namespace kt::test {

class VisaRm {
 public:
  VisaRm() { EXPECT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
  ~VisaRm() { viClose(rm_); }
  VisaRm(const VisaRm&) = delete;
  VisaRm& operator=(const VisaRm&) = delete;
  ViSession get() const { return rm_; }

 private:
  ViSession rm_ = VI_NULL;
};

// An open session with a line-feed terminator, as instrument drivers set it up.
class VisaSession {
 public:
  explicit VisaSession(const std::string& resource, ViUInt32 timeoutMs = 2000) {
    status_ = viOpen(rm_.get(), resource.c_str(), VI_NULL, 0, &vi_);
    if (status_ == VI_SUCCESS) {
      viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs);
      viSetAttribute(vi_, VI_ATTR_TERMCHAR, '\n');
      viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    }
  }
  ~VisaSession() {
    if (vi_) viClose(vi_);
  }
  VisaSession(const VisaSession&) = delete;
  VisaSession& operator=(const VisaSession&) = delete;

  ViSession get() const { return vi_; }
  ViSession rm() const { return rm_.get(); }
  ViStatus openStatus() const { return status_; }

  ViStatus write(const std::string& text) {
    ViUInt32 n = 0;
    return viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
  }
  // One viRead of at most count bytes; the bytes go to *out.
  ViStatus read(std::string* out, ViUInt32 count = 512) {
    std::string buf(count, '\0');
    ViUInt32 n = 0;
    ViStatus st = viRead(vi_, reinterpret_cast<ViPBuf>(&buf[0]), count, &n);
    out->assign(buf.data(), n);
    return st;
  }

 private:
  VisaRm rm_;
  ViSession vi_ = VI_NULL;
  ViStatus status_ = VI_SUCCESS;
};

}  // namespace kt::test
