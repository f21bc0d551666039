/*
 * Answers the AJA kit's card calls from a simulated device of the farm. A method fetches the
 * device through device(), which is null once the card is closed or the board has gone. Named
 * calls pass through call(), which logs them and applies a test's fail. and throw. features before
 * the device changes. Many settings are device registers, written with setV and read with getV.
 * The AutoCirculate calls drive the device's frame ring: an init fixes its range and direction,
 * and AutoCirculateTransfer moves a frame out of or into it accordingly. The NTV2Device functions
 * answer from a model id, with a simulated model's features taking precedence over the built-in
 * tables.
 */
#include "ntv2card.h"

#include <algorithm>
#include <stdexcept>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "boardsim.h"
#include "vclock.h"

using boardsim::Device;

namespace {

bool isIn(NTV2DeviceID id, std::initializer_list<NTV2DeviceID> list)
{
  for (NTV2DeviceID d : list)
    if (d == id) return true;
  return false;
}

} // namespace

// The channel is folded to four, so the table is never read past its end: channel 5 gives 5 & 3 =
// 1 and lands on kRegCh2Control. The callers that pass a raw channel rely on this.
ULWord NTV2ChannelControlRegister(NTV2Channel ch)
{
  static const ULWord kRegs[4] = {kRegCh1Control, kRegCh2Control, kRegCh3Control, kRegCh4Control};
  return kRegs[ch & 3];
}

// Folds the audio system to four as the channel function above does: system 4 shares the register
// of system 0.
ULWord NTV2AudioControlRegister(ULWord sys)
{
  static const ULWord kRegs[4] = {kRegAud1Control, kRegAud2Control, kRegAud3Control, kRegAud4Control};
  return kRegs[sys & 3];
}

ULWord NTV2AudioSourceSelectRegister(ULWord sys)
{
  static const ULWord kRegs[4] = {kRegAud1SourceSelect, kRegAud2SourceSelect, kRegAud3SourceSelect,
                                  kRegAud4SourceSelect};
  return kRegs[sys & 3];
}

CNTV2Card::CNTV2Card() = default;

// The result of Open is dropped, so a missing device leaves the card closed without any error; the
// caller finds out from IsOpen.
CNTV2Card::CNTV2Card(UWord index, const std::string&) { CNTV2Card::Open(index); }

CNTV2Card::~CNTV2Card() { m_device.reset(); }

// The card takes the new device only after it has been found and is present. A failed Open on a
// card that is already open therefore leaves the earlier device in place.
bool CNTV2Card::Open(UWord index)
{
  std::shared_ptr<Device> d = boardsim::BoardSimDevice(boardsim::Kit::Aja, index);
  if (!d || !d->Present()) return false;
  m_device = d;
  m_index = index;
  d->Log("Open " + std::to_string(index));
  return true;
}

// Tests m_device itself and not device(), so a card whose board has gone can still be closed. A
// second Close returns false.
bool CNTV2Card::Close()
{
  if (!m_device) return false;
  m_device->Log("Close");
  m_device.reset();
  return true;
}

// Stays true when the board has gone but Close was not called; the working methods go through
// device() and fail in that state.
bool CNTV2Card::IsOpen() const { return m_device != nullptr; }

// The offset keeps the handle of index 0 apart from the 0 that means closed: index 0 gives 0x1000,
// index 2 gives 0x1002.
uintptr_t CNTV2Card::GetHandle() const { return m_device ? uintptr_t(0x1000u + m_index) : 0; }

// The gate in front of the device. It returns a shared pointer by value, so the caller's copy
// keeps the device object alive for the length of its call even if the card is closed meanwhile.
std::shared_ptr<Device> CNTV2Card::device() const
{
  return m_device && m_device->Present() ? m_device : nullptr;
}

// Logs a named call and decides whether it may go on. A negative argument counts as absent: a = 1,
// b = 0 logs "SetMode 1 0", while a negative a logs the name alone. Callers chain their register
// writes behind the result with &&, so a refused call changes nothing on the device.
bool CNTV2Card::call(const char* what, long a, long b) const
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  char line[96];
  if (a < 0) snprintf(line, sizeof line, "%s", what);
  else if (b < 0) snprintf(line, sizeof line, "%s %ld", what, a);
  else snprintf(line, sizeof line, "%s %ld %ld", what, a, b);
  // The line is logged before the features are looked at, so a call that is refused or throws
  // still shows in the log.
  d->Log(line);
  // A card that refuses the call (feature fail.<call>) answers as the kit
  // does; throw.<call> raises the exception a kit call can end in.
  if (d->Feature(std::string("throw.") + what, 0)) throw std::runtime_error(std::string("kit exception in ") + what);
  return d->Feature(std::string("fail.") + what, 0) == 0;
}

// Writes one register under a call's name. With a channel the log reads name, channel, value;
// without one it reads name, value. So SetVideoFormat(2) on channel 1 logs "SetVideoFormat 1 2"
// and SetReference(3) logs "SetReference 3". A refused call leaves the register as it was.
bool CNTV2Card::setV(ULWord reg, ULWord value, const char* what, long ch)
{
  std::shared_ptr<Device> d = device();
  if (!d || !call(what, ch >= 0 ? ch : long(value), ch >= 0 ? long(value) : -1)) return false;
  return d->Write(reg, value);
}

// Reads go unlogged and consult no fail. feature. The caller's value is touched only on success,
// so a default set beforehand survives a failed read.
bool CNTV2Card::getV(ULWord reg, ULWord& value) const
{
  std::shared_ptr<Device> d = device();
  ULWord v = 0;
  if (!d || !d->Read(reg, &v)) return false;
  value = v;
  return true;
}

// Returns the bytes of the interval lines that stand ahead of the picture in the channel's buffer,
// and optionally those of the whole raster. With L bytes a line, NTV2_FG_1920x1114 gives 34 * L
// and a raster of 1114 * L. Both are 0 for a geometry outside the table and when a register can't
// be read. AutoCirculateTransfer uses this to pad, trim or mark the interval.
uint32_t CNTV2Card::vancBytesOf(NTV2Channel ch, uint32_t* rasterBytes) const
{
  // The tall geometries: the picture's width, the interval's lines and the
  // picture's.
  static constexpr struct {
    ULWord geometry, width, lines, picture;
  } kTall[] = {{NTV2_FG_1920x1114, 1920, 34, 1080}, {NTV2_FG_2048x1114, 2048, 34, 1080},
               {NTV2_FG_720x508, 720, 22, 486},     {NTV2_FG_720x598, 720, 22, 576},
               {NTV2_FG_1920x1112, 1920, 32, 1080}, {NTV2_FG_1280x740, 1280, 20, 720},
               {NTV2_FG_2048x1112, 2048, 32, 1080}, {NTV2_FG_720x514, 720, 28, 486},
               {NTV2_FG_720x612, 720, 36, 576}};
  if (rasterBytes) *rasterBytes = 0;
  ULWord g = 0, fbf = 0;
  if (!GetFrameGeometry(g, ch) || !GetFrameBufferFormat(ch, fbf)) return 0;
  for (const auto& t : kTall)
    if (t.geometry == g) {
      // The line length depends on the pixel format as well as the width, so a change of frame
      // buffer format alone changes the byte counts.
      const uint32_t line = uint32_t(NTV2FrameBufferLineBytes(fbf, t.width));
      if (rasterBytes) *rasterBytes = line * (t.lines + t.picture);
      return line * t.lines;
    }
  return 0;
}

NTV2DeviceID CNTV2Card::GetDeviceID() const
{
  std::shared_ptr<Device> d = device();
  return d ? d->Desc().modelId : DEVICE_ID_NOTFOUND;
}

bool CNTV2Card::GetSerialNumber(ULWord64& serial) const
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  serial = d->Desc().serial;
  return true;
}

bool CNTV2Card::SetMultiFormatMode(bool on) { return setV(kVRegMultiFormat, on ? 1 : 0, "SetMultiFormatMode"); }

// Four zero components mean that the device states no driver version; this is reported as a
// failure and the outputs keep their values.
bool CNTV2Card::GetDriverVersionComponents(UWord& major, UWord& minor, UWord& point, UWord& build) const
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  const uint32_t* v = d->Desc().driver;
  if (!v[0] && !v[1] && !v[2] && !v[3]) return false;
  major = UWord(v[0]), minor = UWord(v[1]), point = UWord(v[2]), build = UWord(v[3]);
  return true;
}

std::string CNTV2Card::GetDisplayName() const
{
  std::shared_ptr<Device> d = device();
  if (!d) return std::string();
  char name[64];
  // The index at the end tells two boards of the same model apart.
  snprintf(name, sizeof name, "AJA %08X - %u", (unsigned)d->Desc().modelId, (unsigned)m_index);
  return name;
}

namespace {

// These two bits describe the line at the moment of reading. ReadRegister works them out afresh
// and WriteRegister removes them from the mask, so a stored copy never counts.
const ULWord kRS422Present = 0x100u, kRS422ByteWaiting = 0x10u;

// A device that says nothing about serial ports has one. The count also decides the default of
// "serial.ready" below.
int64_t serialPorts(const Device& d) { return d.Feature("serial.ports", 1); }

} // namespace

// ntv2ipconfig.cpp: the status registers of a simulated IP processor.
bool NTV2SimIpStatusRegister(boardsim::Device& d, ULWord reg, ULWord* value);

// Tries three sources in order: the RS-422 registers, the status registers of a simulated IP
// processor, then the stored words. Value is written only on success. As an example, a stored 0x28
// read with mask 0x8 and shift 3 gives 1.
bool CNTV2Card::ReadRegister(ULWord reg, ULWord& value, ULWord mask, ULWord shift) const
{
  std::shared_ptr<Device> d = device();
  ULWord v = 0;
  // Shifting a 32-bit word by 32 or more is undefined in C++, so such a shift is refused before it
  // is used.
  if (!d || shift > 31) return false;
  if (reg == kRegRS422Receive || reg == kRegRS422Control) {
    // The port's registers are the line's state, not stored words.
    if (reg == kRegRS422Receive) {
      uint8_t b = 0;
      // With no byte waiting the read still succeeds and gives 0. A reader has to look at
      // kRS422ByteWaiting in the control register first to tell that from a received zero byte.
      if (d->Feature("serial.ready", serialPorts(*d) > 0) && d->SerialHostTake(&b)) v = b;
    } else {
      if (!d->Read(reg, &v)) return false;
      // The stored copies of both bits are cleared first, so that with the line not ready they
      // read as 0 whatever the word holds.
      v &= ~(kRS422Present | kRS422ByteWaiting);
      if (d->Feature("serial.ready", serialPorts(*d) > 0)) {
        v |= kRS422Present;
        if (d->SerialWaiting()) v |= kRS422ByteWaiting;
      }
    }
    value = (v & mask) >> shift;
    return true;
  }
  // This source hands over the whole word, so mask and shift are applied here; ReadMasked below is
  // given them and does it itself.
  if (NTV2SimIpStatusRegister(*d, reg, &v)) {
    value = (v & mask) >> shift;
    return true;
  }
  if (!d->ReadMasked(reg, &v, mask, shift)) return false;
  value = v;
  return true;
}

