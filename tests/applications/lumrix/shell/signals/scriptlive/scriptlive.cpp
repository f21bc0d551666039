// A test source plug-in: a live source whose format-change and status
// answers (get item 918) a test scripts. The source's name is a text file
// whose first line is "value end status text"; it is read at every query,
// so the test changes the answer by rewriting the file. Its pictures and
// sound are the null source's.
#include <stdio.h>
#include <string.h>

#include "kvnullClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {9181, 0, "*.SCRIPTLIVE", "SCRIPTLIVE - Scripted live source", "SCRIPTLIVE - Scripted live source for tests",
   0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

class CMFScriptLive : public CMFNull {
public:
  explicit CMFScriptLive(uint32_t openArg) : CMFNull(openArg) {}

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override
  {
    snprintf(m_script, sizeof m_script, "%s", name ? name : "");
    return CMFNull::Open(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  }

  uint32_t SetMode(MEDIACMD* cmd) override
  {
    if (!mcmdIsValid(cmd) || cmd->command != MCMD_GET_ITEM || cmd->item != MCMD_ITEM_INPUT_CHANGED)
      return CMFNull::SetMode(cmd);
    FILE* f = fopen(m_script, "r");
    if (!f) return CMFNull::SetMode(cmd);
    char line[512] = "";
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    int value = 0, end = 0, used = 0;
    if (!got || sscanf(line, "%d %d %n", &value, &end, &used) < 2) return CMFNull::SetMode(cmd);
    char* text = line + used;
    text[strcspn(text, "\r\n")] = 0;
    cmd->value = value;
    cmd->start = 0;
    cmd->end = end;
    const size_t n = strlen(text) < sizeof(cmd->data) - 1 ? strlen(text) : sizeof(cmd->data) - 1;
    memcpy(cmd->data, text, n);
    cmd->data[n] = 0;
    cmd->flags |= MCMDF_VALUE | MCMDF_START | MCMDF_END | MCMDF_DATA;
    return 1;
  }

private:
  char m_script[4096] = "";
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, rawframe::checkFileAcceptAll, CMFScriptLive)
