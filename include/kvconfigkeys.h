// Key roots of the shared configuration store. Keys are store keys, not
// paths: they keep their backslashes on every platform.
#pragma once

#define KVCFG_XJQ_CONFIG "XJQ\\Config"
#define KVCFG_XJQ_ADVANCED "XJQ\\Advanced"
#define KVCFG_XJQ_ADVANCED_DEVIO "XJQ\\Advanced\\DevIO"
#define KVCFG_XJQ_ADVANCED_VGA "XJQ\\Advanced\\VGA"
#define KVCFG_XJQ_ADVANCED_XJQUNC "XJQ\\Advanced\\XJQUNC"
#define KVCFG_XJQ_INTERNAL_PREFIX "XJQ\\Internal" // followed by the channel number
#define KVCFG_XJQ_INTERNAL0 "XJQ\\Internal0"
#define KVCFG_IPCONFIG_BRANCH "IpConfig"          // under each XJQ\Internal<n>
#define KVCFG_XJQ_NETSERVER "XJQ\\NetServer"
#define KVCFG_BRANTOR_ADVANCED "Brantor\\Advanced"
#define KVCFG_BRANTOR_PLUGINS "Brantor\\PlugIns"  // followed by \<plug-in>
#define KVCFG_BRANTOR_CODECS "Brantor\\Codecs"    // followed by \<codec>
#define KVCFG_BRANTOR_DEFAULT "Brantor\\Default"
#define KVCFG_BRANTOR_QC "Brantor\\QC"
#define KVCFG_BRANTOR_OAUTH2 "Brantor\\OAuth2"
#define KVCFG_BRANTOR_METADATA "Brantor\\MetaData"

#ifdef __cplusplus
#include <string>

// "XJQ\Internal<n>" for a channel, with an optional sub-key.
inline std::string kvcfgInternalKey(int channel, const char* sub = nullptr)
{
  std::string k = KVCFG_XJQ_INTERNAL_PREFIX + std::to_string(channel);
  if (sub && *sub) {
    k += '\\';
    k += sub;
  }
  return k;
}

// "Brantor\PlugIns\<plug-in>", the key every plug-in reads its settings from.
inline std::string kvcfgPluginKey(const char* plugin)
{
  return std::string(KVCFG_BRANTOR_PLUGINS) + '\\' + (plugin ? plugin : "");
}
#endif