// Writes the masked field of a register. It does not pass through call(), so the log shows a line
// "WriteRegister" with register, value, mask and shift, and no fail. feature is consulted. The
// methods that want one use call() first and then show two log lines.
bool CNTV2Card::WriteRegister(ULWord reg, ULWord value, ULWord mask, ULWord shift)
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  if (reg == kRegRS422Transmit) {
    // Logged per byte would swamp the call log: the sent bytes are the
    // device's serial record.
    if (shift > 31) return false;
    if (!d->Feature("serial.ready", serialPorts(*d) > 0)) return true;   // no line: the byte goes nowhere
    // The line takes one byte: the value is shifted and masked, then cut to its low eight bits.
    // With shift 0 and mask 0xFF a value of 0x141 sends 0x41.
    return d->SerialHostSend(uint8_t((value << shift) & mask));
  }
  char line[64];
  snprintf(line, sizeof line, "WriteRegister %u 0x%X 0x%X %u", (unsigned)reg, (unsigned)value, (unsigned)mask,
           (unsigned)shift);
  d->Log(line);
  // The log line above keeps the mask the caller passed; only the write itself leaves out the two
  // status bits.
  if (reg == kRegRS422Control) mask &= ~(kRS422Present | kRS422ByteWaiting);
  return d->WriteMasked(reg, value, mask, shift);
}

// A parameter other than the serial port count answers 0 and still returns true. A negative port
// count from the feature is reported as 0.
bool CNTV2Card::GetNumericParam(ULWord param, ULWord& value) const
{
  std::shared_ptr<Device> d = device();
  if (!d || !call("GetNumericParam", long(param))) return false;
  const int64_t ports = serialPorts(*d);
  value = param == kDeviceGetNumSerialPorts ? ULWord(ports > 0 ? ports : 0) : 0;
  return true;
}

bool CNTV2Card::GetQuadSquaresEnable(bool& on) const
{
  ULWord v = 0;
  if (!ReadRegister(kRegGlobalControl2, v, 0x8u, 3)) return false;
  on = v != 0;
  return true;
}

// Bit 3 of the global register is the setting for the whole card. The refusal comes from call();
// the write that follows logs its own line.
bool CNTV2Card::SetQuadSquaresEnable(bool on)
{
  return call("SetQuadSquaresEnable", on ? 1 : 0) && WriteRegister(kRegGlobalControl2, on ? 1 : 0, 0x8u, 3);
}

bool CNTV2Card::GetTsiFrameEnable(bool& on) const
{
  ULWord v = 0;
  if (!ReadRegister(kRegGlobalControl2, v, 0x20u, 5)) return false;
  on = v != 0;
  return true;
}

bool CNTV2Card::SetTsiFrameEnable(bool on)
{
  return call("SetTsiFrameEnable", on ? 1 : 0) && WriteRegister(kRegGlobalControl2, on ? 1 : 0, 0x20u, 5);
}

// The count comes from a feature of this device, 40 when it is unset.
// NTV2DeviceGetNumberFrameBuffers answers by model from another feature, so the two can differ.
bool CNTV2Card::GetNumberFrameBuffers(ULWord& count) const
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  count = ULWord(d->Feature("frameBuffers.current", 40));
  return true;
}

// Nothing is stored: the call is logged and answered, so the log is the only trace of an interrupt
// that was switched on.
bool CNTV2Card::ConfigureInterrupt(bool enable, ULWord interrupt)
{
  return call("ConfigureInterrupt", enable ? 1 : 0, long(interrupt));
}

// Has three numbers to log where call() takes two, so it builds the line itself and repeats the
// throw and fail checks.
bool CNTV2Card::ConfigureSubscription(bool subscribe, ULWord interrupt, ULWord slot)
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  char line[80];
  snprintf(line, sizeof line, "ConfigureSubscription %d %u %u", subscribe ? 1 : 0, (unsigned)interrupt,
           (unsigned)slot);
  d->Log(line);
  if (d->Feature("throw.ConfigureSubscription", 0)) throw std::runtime_error("kit exception in ConfigureSubscription");
  return d->Feature("fail.ConfigureSubscription", 0) == 0;
}

// Both words are read before either output is set, so a failure never leaves the caller with half
// a pair. A code of 0 means that nobody holds the stream.
bool CNTV2Card::GetStreamingApplication(ULWord& code, int32_t& pid) const
{
  ULWord c = 0, p = 0;
  if (!getV(kVRegApplicationCode, c) || !getV(kVRegApplicationPID, p)) return false;
  code = c;
  pid = int32_t(p);
  return true;
}

// Claims the stream for a pair of application code and process id. It succeeds when the stream is
// free (code 0) or already held by the very same pair, so claiming twice is harmless. With code A
// and pid 100 as the holder, A with 101 and B with 100 are both refused.
bool CNTV2Card::AcquireStreamForApplicationWithReference(ULWord code, int32_t pid)
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  call("AcquireStream", long(code), long(pid));
  ULWord c = 0, p = 0;
  d->Read(kVRegApplicationCode, &c);
  d->Read(kVRegApplicationPID, &p);
  if (c != 0 && !(c == code && int32_t(p) == pid)) return false;
  return d->Write(kVRegApplicationCode, code) && d->Write(kVRegApplicationPID, ULWord(pid));
}

// Only the holder can release: code and pid must both match the stored pair. Both words go back to
// 0, which is the free state the acquire call looks for.
bool CNTV2Card::ReleaseStreamForApplicationWithReference(ULWord code, int32_t pid)
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  call("ReleaseStream", long(code), long(pid));
  ULWord c = 0, p = 0;
  d->Read(kVRegApplicationCode, &c);
  d->Read(kVRegApplicationPID, &p);
  if (c != code || int32_t(p) != pid) return false;
  return d->Write(kVRegApplicationCode, 0) && d->Write(kVRegApplicationPID, 0);
}

// Takes the stream over without asking who holds it, unlike the acquire call. The former holder's
// release then fails, since its pair no longer matches.
bool CNTV2Card::SetStreamingApplication(ULWord code, int32_t pid)
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  call("SetStreamingApplication", long(code), long(pid));
  // The driver takes the forced pair as the new holder.
  return d->Write(kVRegForceApplicationCode, code) && d->Write(kVRegForceApplicationPID, ULWord(pid)) &&
         d->Write(kVRegApplicationCode, code) && d->Write(kVRegApplicationPID, ULWord(pid));
}

bool CNTV2Card::GetEveryFrameServices(ULWord& mode) const { return getV(kVRegEveryFrameTaskFilter, mode); }
bool CNTV2Card::SetEveryFrameServices(ULWord mode) { return setV(kVRegEveryFrameTaskFilter, mode, "SetEveryFrameServices"); }

bool CNTV2Card::GetSuspendHostAudio(bool& suspended) const
{
  ULWord v = 0;
  if (!getV(kVRegSuspendSystemAudio, v)) return false;
  suspended = v != 0;
  return true;
}
bool CNTV2Card::SetSuspendHostAudio(bool s) { return setV(kVRegSuspendSystemAudio, s ? 1 : 0, "SetSuspendHostAudio"); }

// getV knows no fail. feature, so the check is made here, which lets a test break this read. errno
// is set on that path only; a closed card returns false and leaves errno alone.
bool CNTV2Card::GetVideoFormat(ULWord& f, NTV2Channel ch) const
{
  std::shared_ptr<Device> d = device();
  if (d && d->Feature("fail.GetVideoFormat", 0)) {
    errno = EIO;
    return false;
  }
  return getV(kVRegVideoFormatCh1 + (ch & 3), f);
}
// The per-channel settings lie in runs of consecutive registers starting at channel 1's, hence the
// base plus the folded channel. The two unnamed flags have no effect.
bool CNTV2Card::SetVideoFormat(ULWord f, bool, bool, NTV2Channel ch)
{
  return setV(kVRegVideoFormatCh1 + (ch & 3), f, "SetVideoFormat", long(ch & 3));
}
bool CNTV2Card::SetFrameGeometry(ULWord g, bool, NTV2Channel ch)
{
  return setV(kVRegFrameGeometryCh1 + (ch & 3), g, "SetFrameGeometry", long(ch & 3));
}
bool CNTV2Card::GetFrameGeometry(ULWord& g, NTV2Channel ch) const { return getV(kVRegFrameGeometryCh1 + (ch & 3), g); }
bool CNTV2Card::SetStandard(ULWord s, NTV2Channel ch) { return setV(kVRegStandardCh1 + (ch & 3), s, "SetStandard", long(ch & 3)); }
bool CNTV2Card::GetStandard(ULWord& s, NTV2Channel ch) const { return getV(kVRegStandardCh1 + (ch & 3), s); }

// Each channel has its own register for the setting, but channels 0 and 1 also share one bit in
// the global register, so the last of the two to be set decides that bit. Channels 2 and 3 stop
// after their own register and report success.
bool CNTV2Card::SetSmpte372(ULWord on, NTV2Channel ch)
{
  std::shared_ptr<Device> d = device();
  // Bit 15 of the global control register carries it for the first pair.
  if (!d || !setV(kVRegSmpte372Ch1 + (ch & 3), on ? 1 : 0, "SetSmpte372", long(ch & 3))) return false;
  return (ch & 3) > 1 || d->WriteMasked(kRegGlobalControl, on ? 1 : 0, 0x8000u, 15);
}
bool CNTV2Card::GetSmpte372(ULWord& on, NTV2Channel ch) const { return getV(kVRegSmpte372Ch1 + (ch & 3), on); }

