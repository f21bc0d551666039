// What Avid tools look for before taking a file as their own: the three
// Identification sets, the material package's attribute lists (tagged
// values in its MobAttributeList) and its user comments.
#ifndef LUMRIX_KVX_MXF5_AVID_IDENTIFICATION_H
#define LUMRIX_KVX_MXF5_AVID_IDENTIFICATION_H

#include <string>
#include <utility>
#include <vector>

#include "avid_header_metadata.h"

void AddIdentifications(AvidHeaderMetadataEx* header, mxfpp::MetadataSet* preface, const mxfTimestamp& now,
                        bool finalFile);
void AddCreateDateAttribute(mxfpp::MetadataSet* package, const mxfTimestamp& now);
void AddExportAttribute(mxfpp::MetadataSet* package, const char* child, const std::u16string& text);
void AddBundleAttribute(mxfpp::MetadataSet* package);
void AddUserComment(mxfpp::MetadataSet* package, const char* name, const std::string& utf8);
// A clip's tagged values (name, UTF-8 value) as user comments of
// `package`, but for the names the writers give themselves (their own
// values stand).
void AddClipUserComments(mxfpp::MetadataSet* package, const std::vector<std::pair<std::string, std::string>>& comments);
// The material number of a UMID as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::string umidText(const mxfUMID& umid);
// "%3.2f" of a frame rate: 25/1 "25.00", 30000/1001 "29.97".
std::string captureFps(const mxfRational& rate);

#endif
