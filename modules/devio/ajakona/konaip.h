// Shared helpers of the AJA IP network and stream set-ups (konaip2022.cpp,
// konaip2110.cpp): which devices carry which IP kind, the board's own
// device opened, the settings' keys and the bounded wait for the
// device's IP processor.
#pragma once

#include <stdint.h>

#include <string>

#include "ntv2card.h"

class CKonaBoard;

// The IP devices; the ST 2022 group (0x10646700-03), the ST 2110 group
// (0x10646705/06) and the J2K devices (0x10646702/03).
bool KonaIsIpNetDevice(uint32_t id);
bool KonaIs2022Device(uint32_t id);
bool KonaIs2110Device(uint32_t id);
bool KonaIsJ2kDevice(uint32_t id);
// Opens the board's own device for an IP call: the board number is no
// device index once a card before it has several entries (board 2 may be
// device 0's third channel or device 1). A device that does not open is
// logged as "<what>: device <index> does not open, <notDone>".
bool KonaIpOpenOwn(CNTV2Card& card, uint32_t deviceIndex, const char* what, const char* notDone);
// A channel argument as the kit channel: 1-3 as they are, anything else 0.
NTV2Channel KonaIpChannel(int32_t channel);

// The longest wait for an IP processor, in 50 ms polls; a device still not
// ready then is left unconfigured.
constexpr uint32_t kKonaIpReadyWaitMs = 5000, kKonaIpPollMs = 50;
// Polls the open card until its IP processor is ready: true at once for a
// device without one; false (logged) when it never became ready.
bool KonaWaitIpReady(CNTV2Card& card, const char* what);

// The board's stream key "<key base>\IpConfig" and SFP key
// "XJQ\Internal<n>\IpConfig".
std::string KonaIpStreamKey(const CKonaBoard& b);
std::string KonaIpSfpKey(const CKonaBoard& b);
// Settings reads: true when the value exists (out is left alone otherwise).
bool KonaIpText(const std::string& key, const char* name, std::string& out);
bool KonaIpNumber(const std::string& key, const char* name, uint32_t& out);
// Dotted IPv4 text (empty allowed when allowEmpty), and a UDP port.
bool KonaIpAddressOk(const std::string& text, bool allowEmpty);
bool KonaIpPortOk(uint32_t port);
// An address setting as given: the board base's placeholders "0" and
// "0.0.0.0" stand for none.
std::string KonaIpGiven(const std::string& text);