bool CNTV2Card::SetFrameBufferFormat(NTV2Channel ch, ULWord fbf, bool, ULWord, ULWord, ULWord)
{
  return setV(kVRegFrameBufferFormatCh1 + (ch & 3), fbf, "SetFrameBufferFormat", long(ch & 3));
}
bool CNTV2Card::GetFrameBufferFormat(NTV2Channel ch, ULWord& fbf) const { return getV(kVRegFrameBufferFormatCh1 + (ch & 3), fbf); }
bool CNTV2Card::SetFrameBufferSize(NTV2Channel ch, ULWord s)
{
  return setV(kVRegFrameBufferSizeCh1 + (ch & 3), s, "SetFrameBufferSize", long(ch & 3));
}
bool CNTV2Card::GetFrameBufferSize(NTV2Channel ch, ULWord& s) const { return getV(kVRegFrameBufferSizeCh1 + (ch & 3), s); }
// Changes one bit (16) of the channel control register through a masked write, so the other
// settings kept in that word survive. Any nonzero value counts as on.
bool CNTV2Card::SetDitherFor8BitInputs(NTV2Channel ch, ULWord dither)
{
  std::shared_ptr<Device> d = device();
  if (!d || !call("SetDitherFor8BitInputs", long(ch & 3), long(dither))) return false;
  return d->WriteMasked(NTV2ChannelControlRegister(ch & 3), dither ? 1 : 0, 0x10000u, 16);
}
bool CNTV2Card::SetFrameOrientation(NTV2Channel ch, ULWord value)
{
  std::shared_ptr<Device> d = device();
  if (!d || !call("SetFrameOrientation", long(ch & 3), long(value))) return false;
  return d->WriteMasked(NTV2ChannelControlRegister(ch & 3), value ? 1 : 0, 0x400u, 10);
}
bool CNTV2Card::SetDefaultVideoFormat(ULWord f) { return setV(kVRegDefaultVideoFormat, f, "SetDefaultVideoFormat"); }
// SDI outputs are folded to eight, whereas the frame store settings above are folded to four:
// output 5 has a register of its own here.
bool CNTV2Card::SetSDIOutputStandard(NTV2Channel o, ULWord s)
{
  return setV(kVRegSDIOutStandardCh1 + (o & 7), s, "SetSDIOutputStandard", long(o & 7));
}
bool CNTV2Card::SetVANCShiftMode(NTV2Channel ch, ULWord m) { return setV(kVRegVancShiftCh1 + (ch & 3), m, "SetVANCShiftMode", long(ch & 3)); }
bool CNTV2Card::GetVANCShiftMode(NTV2Channel ch, ULWord& m) const { return getV(kVRegVancShiftCh1 + (ch & 3), m); }
// This setter and the others here that consist of call() alone store nothing on the device. They
// have no value to read back; a test sees them in the log and can refuse them by feature.
bool CNTV2Card::SetColorSpaceMatrixSelect(ULWord m, NTV2Channel ch) { return call("SetColorSpaceMatrixSelect", long(m), long(ch)); }
bool CNTV2Card::SetVideoHOffset(ULWord o, NTV2Channel ch) { return call("SetVideoHOffset", long(o), long(ch)); }
bool CNTV2Card::SetVideoVOffset(ULWord o, NTV2Channel ch) { return call("SetVideoVOffset", long(o), long(ch)); }
bool CNTV2Card::SetColorSpaceRGBBlackRange(ULWord r, NTV2Channel ch) { return call("SetColorSpaceRGBBlackRange", long(r), long(ch)); }
bool CNTV2Card::SetVideoLimiting(ULWord l) { return call("SetVideoLimiting", long(l)); }
bool CNTV2Card::SetDualLinkOutputEnable(bool on) { return call("SetDualLinkOutputEnable", on ? 1 : 0); }
bool CNTV2Card::SetDualLinkInputEnable(bool on) { return call("SetDualLinkInputEnable", on ? 1 : 0); }
bool CNTV2Card::SetColorCorrectionOutputBank(NTV2Channel ch, ULWord bank) { return call("SetColorCorrectionOutputBank", long(ch), long(bank)); }

// The mode is a two-bit field at bits 17 and 18. There are two control registers, picked by the
// channel's lowest bit, so channel 2 shares the register of channel 0 and channel 3 that of
// channel 1.
bool CNTV2Card::SetColorCorrectionMode(NTV2Channel ch, ULWord mode)
{
  std::shared_ptr<Device> d = device();
  if (!d || !call("SetColorCorrectionMode", long(ch), long(mode))) return false;
  const ULWord reg = (ch & 1) ? kRegCh2ColorCorrectionControl : kRegCh1ColorCorrectionControl;
  return d->WriteMasked(reg, mode, 0x60000u, 17);
}
bool CNTV2Card::SetHDMIOutProtocol(ULWord p) { return call("SetHDMIOutProtocol", long(p)); }

bool CNTV2Card::GetMode(NTV2Channel ch, ULWord& mode) const
{
  return ReadRegister(NTV2ChannelControlRegister(ch), mode, 0x1u, 0);
}

// The mode is one bit of the channel control register, so any nonzero mode is stored as 1 and
// GetMode returns 0 or 1.
bool CNTV2Card::SetMode(NTV2Channel ch, ULWord mode, bool)
{
  std::shared_ptr<Device> d = device();
  if (!d || !call("SetMode", long(ch & 3), long(mode))) return false;
  return d->WriteMasked(NTV2ChannelControlRegister(ch), mode ? 1 : 0, 0x1u, 0);
}

bool CNTV2Card::EnableChannel(NTV2Channel ch) { return call("EnableChannel", long(ch)); }
bool CNTV2Card::SetSDITransmitEnable(NTV2Channel c, bool on) { return setV(kVRegSDITransmitCh1 + (c & 7), on ? 1 : 0, "SetSDITransmitEnable", long(c)); }

bool CNTV2Card::GetSDITransmitEnable(NTV2Channel c, bool& on) const
{
  ULWord v = 0;
  if (!getV(kVRegSDITransmitCh1 + (c & 7), v)) return false;
  on = v != 0;
  return true;
}

bool CNTV2Card::Connect(ULWord in, ULWord out, bool)
{
  std::shared_ptr<Device> d = device();
  // The order of the chain matters: the route is made only after the call was logged and accepted,
  // and the result is the device's own answer to the route.
  return d && call("Connect", long(in), long(out)) && d->Connect(in, out);
}

// Banks 0 to 3 exist. A higher one is refused before the call, so it leaves no log line.
bool CNTV2Card::SetLUTHostAccessBank(ULWord bank)
{
  std::shared_ptr<Device> d = device();
  return d && bank <= 3 && call("SetLUTHostAccessBank", long(bank)) && d->SetLutHostBank(int(bank));
}

bool CNTV2Card::DownloadLUTTables(const ULWord* red, const ULWord* green, const ULWord* blue)
{
  // WriteLut is given three pointers and no length. Each table must hold kLUTWords words, and
  // these checks stop the build if the two sides ever disagree on the count or on the word size.
  static_assert(kLUTWords == Device::kLutWords, "one LUT size on both sides");
  static_assert(sizeof(ULWord) == sizeof(uint32_t), "the device keeps 32-bit words");
  std::shared_ptr<Device> d = device();
  return d && red && green && blue && call("DownloadLUTTables") && d->WriteLut(red, green, blue);
}

// Replaces the channel's whole HDR record. With enable false the given values are not looked at
// and the record goes out at its defaults, so nothing of an earlier setting stays. A channel above
// 7 is refused here and not folded.
bool CNTV2Card::SetHdrMetadata(const HdrValues& v, bool enable, NTV2Channel ch)
{
  std::shared_ptr<Device> d = device();
  if (!d || ch > 7 || !call("SetHdrMetadata", long(ch))) return false;
  boardsim::SimHdr h;
  h.enabled = enable;
  if (enable) {
    // The order is green, blue, red, so the red pair ends up in the third place. The copy relies
    // on h.primaries having this same layout of three pairs of 16-bit values.
    const uint16_t xy[3][2] = {{v.greenX, v.greenY}, {v.blueX, v.blueY}, {v.redX, v.redY}};
    memcpy(h.primaries, xy, sizeof xy);
    h.whitePoint[0] = v.whiteX;
    h.whitePoint[1] = v.whiteY;
    h.maxMasteringLuminance = v.maxMasteringLuminance;
    h.minMasteringLuminance = v.minMasteringLuminance;
    h.maxContentLight = v.maxContentLightLevel;
    h.maxFrameAverageLight = v.maxFrameAverageLightLevel;
    h.eotf = v.eotf;
  }
  return d->SetHdr(int(ch), h);
}

bool CNTV2Card::Disconnect(ULWord in)
{
  std::shared_ptr<Device> d = device();
  return d && call("Disconnect", long(in)) && d->Disconnect(in);
}

// Answers false, with out unchanged, when the device reports no source for this input. The query
// is not logged.
bool CNTV2Card::GetConnectedOutput(ULWord in, ULWord& out) const
{
  std::shared_ptr<Device> d = device();
  ULWord v = 0;
  if (!d || !d->ConnectedOutput(in, &v)) return false;
  out = v;
  return true;
}

bool CNTV2Card::ClearRouting()
{
  std::shared_ptr<Device> d = device();
  return d && call("ClearRouting") && d->ClearRoutes();
}

bool CNTV2Card::GetReference(ULWord& r) const { return getV(kVRegReference, r); }
bool CNTV2Card::SetReference(ULWord r, bool) { return setV(kVRegReference, r, "SetReference"); }

ULWord CNTV2Card::GetInputVideoFormat(ULWord source, bool) const
{
  std::shared_ptr<Device> d = device();
  // Input sources 5 to 12 stand for SDI inputs 1 to 8: source 5 asks for input 1 and source 12 for
  // input 8. Other codes give 0, the same answer as a closed card.
  if (!d || source < 5 || source > 12) return 0;
  return d->InputSignal(int(source - 4));
}

// The simulated card's HDMI receivers answer from the device's features
// (hdmi.inN the signal on input N, hdmi.inN.status, ...), in place of
// their registers.
namespace {
int64_t hdmiFeature(const std::shared_ptr<Device>& d, ULWord index, const char* what)
{
  // The index counts from 0 and the feature names from 1: index 1 with ".rgb" asks for
  // "hdmi.in2.rgb". An unset feature, a missing device and an index above 3 all give 0.
  if (!d || index > 3) return 0;
  return d->Feature("hdmi.in" + std::to_string(index + 1) + what, 0);
}
} // namespace

