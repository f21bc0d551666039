// The analog monitor output's standard for the picture class in use: the
// monitor type the user chose (component kinds, the 128 kind or another)
// picks one of the card's analog output codes.
#include "ajakona.h"
#include "konaboard.h"

namespace {

// Codes for the types 16, 32 and 64, for 128, and for any other type.
struct StandardCodes {
  ULWord component, kind128, other;
};

ULWord codeFor(uint32_t type, const StandardCodes& c)
{
  if (type == 16 || type == 32 || type == 64) return c.component;
  return type == 128 ? c.kind128 : c.other;
}

} // namespace

// The LHi boards take the standard through their own call; the others hold
// it in the low five bits of the analog output register.
static void writeAnalogStandard(CKonaBoard& b, ULWord code)
{
  if (b.m_deviceId == DEVICE_ID_KONALHI || b.m_deviceId == DEVICE_ID_LHI_DVI) b.SetAnalogOutputStandard(code);
  else b.WriteRegister(kRegAnalogOutControl, code, 0x1Fu, 0);
}

int32_t CKonaBoard::SetAnalogOutSd525()
{
  writeAnalogStandard(*this, codeFor(KonaAnalogMonitorSetting(307), {2, 0, 4}));
  return 0;
}

int32_t CKonaBoard::SetAnalogOutSd625()
{
  writeAnalogStandard(*this, codeFor(KonaAnalogMonitorSetting(307), {7, 6, 8}));
  return 0;
}

int32_t CKonaBoard::SetAnalogOut720()
{
  writeAnalogStandard(*this, codeFor(KonaAnalogMonitorSetting(308), {14, 11, 17}));
  return 0;
}

int32_t CKonaBoard::SetAnalogOut1080()
{
  // Scan kinds 2 and 4 (progressive and segmented frames) have their own codes.
  const uint32_t scan = m_signalFormat & 0x70000000u;
  const bool progressive = scan == 0x20000000u || scan == 0x40000000u;
  writeAnalogStandard(*this, codeFor(KonaAnalogMonitorSetting(308), progressive ? StandardCodes{13, 10, 16}
                                                                                : StandardCodes{12, 9, 15}));
  return 0;
}
