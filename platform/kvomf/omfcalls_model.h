// What a C++ caller of the toolkit's calls may also see of kvomf's model
// behind a handle: the media descriptor of a file mob (pictures' stored
// form, locators), the mobs of a file being created, and why the last open
// of a session failed.
#pragma once

#include "omfcalls.h"
#include "omfmodel.h"

// The descriptor of a file mob, or of the file mob a media handle reads;
// null for a handle that is not live.
const omf::Descriptor* kvomfMobDescriptor(omfHdl_t file, omfMobObj_t fileMob);
const omf::Descriptor* kvomfMediaDescriptor(omfMediaHdl_t media);
// A mob of a file being created, for what the calls do not set (the
// stored pictures' form, comments); null for a read file or a dead handle.
omf::Mob* kvomfMobModel(omfHdl_t file, omfMobObj_t mob);
// The reason the session's last omfsOpenFile failed ("" when it did not).
const char* kvomfLastOpenError(omfSessionHdl_t session);