ULWord CNTV2Card::GetHdmiInputVideoFormat(ULWord index) const
{
  return ULWord(hdmiFeature(device(), index, ""));
}

// Unlike the readers that return the value itself, this one tells a missing device or input
// (false) from an input without a status (true with 0).
bool CNTV2Card::GetHDMIInputStatus(ULWord& status, ULWord index, bool) const
{
  std::shared_ptr<Device> d = device();
  if (!d || index > 3) return false;
  status = ULWord(hdmiFeature(d, index, ".status"));
  return true;
}

bool CNTV2Card::GetHDMIInputIsRGB(ULWord index) const { return hdmiFeature(device(), index, ".rgb") != 0; }
bool CNTV2Card::GetHDMIInputFullRange(ULWord index) const { return hdmiFeature(device(), index, ".fullrange") != 0; }
bool CNTV2Card::GetHDMIInputIsHdmiProtocol(ULWord index) const { return hdmiFeature(device(), index, ".hdmi") != 0; }

ULWord CNTV2Card::GetDeviceHdmiVersion() const
{
  std::shared_ptr<Device> d = device();
  return d ? ULWord(d->Feature("hdmi.version", 0)) : 0;
}

ULWord CNTV2Card::GetReferenceVideoFormat() const
{
  std::shared_ptr<Device> d = device();
  return d ? d->ReferenceSignal() : 0;
}

// Stores both words in the channel's registers and then hands them to the output, which counts
// from 1. The second write is logged under a name of its own, so a test can refuse it alone; the
// first register then holds the new word while the output is not updated.
bool CNTV2Card::SetSDIOutVPID(ULWord a, ULWord b, NTV2Channel ch)
{
  if (!setV(kVRegVPIDOutACh1 + (ch & 7), a, "SetSDIOutVPID", long(ch & 7)) ||
      !setV(kVRegVPIDOutBCh1 + (ch & 7), b, "SetSDIOutVPIDB", long(ch & 7)))
    return false;
  // The channel's SDI output sends them with its frames.
  if (std::shared_ptr<Device> d = device()) d->SetOutputVpid(int(ch & 7) + 1, a, b);
  return true;
}

// Does not read back what SetSDIOutVPID stored: that is the output side and this is the input
// side. The device counts its inputs from 1, so channel 0 asks for input 1.
bool CNTV2Card::ReadSDIInVPID(NTV2Channel ch, ULWord& a, ULWord& b) const
{
  // What the channel's SDI input receives.
  std::shared_ptr<Device> d = device();
  if (!d || !d->Present()) return false;
  uint32_t va = 0, vb = 0;
  d->InputVpid(int(ch & 7) + 1, &va, &vb);
  a = va, b = vb;
  return true;
}

bool CNTV2Card::SetInputFrame(NTV2Channel ch, ULWord f)
{
  static const ULWord kRegs[4] = {kRegCh1InputFrame, kRegCh2InputFrame, kRegCh3InputFrame, kRegCh4InputFrame};
  return setV(kRegs[ch & 3], f, "SetInputFrame", long(ch & 3));
}

bool CNTV2Card::SetOutputFrame(NTV2Channel ch, ULWord f)
{
  static const ULWord kRegs[4] = {kRegCh1OutputFrame, kRegCh2OutputFrame, kRegCh3OutputFrame, kRegCh4OutputFrame};
  return setV(kRegs[ch & 3], f, "SetOutputFrame", long(ch & 3));
}

// A null buffer is refused before the call is logged. The caller must have the stated number of
// bytes behind the pointer, since nothing here can check it.
bool CNTV2Card::DMAWriteFrame(ULWord frame, const ULWord* buffer, ULWord bytes)
{
  std::shared_ptr<Device> d = device();
  if (!d || !buffer || !call("DMAWriteFrame", long(frame), long(bytes))) return false;
  return d->WriteFrame(frame, buffer, bytes);
}

bool CNTV2Card::SetAudioBufferSize(ULWord s, ULWord sys) { return setV(kVRegAudioBufferSizeSys1 + (sys & 7), s, "SetAudioBufferSize", long(sys)); }

// Accepts 2 to 32 channels. TransferAudioChannels reads this register to size the audio of a
// transfer, and there only 6, 8 and 16 are taken up as stated.
bool CNTV2Card::SetNumberAudioChannels(ULWord n, ULWord sys)
{
  if (n < 2 || n > 32) return false;
  return setV(kVRegAudioChannelsSys1 + (sys & 7), n, "SetNumberAudioChannels", long(sys));
}

// Packs both values into one word, the source in the low byte and the embedded part above it:
// source 1 with 2 gives 0x201. GetAudioSystemInputSource takes the word apart the same way, so the
// two must change together.
bool CNTV2Card::SetAudioSystemInputSource(ULWord sys, ULWord src, ULWord emb)
{
  return setV(kVRegAudioInputSourceSys1 + (sys & 7), (src & 0xFF) | (emb << 8), "SetAudioSystemInputSource", long(sys));
}

bool CNTV2Card::GetAudioSystemInputSource(ULWord sys, ULWord& src, ULWord& emb) const
{
  ULWord v = 0;
  if (!getV(kVRegAudioInputSourceSys1 + (sys & 7), v)) return false;
  src = v & 0xFF, emb = v >> 8;
  return true;
}

bool CNTV2Card::SetEmbeddedAudioClock(ULWord c, ULWord sys) { return call("SetEmbeddedAudioClock", long(c), long(sys)); }

bool CNTV2Card::SetSDIOutputAudioSystem(ULWord out, ULWord sys) { return call("SetSDIOutputAudioSystem", long(out), long(sys)); }
bool CNTV2Card::SetSDIOutputDS2AudioSystem(ULWord out, ULWord sys) { return call("SetSDIOutputDS2AudioSystem", long(out), long(sys)); }
bool CNTV2Card::SetHDMIInputAudioSource(ULWord g, ULWord sys, bool eight)
{
  // The channel width goes into the call's name and not its numbers, so the log and the fail.
  // features can tell the two widths apart.
  return call(eight ? "SetHDMIInputAudioSource8" : "SetHDMIInputAudioSource2", long(g), long(sys));
}

bool CNTV2Card::GetHDMIInputAudioChannels(ULWord& flag) const
{
  std::shared_ptr<Device> d = device();
  if (!d) return false;
  flag = d->Feature("hdmiTwoChannelAudio", 0) ? 1 : 0;
  return true;
}

bool CNTV2Card::SetAudioOutputMonitorSource(ULWord pair, ULWord sys) { return call("SetAudioOutputMonitorSource", long(pair), long(sys)); }

// Reads the very bit (11) that SetAudioOutputPause writes, in the control register of the audio
// system folded to four.
bool CNTV2Card::GetAudioOutputPause(ULWord sys, bool& paused) const
{
  ULWord v = 0;
  if (!ReadRegister(NTV2AudioControlRegister(sys), v, 0x800u, 11)) return false;
  paused = v != 0;
  return true;
}

bool CNTV2Card::SetAudioOutputPause(ULWord sys, bool pause)
{
  std::shared_ptr<Device> d = device();
  return d && call("SetAudioOutputPause", long(sys), pause ? 1 : 0) &&
         d->WriteMasked(NTV2AudioControlRegister(sys), pause ? 1 : 0, 0x800u, 11);
}

bool CNTV2Card::EnableOutputInterrupt(NTV2Channel ch) { return call("EnableOutputInterrupt", long(ch)); }
bool CNTV2Card::EnableInputInterrupt(NTV2Channel ch) { return call("EnableInputInterrupt", long(ch)); }
bool CNTV2Card::EnableInterrupt(ULWord t) { return call("EnableInterrupt", long(t)); }
bool CNTV2Card::SubscribeOutputVerticalEvent(NTV2Channel ch) { return call("SubscribeOutputVerticalEvent", long(ch)); }
bool CNTV2Card::SubscribeInputVerticalEvent(NTV2Channel ch) { return call("SubscribeInputVerticalEvent", long(ch)); }
bool CNTV2Card::UnsubscribeOutputVerticalEvent(NTV2Channel ch) { return call("UnsubscribeOutputVerticalEvent", long(ch)); }
bool CNTV2Card::UnsubscribeInputVerticalEvent(NTV2Channel ch) { return call("UnsubscribeInputVerticalEvent", long(ch)); }
// Returns at once, as does the input version below: the call is logged and answered but no time
// passes. The waits that follow the farm's clock are the WaitForNextVerticalInterrupt pair.
bool CNTV2Card::WaitForOutputVerticalInterrupt(NTV2Channel ch, UWord count)
{
  return call("WaitForOutputVerticalInterrupt", long(ch), long(count));
}

bool CNTV2Card::WaitForInputVerticalInterrupt(NTV2Channel ch, UWord count)
{
  return call("WaitForInputVerticalInterrupt", long(ch), long(count));
}

// Waits for a tick counted from the card's own mark. A negative mark means that none was set yet,
// so the first wait counts from now. After success the mark moves to the present, so ticks that
// went by meanwhile are not handed out one at a time; a timeout leaves it where it was.
bool CNTV2Card::WaitForNextVerticalInterrupt(ULWord timeoutMs)
{
  if (!device()) return false;
  if (m_lastInterrupt < 0) m_lastInterrupt = boardsim::BoardSimNow();
  if (!boardsim::BoardSimWaitTick(m_lastInterrupt, int(timeoutMs))) return false;
  m_lastInterrupt = boardsim::BoardSimNow();
  // The board can go away during the wait, so the device is asked for once more before success is
  // reported.
  return device() != nullptr;
}

// The same wait with a mark that the caller owns. Several waiters can use one card this way
// without moving each other's mark; start with a negative value.
bool CNTV2Card::WaitForNextVerticalInterrupt(int64_t& seen, ULWord timeoutMs)
{
  if (!device()) return false;
  if (seen < 0) seen = boardsim::BoardSimNow();
  if (!boardsim::BoardSimWaitTick(seen, int(timeoutMs))) return false;
  seen = boardsim::BoardSimNow();
  return device() != nullptr;
}

// Sets the card's mark to the present, so the next wait counts from this call and not from the
// last wait.
void CNTV2Card::ArmVerticalInterrupt() { m_lastInterrupt = boardsim::BoardSimNow(); }

bool CNTV2Card::SetRP188Mode(NTV2Channel ch, ULWord mode) { return call("SetRP188Mode", long(ch), long(mode)); }

