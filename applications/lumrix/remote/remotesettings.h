// Settings of the remote side (organisation "Corvane", application
// "WexlCmd", the platform's native store): the controller's address and
// ports, and whether a controller may end the program.
#pragma once

#include <stdint.h>

#include <QString>

namespace remotesettings {

// The "commandip" text; empty when the setting is absent.
QString commandIp();
// Where the text came from, for the log.
QString storeFileName();
// The controller's TCP port ("commandport"), 3216 unless set to 1-65535.
uint16_t commandPort();
// The copy server's HTTP port ("copyserverport"), 1080 unless set to 1-65535.
uint16_t copyServerPort();
// Whether "terminate&flags=kill" from the controller ends the program
// ("allowremotekill", on unless set false).
bool allowRemoteKill();

} // namespace remotesettings
