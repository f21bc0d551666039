// What a C++ caller of the toolkit's calls may also see of kvomf's model
// behind a handle: the media descriptor of a file mob (pictures' stored
// form, locators) and why the last open of a session failed.
#pragma once

#include "omfcalls.h"
#include "omfmodel.h"

// The descriptor of a file mob, or of the file mob a media handle reads;
// null for a handle that is not live.
const omf::Descriptor* kvomfMobDescriptor(omfHdl_t file, omfMobObj_t fileMob);
const omf::Descriptor* kvomfMediaDescriptor(omfMediaHdl_t media);
// The reason the session's last omfsOpenFile failed ("" when it did not).
const char* kvomfLastOpenError(omfSessionHdl_t session);