namespace {

// Where the simulated card keeps what its analog LTC inputs read (two
// words an input); a test writes them as a deck would feed the input.
constexpr ULWord kSimAnalogLtcBase = 0x7100;

} // namespace

// Gives each channel three separate slots. The embedded LTC uses 11 to 18, field 2 uses 19 to 26,
// and the plain timecode 1 to 6 for channels 0 to 5, then 9 and 10 for channels 6 and 7; 7 and 8
// are never returned. The LTC flag wins when both flags are set.
ULWord NTV2ChannelToTimecodeIndex(NTV2Channel ch, bool embeddedLtc, bool field2)
{
  if (ch >= 8) return NTV2_TCINDEX_INVALID;
  if (embeddedLtc) return 11 + ch;
  if (field2) return 19 + ch;
  return ch < 6 ? 1 + ch : 3 + ch;
}

// The filter is the top byte of the channel's first RP-188 word. The masked write leaves the rest
// of that word alone, and GetRP188Data keeps only its low 16 bits, so the filter never shows up in
// the data it returns.
bool CNTV2Card::SetRP188SourceFilter(NTV2Channel ch, UWord source)
{
  std::shared_ptr<Device> d = device();
  return d && call("SetRP188SourceFilter", long(ch), long(source)) &&
         d->WriteMasked(NTV2RP188Register(ch), ULWord(source), 0xFF000000u, 24);
}

// The channel's three words are consecutive: DBB, low, high. They are all read before tc is
// filled, so a failed read leaves it unchanged.
bool CNTV2Card::GetRP188Data(NTV2Channel ch, NTV2_RP188& tc) const
{
  std::shared_ptr<Device> d = device();
  ULWord dbb = 0, lo = 0, hi = 0;
  const ULWord r = NTV2RP188Register(ch);
  if (!d || !d->Read(r, &dbb) || !d->Read(r + 1, &lo) || !d->Read(r + 2, &hi)) return false;
  tc.fDBB = dbb & 0xFFFFu;
  tc.fLo = lo;
  tc.fHi = hi;
  return true;
}

// There are two inputs with two words each: input 1 reads 0x7102 and 0x7103. fDBB is made up from
// the words, all ones when either is nonzero and 0 when both are zero.
bool CNTV2Card::ReadAnalogLTCInput(ULWord input, NTV2_RP188& tc) const
{
  std::shared_ptr<Device> d = device();
  ULWord lo = 0, hi = 0;
  if (!d || input > 1 || !d->Read(kSimAnalogLtcBase + 2 * input, &lo) || !d->Read(kSimAnalogLtcBase + 2 * input + 1, &hi))
    return false;
  tc.fDBB = (lo || hi) ? 0xFFFFFFFFu : 0;
  tc.fLo = lo;
  tc.fHi = hi;
  return true;
}

namespace {

// Shared by the two init calls. It logs three numbers, one more than call() takes, and consults no
// fail. or throw. feature; the result is the device's answer.
bool circInit(std::shared_ptr<Device> d, const char* what, NTV2Channel ch, bool capture,
              ULWord first, ULWord last)
{
  if (!d) return false;
  char line[96];
  snprintf(line, sizeof line, "%s %u %u %u", what, ch, first, last);
  d->Log(line);
  return d->CircInit(int(ch), capture, first, last);
}

} // namespace

// Starts a capture ring. Audio held back by an earlier run and its counters are dropped first,
// since they would otherwise come out in front of the new run's first samples and shift the
// channel position. The audio system is remembered for TransferAudioChannels.
bool CNTV2Card::AutoCirculateInitForInput(NTV2Channel ch, ULWord, ULWord audioSystem, ULWord, ULWord, ULWord first,
                                          ULWord last)
{
  m_circAudioSystem[ch & 3] = audioSystem & 7;
  m_audioHeld[ch & 3].clear();
  m_audioWordsOut[ch & 3] = 0;
  m_audioTransfers[ch & 3] = 0;
  return circInit(device(), "AutoCirculateInitForInput", ch, true, first, last);
}

// Playout holds no audio back between transfers, so only the audio system has to be noted here.
bool CNTV2Card::AutoCirculateInitForOutput(NTV2Channel ch, ULWord, ULWord audioSystem, ULWord, ULWord, ULWord first,
                                           ULWord last)
{
  m_circAudioSystem[ch & 3] = audioSystem & 7;
  return circInit(device(), "AutoCirculateInitForOutput", ch, false, first, last);
}

// Works out how many audio channels a transfer carries on the card's side. On a 16-channel board a
// told 8 gives 8, while a told 2 is not a size the system carries and gives 16. On an 8-channel
// board a told 16 gives 8. The result is 6, 8 or 16, or 0 without a device.
ULWord CNTV2Card::TransferAudioChannels(NTV2Channel ch) const
{
  const std::shared_ptr<Device> d = device();
  if (!d) return 0;
  const ULWord most = NTV2DeviceGetMaxAudioChannels(NTV2DeviceID(d->Desc().modelId));
  ULWord told = 0;
  // A failed read of the register is treated like a count that was never told.
  if (!getV(kVRegAudioChannelsSys1 + m_circAudioSystem[ch & 3].load(), told)) told = 0;
  // The audio system carries 6, 8 or 16 channels, never more than the
  // board has; one never told carries all of them.
  const ULWord n = (told == 6 || told == 8 || told == 16) && told < most ? told : most;
  return n == 16 || n == 8 ? n : 6;
}

// This and the next five calls share one pattern: the call is logged and may be refused, and only
// then does the ring change state. The start time is ignored, so a start takes effect at once.
bool CNTV2Card::AutoCirculateStart(NTV2Channel ch, ULWord64)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculateStart", long(ch)) && d->CircStart(int(ch));
}

bool CNTV2Card::AutoCirculateStop(NTV2Channel ch, bool abort)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculateStop", long(ch), abort ? 1 : 0) && d->CircStop(int(ch));
}

bool CNTV2Card::AutoCirculatePause(NTV2Channel ch, ULWord)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculatePause", long(ch)) && d->CircPause(int(ch));
}

bool CNTV2Card::AutoCirculateResume(NTV2Channel ch, bool)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculateResume", long(ch)) && d->CircResume(int(ch));
}

bool CNTV2Card::AutoCirculateFlush(NTV2Channel ch, bool clearDropCount)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculateFlush", long(ch), clearDropCount ? 1 : 0) && d->CircFlush(int(ch), clearDropCount);
}

bool CNTV2Card::AutoCirculatePreRoll(NTV2Channel ch, ULWord count)
{
  std::shared_ptr<Device> d = device();
  return d && call("AutoCirculatePreRoll", long(ch), long(count)) && d->CircPreRoll(int(ch), count);
}

bool CNTV2Card::AutoCirculateGetStatus(NTV2Channel ch, AUTOCIRCULATE_STATUS& status) const
{
  std::shared_ptr<Device> d = device();
  boardsim::CircStatus s;
  // The status fault is consumed before the ring is asked, so a test can make a query fail on a
  // ring that is running well. The status stays untouched on failure.
  if (!d || d->ConsumeStatusFault(int(ch)) || !d->CircStatusOf(int(ch), &s)) return false;
  status.acState = ULWord(s.state);
  status.acStartFrame = s.first;
  // A test can make the reported range shorter than the real one. The shortfall is capped so that
  // the unsigned end can't pass below the start: a ring of 4 to 10 with a shortfall of 2 reports
  // 8, and with 9 it reports 4.
  status.acEndFrame = s.last - std::min(d->StatusRangeShortfall(int(ch)), s.last - std::min(s.first, s.last));
  status.acBufferLevel = s.bufferLevel;
  status.acFramesDropped = s.framesDropped;
  status.acFramesProcessed = s.framesProcessed;
  status.m_capture = s.capture;
  return true;
}

// Moves one frame between the caller and the ring. The direction comes from the ring's status, so
// the channel must have been set up by an init call first. A video buffer is required both ways.
// The frame stamp and the ring status in x are filled on success only, after the frame has moved.
bool CNTV2Card::AutoCirculateTransfer(NTV2Channel ch, AUTOCIRCULATE_TRANSFER& x)
{
  std::shared_ptr<Device> d = device();
  if (!d || !x.acVideoBuffer) return false;
  // A busy fault set by a test is consumed here and logged with the word "busy", before x is
  // changed, so the caller can try again with the same structure.
  if (d->ConsumeTransferFault(int(ch))) {
    d->Log("AutoCirculateTransfer " + std::to_string(ch) + " busy");
    return false;
  }
  boardsim::CircStatus s;
  if (!d->CircStatusOf(int(ch), &s)) return false;
  // Both sizes start at 0, so a structure that is used again never shows the last transfer's
  // counts when this one fails or brings no audio.
  x.acTransferredVideoBytes = 0;
  x.acAudioTransferSize = 0;
  if (s.capture) {
    boardsim::SimFrame f;
    if (!d->CircTake(int(ch), &f)) return false;
    // The buffer holds what the channel takes of the raster: the interval
    // lines when it keeps them (blank where the sender sent none), else the
    // picture alone.
    const size_t keep = vancBytesOf(ch);
    // A negative count means that the sender did not say, and the frame then passes unchanged. A
    // stated count is capped at the frame's size, so the cut below can't reach past its end.
    const size_t sent = f.vancBytes < 0 ? keep : std::min<size_t>(size_t(f.vancBytes), f.video.size());
    if (keep != sent) {
      std::vector<uint8_t> raster(keep > sent ? keep - sent : 0, 0);
      const size_t drop = keep < sent ? sent - keep : 0;
      raster.insert(raster.end(), f.video.data() + drop, f.video.data() + f.video.size());
      f.video = boardsim::FrameBytes(std::move(raster));
    }
    // The offset is clamped to the frame, so the subtraction can't wrap. For a frame of 1000
    // bytes, offset 800 and segment 400 move the last 200; a segment of 0 moves everything from
    // the offset on.
    const size_t from = std::min<size_t>(x.acInVideoDMAOffset, f.video.size()), left = f.video.size() - from;
    const size_t moved = x.acVideoSegmentBytes ? std::min<size_t>(x.acVideoSegmentBytes, left) : left;
    // A buffer that is too small fails the transfer with nothing copied; the picture is never cut
    // to fit.
    if (moved > x.acVideoBufferSize) return false;
    if (moved) memcpy(x.acVideoBuffer, f.video.data() + from, moved);
    x.acTransferredVideoBytes = ULWord(moved);
    x.acFrameStamp.acAudioStartSample = 0;
    if (x.acAudioBuffer && !f.audio.empty()) {
      // The audio system's channels on the card's side, whatever the source
      // carried: channels past the source's are silent, the source's past
      // the system's are not carried.
      const size_t n = TransferAudioChannels(ch);
      // Samples are counted per channel: 3200 words from a 2-channel source are 1600. A source
      // without a channel count is divided by 1, which avoids a division by zero.
      const size_t samples = f.audio.size() / size_t(f.audioChannels > 0 ? f.audioChannels : 1);
      // Writes samples * n interleaved words, so the target must have that much room. With a
      // 2-channel source and n = 8, words 0 and 1 of each sample come from the source and 2 to 7
      // are zero.
      const auto put = [&](int32_t* out) {
        for (size_t i = 0; i < samples; ++i)
          for (size_t c = 0; c < n; ++c)
            out[i * n + c] = c < size_t(f.audioChannels) ? f.audio[i * size_t(f.audioChannels) + c] : 0;
      };
      // A positive value makes transfers end in the middle of a sample, so that a program's
      // handling of a split can be tested. Zero or less keeps every transfer on whole samples.
      const int64_t split = d->Feature("audioSplitWords", 0);
      if (split <= 0) {
        // Audio that does not fit is left out and its size stays 0, while the transfer itself
        // still succeeds with the picture.
        if (samples * n * 4 <= x.acAudioBufferSize) {
          put(reinterpret_cast<int32_t*>(x.acAudioBuffer));
          x.acAudioTransferSize = ULWord(samples * n * 4);
        }
      } else {
        std::vector<int32_t>& held = m_audioHeld[ch & 3];
        const size_t before = held.size();
        held.resize(before + samples * n);
        put(held.data() + before);
        // The words kept back change with each transfer. With split 3, n = 8 and 12800 new words,
        // the first transfer keeps 3 and gives 12797; the second has 12803, keeps 3 * 2 % 8 = 6
        // and gives 12797 again.
        const size_t back = std::min(held.size(), size_t(uint64_t(split) * ++m_audioTransfers[ch & 3] % n));
        const size_t give = held.size() - back;
        // Should the words not fit, they stay in the held list and the next transfer offers them
        // together with its own.
        if (give * 4 <= x.acAudioBufferSize) {
          memcpy(x.acAudioBuffer, held.data(), give * 4);
          x.acAudioTransferSize = ULWord(give * 4);
          // Tells the caller which channel the first word belongs to. It has to be worked out
          // before the count grows: in the example above the first transfer starts at 0 and the
          // second at 12797 % 8 = 5.
          x.acFrameStamp.acAudioStartSample = ULWord(m_audioWordsOut[ch & 3] % n);
          m_audioWordsOut[ch & 3] += give;
          held.erase(held.begin(), held.begin() + std::ptrdiff_t(give));
        }
      }
    }
    x.acFrameStamp.acFrameTime = f.tick;
    x.acFrameStamp.acFrameClock = f.hostNs;
    x.acFrameStamp.acRP188[0] = f.rp188[0];
    x.acFrameStamp.acRP188[1] = f.rp188[1];
    // The frame's ancillary timecodes land at the channel's indexes, each
    // with its received source byte (0 LTC, 1 and 2 the VITC fields).
    x.acFrameStamp.acTimeCodesRead = true;
    // Every slot is emptied first, so a structure used for one frame after another never shows an
    // earlier frame's timecode.
    for (NTV2_RP188& e : x.acFrameStamp.acTimeCodes) e = NTV2_RP188();
    // The order here (LTC, field 1, field 2) matches that of f.atc. For channel 0 the indexes are
    // 11, 1 and 19; the playout side below uses the same order.
    const ULWord at[3] = {NTV2ChannelToTimecodeIndex(ch, true), NTV2ChannelToTimecodeIndex(ch, false),
                          NTV2ChannelToTimecodeIndex(ch, false, true)};
    for (int k = 0; k < 3; ++k) {
      // An all-ones first word marks a timecode the frame did not bring. The index check keeps a
      // channel without a slot from writing outside the array.
      if (f.atc[k][0] == 0xFFFFFFFFu || at[k] >= kNTV2TimecodeIndexes) continue;
      NTV2_RP188& e = x.acFrameStamp.acTimeCodes[at[k]];
      // The low byte names the source by its position: the field 2 timecode, k = 2, gives
      // 0x00020002.
      e.fDBB = 0x00020000u | ULWord(k);
      e.fLo = f.atc[k][1];
      e.fHi = f.atc[k][2];
    }
  } else {
    boardsim::SimFrame f;
    const uint8_t* v = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
    // Playout takes the whole buffer as the frame; the DMA offset and segment size apply to
    // capture only.
    f.video.assign(v, v + x.acVideoBufferSize);
    // The interval lines go on the link when the transfer fills the tall
    // raster; a picture sent by itself is the raster's picture.
    uint32_t raster = 0;
    const uint32_t vanc = vancBytesOf(ch, &raster);
    // The interval counts only when the buffer holds the full tall raster. In a 1114-line geometry
    // a buffer of 1114 lines marks its first 34 as interval, while one of 1080 lines goes out with
    // none.
    f.vancBytes = vanc && f.video.size() >= raster ? vanc : 0;
    if (x.acAudioBuffer && x.acAudioBufferSize) {
      const int32_t* a = reinterpret_cast<const int32_t*>(x.acAudioBuffer);
      const ULWord n = TransferAudioChannels(ch);
      // Only whole samples are sent. A buffer of 100 bytes holds 25 words, and with 8 channels 25
      // / 8 * 8 = 24 of them go out.
      f.audio.assign(a, a + x.acAudioBufferSize / 4 / n * n);
      f.audioChannels = int(n);
    }
    f.rp188[0] = x.acFrameStamp.acRP188[0];
    f.rp188[1] = x.acFrameStamp.acRP188[1];
    const ULWord at[3] = {NTV2ChannelToTimecodeIndex(ch, true), NTV2ChannelToTimecodeIndex(ch, false),
                          NTV2ChannelToTimecodeIndex(ch, false, true)};
    for (int k = 0; k < 3; ++k) {
      // A slot the caller did not fill is passed over, so f.atc keeps its default there.
      if (at[k] >= kNTV2TimecodeIndexes || !x.acOutputTimeCodes[at[k]].IsValid()) continue;
      const NTV2_RP188& e = x.acOutputTimeCodes[at[k]];
      f.atc[k][0] = e.fDBB;
      f.atc[k][1] = e.fLo;
      f.atc[k][2] = e.fHi;
    }
    f.cookie = x.acInUserCookie;
    // When the ring does not take the frame the call fails with the transferred size still 0. The
    // frame was moved from, so f must not be used after this line.
    if (!d->CircPut(int(ch), std::move(f))) return false;
    x.acTransferredVideoBytes = x.acVideoBufferSize;
  }
  x.acFrameStamp.acCurrentTime = boardsim::BoardSimNow();
  x.acFrameStamp.acAudioClockTimeStamp = x.acFrameStamp.acAudioClockCurrentTime = int64_t(vsyncGetCounter());
  // Remembered per channel for GetFrameStamp, which reports it as the time of the last transfer.
  m_transferClock[ch & 3] = x.acFrameStamp.acAudioClockTimeStamp;
  // Asked after the frame has moved, so the buffer level the caller sees already includes this
  // transfer.
  AutoCirculateGetStatus(ch, x.acTransferStatus);
  return true;
}

bool CNTV2Card::GetFrameStamp(ULWord crosspoint, ULWord, FRAME_STAMP& stamp) const
{
  // Maps a crosspoint number to its channel: 0 and 2 belong to channel 0, 7 and 9 to channel 3.
  // Entries 4 and 5 belong to no ring and are refused. The range is tested before the table is
  // read.
  static const int kChannel[10] = {0, 1, 0, 1, -1, -1, 2, 3, 2, 3};
  if (crosspoint >= 10 || kChannel[crosspoint] < 0 || !device()) return false;
  const int ch = kChannel[crosspoint];
  if (!call("GetFrameStamp", long(crosspoint))) return false;
  stamp.acFrameTime = stamp.acCurrentTime = boardsim::BoardSimNow();
  stamp.acAudioClockCurrentTime = int64_t(vsyncGetCounter());
  // Before any transfer the current frame is the one of the query.
  const int64_t last = m_transferClock[ch];
  stamp.acAudioClockTimeStamp = last ? last : stamp.acAudioClockCurrentTime;
  boardsim::CircFrameNow now;
  const std::shared_ptr<Device> d = device();
  // With no current frame the frame fields keep what the caller had in them and the call still
  // succeeds, with the clock fields filled.
  if (d && d->CircCurrent(ch, &now)) {
    stamp.acCurrentFrame = now.slot;
    stamp.acCurrentFrameClock = now.hostNs;
    stamp.acCurrentReps = now.repeats;
    stamp.acCurrentUserCookie = now.cookie;
  }
  return true;
}

bool CNTV2Card::GetOutputFrame(NTV2Channel ch, ULWord& frame) const
{
  // Set before the first check, so on failure the caller holds an impossible frame number and not
  // an old one. A capture ring is refused here; GetInputFrame is its mirror and refuses playout.
  frame = 0xFFFFFFFFu;
  std::shared_ptr<Device> d = device();
  boardsim::CircStatus s;
  boardsim::CircFrameNow now;
  if (!d || !d->CircStatusOf(int(ch), &s) || s.capture || !d->CircCurrent(int(ch), &now)) return false;
  frame = now.slot;
  return true;
}

bool CNTV2Card::GetInputFrame(NTV2Channel ch, ULWord& frame) const
{
  frame = 0xFFFFFFFFu;
  std::shared_ptr<Device> d = device();
  boardsim::CircStatus s;
  boardsim::CircFrameNow now;
  if (!d || !d->CircStatusOf(int(ch), &s) || !s.capture || !d->CircCurrent(int(ch), &now)) return false;
  frame = now.slot;
  return true;
}

namespace {

// A feature of the first simulated AJA model with this id that names it;
// def when none does.
int64_t modelFeature(NTV2DeviceID id, const char* name, int64_t def)
{
  // The search goes by model and not by the open card. It passes over a board of this model that
  // does not name the feature and takes the first that does. A negative value counts as not named,
  // which is why callers can use -1 as the mark for unset.
  for (const auto& d : boardsim::BoardSimDevices(boardsim::Kit::Aja))
    if (d->Desc().modelId == uint32_t(id) && d->Feature(name, -1) >= 0) return d->Feature(name, def);
  return def;
}

} // namespace

// A simulated model with feature.unsupported set stands for a device the
// kit knows but no longer supports.
bool NTV2DeviceIsSupported(NTV2DeviceID id)
{
  if (id == DEVICE_ID_NOTFOUND || id == 0) return false;
  return modelFeature(id, "unsupported", 0) == 0;
}

// A feature "widget." plus the widget's number overrides the table both ways: 0 denies a widget
// the table grants, and any positive value grants one it lacks. A widget the switch does not know
// gives false.
bool NTV2DeviceCanDoWidget(NTV2DeviceID id, NTV2WidgetID widget)
{
  const std::string name = "widget." + std::to_string(unsigned(widget));
  const int64_t forced = modelFeature(id, name.c_str(), -1);
  if (forced >= 0) return forced != 0;
  const bool g12 = isIn(id, {DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK,
                             DEVICE_ID_CORVID44_8K, DEVICE_ID_IO4KPLUS});
  switch (widget) {
    case NTV2_Wgt12GSDIIn1:
    case NTV2_Wgt12GSDIOut1: return g12;
    case NTV2_Wgt3GSDIIn1:
      // The boards with 12G inputs also have the 3G one, so they need not be repeated in this
      // list.
      return g12 || isIn(id, {DEVICE_ID_KONA1, DEVICE_ID_KONA3G, DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4,
                              DEVICE_ID_KONA4UFC, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_CORVID3G,
                              DEVICE_ID_CORVID24, DEVICE_ID_CORVID44, DEVICE_ID_CORVID88, DEVICE_ID_KONAIP_2022,
                              DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110});
    case NTV2_Wgt4KDownConverter:
      return isIn(id, {DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4, DEVICE_ID_KONA4UFC});
  }
  return false;
}

// Builds the four bytes of a payload identifier from the first table row with this format. Format
// 2 (1080i 59.94) has 0x85 and 0x06; a 16:9 picture adds 0x80 and the lower depth 1, which gives
// 0x85068001. The second link of the same signal gives 0x85068041. A format without a row gives 0.
ULWord NTV2BuildVpid(ULWord f, bool rgb, bool is48Bit, bool secondLink)
{
  // Byte 1 by interface and raster, byte 2 by scan and rate (ST 352 codes:
  // 2 24/1.001, 3 24, 5 25, 6 30/1.001, 7 30, 9 50, A 60/1.001, B 60; bit 7
  // progressive transport, bit 6 progressive picture).
  struct Row {
    ULWord format;
    uint8_t payload, scanRate;
  };
  static constexpr Row kRows[] = {
      {1, 0x85, 0x05},  {2, 0x85, 0x06},  {3, 0x85, 0x07},  {4, 0x84, 0xCA},  {5, 0x84, 0xCB},  {6, 0x85, 0x42},
      {7, 0x85, 0x43},  {8, 0x85, 0xC6},  {9, 0x85, 0xC7},  {10, 0x85, 0xC5}, {11, 0x85, 0xC2}, {12, 0x85, 0xC3},
      {17, 0x84, 0xC9}, {18, 0x8A, 0xC9}, {19, 0x8A, 0xCA}, {20, 0x8A, 0xCB}, {21, 0x84, 0xC2}, {22, 0x84, 0xC5},
      {23, 0x89, 0xC9}, {24, 0x89, 0xCA}, {25, 0x89, 0xCB}, {28, 0x85, 0x45}, {29, 0x85, 0x46}, {30, 0x85, 0x47},
      {32, 0x81, 0x06}, {33, 0x81, 0x05},
      // 3840x2160 (16:9) and 4096x2160 over four 3G links, level A.
      {80, 0x97, 0x42},  {81, 0x97, 0x43},  {82, 0x97, 0x45},  {83, 0x97, 0xC2},  {84, 0x97, 0xC3},  {85, 0x97, 0xC5},
      {92, 0x97, 0xC6},  {93, 0x97, 0xC7},  {94, 0x97, 0x46},  {95, 0x97, 0x47},  {100, 0x97, 0xC9}, {101, 0x97, 0xCA},
      {102, 0x97, 0xCB}, {86, 0x97, 0x42},  {87, 0x97, 0x43},  {88, 0x97, 0x45},  {89, 0x97, 0xC2},  {90, 0x97, 0xC3},
      {91, 0x97, 0xC5},  {96, 0x97, 0xC6},  {97, 0x97, 0xC7},  {98, 0x97, 0x46},  {99, 0x97, 0x47},  {262, 0x97, 0xC9},
      {263, 0x97, 0xCA}, {264, 0x97, 0xCB},
      // 7680x4320 (16:9) and 8192x4320 over four 12G links, always two-sample
      // interleaved (ST 2082-12).
      {350, 0xD2, 0xC2}, {351, 0xD2, 0xC3}, {352, 0xD2, 0xC5}, {353, 0xD2, 0xC6}, {354, 0xD2, 0xC7}, {355, 0xD2, 0xC9},
      {356, 0xD2, 0xCA}, {357, 0xD2, 0xCB}, {400, 0xD2, 0xC2}, {401, 0xD2, 0xC3}, {402, 0xD2, 0xC5}, {403, 0xD2, 0xC6},
      {404, 0xD2, 0xC7}, {407, 0xD2, 0xC9}, {408, 0xD2, 0xCA}, {409, 0xD2, 0xCB},
  };
  // The 4096- and 8192-wide rasters are not 16:9.
  auto wide17x9 = [](ULWord v) { return (v >= 86 && v <= 91) || (v >= 96 && v <= 99) || (v >= 262 && v <= 264) || v >= 400; };
  for (const Row& r : kRows) {
    if (r.format != f) continue;
    const bool sd = r.payload == 0x81;
    // Byte 3 puts together the sampling (2 for RGB), the 16:9 flag in bit 7, and bit 6 for the
    // 0xD2 rows. Rows with payload 0x81 and the wider rasters leave the 16:9 flag out.
    const ULWord sampling = (rgb ? 0x2u : 0x0u) | (sd || wide17x9(f) ? 0u : 0x80u) | (r.payload == 0xD2 ? 0x40u : 0u);
    const ULWord depth = is48Bit ? 2u : 1u;
    // The bytes are widened to ULWord before the shift. Left as they are they would become signed
    // ints, and 0x85 shifted by 24 does not fit one.
    return ULWord(r.payload) << 24 | ULWord(r.scanRate) << 16 | sampling << 8 | depth | (secondLink ? 0x40u : 0u);
  }
  return 0;
}

ULWord NTV2VideoFormatStandard(ULWord f)
{
  struct Span {
    ULWord first, last, standard;
  };
  // Interlaced and segmented-frame formats share their raster's interlaced
  // standard; the quad rasters split by rate (HFR above 30).
  static constexpr Span kSpans[] = {
      {1, 3, NTV2_STANDARD_1080},         {4, 5, NTV2_STANDARD_720},          {6, 7, NTV2_STANDARD_1080},
      {8, 12, NTV2_STANDARD_1080p},       {13, 14, NTV2_STANDARD_2Kx1080p},   {15, 16, NTV2_STANDARD_2Kx1080i},
      {17, 17, NTV2_STANDARD_720},        {18, 20, NTV2_STANDARD_1080p},      {21, 22, NTV2_STANDARD_720},
      {23, 25, NTV2_STANDARD_1080p},      {26, 26, NTV2_STANDARD_2Kx1080p},   {27, 27, NTV2_STANDARD_2Kx1080i},
      {28, 30, NTV2_STANDARD_1080},       {32, 32, NTV2_STANDARD_525},        {33, 33, NTV2_STANDARD_625},
      {34, 36, NTV2_STANDARD_525},        {37, 37, NTV2_STANDARD_625},        {64, 68, NTV2_STANDARD_2K},
      {80, 82, NTV2_STANDARD_3840i},      {83, 85, NTV2_STANDARD_3840x2160p}, {86, 88, NTV2_STANDARD_4096i},
      {89, 91, NTV2_STANDARD_4096x2160p}, {92, 93, NTV2_STANDARD_3840x2160p}, {94, 95, NTV2_STANDARD_3840i},
      {96, 97, NTV2_STANDARD_4096x2160p}, {98, 99, NTV2_STANDARD_4096i},      {100, 102, NTV2_STANDARD_3840HFR},
      {103, 109, NTV2_STANDARD_4096HFR},  {110, 113, NTV2_STANDARD_2Kx1080p}, {262, 264, NTV2_STANDARD_4096HFR},
      {350, 357, NTV2_STANDARD_7680},     {400, 409, NTV2_STANDARD_8192},
  };
  // Both ends of a span belong to it. Format 94 falls into 94 to 95 and gives NTV2_STANDARD_3840i;
  // 31 lies between two spans and gives NTV2_STANDARD_INVALID.
  for (const Span& s : kSpans)
    if (f >= s.first && f <= s.last) return s.standard;
  return NTV2_STANDARD_INVALID;
}

// Asks in order for the embedded count, the model's general audio count, and the tables. A feature
// of 0 is a real answer here and means no embedded audio.
ULWord NTV2DeviceGetNumEmbeddedAudioInputChannels(NTV2DeviceID id)
{
  const int64_t embedded = modelFeature(id, "embeddedAudioChannels", -1);
  if (embedded >= 0) return ULWord(embedded);
  const int64_t model = modelFeature(id, "audioChannels", -1);
  if (model >= 0) return ULWord(model);
  if (isIn(id, {DEVICE_ID_KONALHI, DEVICE_ID_LHI_DVI, DEVICE_ID_IOEXPRESS, DEVICE_ID_KONALHEPLUS})) return 8;
  if (isIn(id, {DEVICE_ID_TTAP, DEVICE_ID_CORVIDHBR, DEVICE_ID_KONAHDMI, DEVICE_ID_KONAIP_2110_RGB12,
                DEVICE_ID_IOIP_2110_RGB12}))
    return 0;
  return 16;
}

ULWord NTV2DeviceGetNumHDMIAudioInputChannels(NTV2DeviceID id) { return id == DEVICE_ID_KONAHDMI ? 8 : 0; }

ULWord NTV2DeviceGetMaxAudioChannels(NTV2DeviceID id)
{
  const int64_t model = modelFeature(id, "audioChannels", -1);
  // A count of 0 is not accepted here, unlike in the embedded count above; the table answers in
  // its place.
  if (model > 0) return ULWord(model);
  return isIn(id, {DEVICE_ID_TTAP, DEVICE_ID_KONALHI, DEVICE_ID_LHI_DVI, DEVICE_ID_IOEXPRESS, DEVICE_ID_KONALHEPLUS}) ? 8 : 16;
}

bool NTV2DeviceCanDoMultiFormat(NTV2DeviceID id)
{
  return isIn(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4,
                   DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5,
                   DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                   DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI, DEVICE_ID_KONA3G});
}

ULWord NTV2DeviceGetFrameBufferSize(NTV2DeviceID) { return 0x800000u; }

// Only the model decides: 32 unless its feature says otherwise. The two unnamed arguments do not
// change the count.
ULWord NTV2DeviceGetNumberFrameBuffers(NTV2DeviceID id, ULWord, ULWord)
{
  return ULWord(modelFeature(id, "frameBuffers", 32));
}

ULWord64 NTV2DeviceGetActiveMemorySize(NTV2DeviceID id) { return ULWord64(modelFeature(id, "memory.bytes", 0)); }

ULWord NTV2DeviceGetNumReservedBlocks(NTV2DeviceID id) { return ULWord(modelFeature(id, "memory.reservedBlocks", 0)); }

// A simulated model's feature "ltc.inputs" answers in place of the table.
ULWord NTV2DeviceGetNumLTCInputs(NTV2DeviceID id)
{
  const int64_t forced = modelFeature(id, "ltc.inputs", -1);
  if (forced >= 0) return ULWord(forced);
  if (id == DEVICE_ID_KONAHDMI) return 0;
  return isIn(id, {DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88}) ? 2 : 1;
}

bool CNTV2Card::GetPTPStatus(PTPStatus& status) const
{
  std::shared_ptr<Device> d = device();
  // A device without the "ptp.state" feature has no PTP. That is tested ahead of the call, so such
  // a query leaves no log line.
  if (!d || d->Feature("ptp.state", -1) < 0 || !call("GetPTPStatus")) return false;
  const uint64_t gm = uint64_t(d->Feature("ptp.grandmaster", 0)), m = uint64_t(d->Feature("ptp.master", 0));
  for (int i = 0; i < 8; ++i) {
    // The identities are kept as one 64-bit number and given out highest byte first:
    // 0x0011223344556677 yields 0x00, 0x11 and so on to 0x77. The unsigned type keeps the shifts
    // from carrying a sign.
    status.grandmasterId[i] = uint8_t(gm >> (56 - 8 * i));
    status.masterId[i] = uint8_t(m >> (56 - 8 * i));
  }
  status.state = ULWord(d->Feature("ptp.state", 0));
  return true;
}

bool CNTV2Card::SetNetworkConfiguration(NTV2Channel port)
{
  std::shared_ptr<Device> d = device();
  return d && call("SetNetworkConfiguration", long(port)) && !d->Feature("fail.SetNetworkConfiguration", 0);
}

// The setting is the top bit of channel 1's control register for the whole card, so there is no
// channel to pass.
bool CNTV2Card::SetAlphaFromInput2Bit(ULWord on)
{
  return call("SetAlphaFromInput2Bit", long(on != 0)) && WriteRegister(kRegCh1Control, on ? 1 : 0, 0x80000000u, 31);
}

bool CNTV2Card::SetLTCOnReference(bool on) { return setV(kVRegLTCOnReference, on ? 1 : 0, "SetLTCOnReference"); }

// A model that does not name the feature counts as having no converter, and the same holds for the
// two queries below.
bool NTV2DeviceCanDoUpConvert(NTV2DeviceID id) { return modelFeature(id, "upConverter", 0) != 0; }
bool NTV2DeviceCanDoDownConvert(NTV2DeviceID id) { return modelFeature(id, "downConverter", 0) != 0; }
bool NTV2DeviceHasAudioBreakout(NTV2DeviceID id) { return modelFeature(id, "breakout", 0) != 0; }

bool NTV2DeviceGetTimingOffsets(NTV2DeviceID id, int32_t values[6])
{
  static const char* const kNames[6] = {"timing.hNominal", "timing.hMinimum", "timing.hMaximum",
                                        "timing.vNominal", "timing.vMinimum", "timing.vMaximum"};
  bool any = false;
  for (int i = 0; i < 6; ++i) {
    const int64_t v = modelFeature(id, kNames[i], INT64_MIN);
    any = any || v != INT64_MIN;
    values[i] = v == INT64_MIN ? 0 : int32_t(v);
  }
  if (!any)
    for (int i = 0; i < 6; ++i) values[i] = 0;
  return any;
}

// Reads both registers before setting any output. The two counts share one word, the first in the
// low half: 0x00030005 gives first 5 and second 3.
bool CNTV2Card::GetSDIInputStatus(NTV2Channel ch, bool& present, ULWord& first, ULWord& second) const
{
  ULWord s = 0, c = 0;
  if (!ReadRegister(kRegSDIInStatusCh1 + (ch & 7), s) || !ReadRegister(kRegSDIInCountsCh1 + (ch & 7), c)) return false;
  present = (s & 1u) != 0;
  first = c & 0xFFFFu;
  second = c >> 16;
  return true;
}

bool CNTV2Card::SetAnalogOutputStandard(ULWord code)
{
  // Codes run from 0 to 14; a higher one is refused without a log line. An accepted one is logged
  // as a plain register write.
  if (code > 14) return false;
  return WriteRegister(kVRegAnalogOutStandard, code);
}

bool CNTV2Card::GetSDIInputModes(NTV2Channel ch, bool& g3, bool& g3b, bool& g6, bool& g12) const
{
  ULWord v = 0;
  if (!ReadRegister(kRegSDIIn3GStatusCh1 + (ch & 7), v)) return false;
  // Each flag has a bit of its own, and several can be set at once: 0x9 reports g3 and g12.
  g3 = v & 1u, g3b = v & 2u, g6 = v & 4u, g12 = v & 8u;
  return true;
}

namespace {
// Reads one bit of the channel's layout register, bit 0 for quad squares and bit 1 for two-sample
// interleave. The positions have to match the masks in the two setters below.
bool layoutBit(const CNTV2Card& c, NTV2Channel ch, ULWord bit, bool& on)
{
  ULWord v = 0;
  if (!c.ReadRegister(kVRegFrameLayoutCh1 + (ch & 3), v)) return false;
  on = (v >> bit) & 1u;
  return true;
}
} // namespace

// Sets the layout for one channel. Channel 0 also carries it into bit 3 of the global register,
// which GetQuadSquaresEnable reads; setting channel 1 leaves that query unchanged. The card-wide
// SetQuadSquaresEnable does not write the channel registers.
bool CNTV2Card::SetQuadFrameEnable(bool on, NTV2Channel ch)
{
  if (!call("SetQuadFrameEnable", long(ch), on ? 1 : 0) ||
      !WriteRegister(kVRegFrameLayoutCh1 + (ch & 3), on ? 1 : 0, 0x1u, 0))
    return false;
  return (ch & 3) != 0 || WriteRegister(kRegGlobalControl2, on ? 1 : 0, 0x8u, 3);
}

// Works like the quad setter, with bit 1 of the layout register and bit 5 of the global one.
// Neither setter clears the other's bit, so a caller that changes layout has to switch the old one
// off.
bool CNTV2Card::SetTsiFrameEnable(bool on, NTV2Channel ch)
{
  if (!call("SetTsiFrameEnable", long(ch), on ? 1 : 0) ||
      !WriteRegister(kVRegFrameLayoutCh1 + (ch & 3), on ? 1 : 0, 0x2u, 1))
    return false;
  return (ch & 3) != 0 || WriteRegister(kRegGlobalControl2, on ? 1 : 0, 0x20u, 5);
}

bool CNTV2Card::GetQuadFrameEnable(bool& on, NTV2Channel ch) const { return layoutBit(*this, ch, 0, on); }
bool CNTV2Card::GetTsiFrameEnable(bool& on, NTV2Channel ch) const { return layoutBit(*this, ch, 1, on); }

bool CNTV2Card::SetConversionMode(ULWord mode)
{
  if (mode > 30) return false;
  return setV(kVRegConversionMode, mode, "SetConversionMode");
}

bool CNTV2Card::SetUpConvertMode(ULWord mode)
{
  std::shared_ptr<boardsim::Device> d = device();
  // A model marked without the converter refuses (the monitor set-up then
  // writes mode 0 again).
  if (!d || mode > 4 || modelFeature(d->Desc().modelId, "upConverter", 1) == 0) return false;
  return setV(kVRegUpConvertMode, mode, "SetUpConvertMode");
}

bool CNTV2Card::SetDownConvertMode(ULWord mode)
{
  std::shared_ptr<boardsim::Device> d = device();
  // A model that names no converter is accepted here, as the default is 1, whereas
  // NTV2DeviceCanDoDownConvert reports it as having none. Only a feature of 0 refuses the mode.
  if (!d || mode > 3 || modelFeature(d->Desc().modelId, "downConverter", 1) == 0) return false;
  return setV(kVRegDownConvertMode, mode, "SetDownConvertMode");
}

bool CNTV2Card::SetHDMIOutColorSpace(ULWord space, NTV2Channel)
{
  // The three colour spaces are 0 to 2. The HDMI output has one register for the card, so the
  // channel argument changes nothing; the same goes for the range, standard and rate below.
  if (space > 2) return false;
  return setV(kVRegHDMIOutColorSpace, space, "SetHDMIOutColorSpace");
}

bool CNTV2Card::SetHDMIOutRange(ULWord range, NTV2Channel)
{
  if (range > 1) return false;
  return setV(kVRegHDMIOutRange, range, "SetHDMIOutRange");
}

bool CNTV2Card::SetHDMIOutVideoStandard(ULWord standard, NTV2Channel)
{
  return setV(kVRegHDMIOutStandard, standard, "SetHDMIOutVideoStandard");
}

bool CNTV2Card::SetHDMIOutVideoFPS(ULWord rate, NTV2Channel)
{
  return setV(kVRegHDMIOutFrameRate, rate, "SetHDMIOutVideoFPS");
}

bool CNTV2Card::SetAudioLoopBack(bool on, ULWord audioSystem)
{
  // Audio systems are folded to eight for the register, while the log shows the number as it was
  // passed.
  return setV(kVRegAudioLoopBackSys1 + (audioSystem & 7), on ? 1 : 0, "SetAudioLoopBack", long(audioSystem));
}
