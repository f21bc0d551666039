// Configuration store: absent values, round trips through the file, damaged
// files, atomic saves, concurrency, buffer bounds, enumeration, handles.
#include "kvcfg.h"
#include "kvcfgdefaults.h"
#include "kvlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr KVCFGHANDLE kShared = KV_CFG_SHARED;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> listFolder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readString(KVCFGHANDLE ch, const char* key, const char* name, int* result = nullptr) {
    char buf[4096] = {};
    uint32_t len = sizeof buf;
    int r = kvCFGValueString(ch, key, name, buf, &len, 0);
    if (result)
        *result = r;
    return r == 0 ? std::string(buf, len) : std::string("<absent>");
}

int writeString(KVCFGHANDLE ch, const char* key, const char* name, const std::string& text) {
    uint32_t len = static_cast<uint32_t>(text.size());
    return kvCFGValueString(ch, key, name, const_cast<char*>(text.c_str()), &len, 1);
}

class CfgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kvcfg-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        root_ = tmpl;
        // The store folder does not exist yet: the first save must create it.
        configDir_ = root_ / "config";
        setenv("LUMRIX_CONFIG_DIR", configDir_.c_str(), 1);
        setenv("LUMRIX_LOG_DIR", (root_ / "log").c_str(), 1);
        setenv("LUMRIX_LOG_STDERR", "0", 1);
        ASSERT_EQ(0, ErrLogSetFileName("test_cfgstore", nullptr));
        kvCFGClose(kShared, 0);
        kvCFGDisableSave(0);
    }

    void TearDown() override {
        kvCFGClose(kShared, 0);
        ErrLogClose();
        unsetenv("LUMRIX_CONFIG_DIR");
        unsetenv("LUMRIX_LOG_DIR");
        unsetenv("LUMRIX_LOG_STDERR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path storeFile() const { return configDir_ / "config.xml"; }
    std::string logText() const { return readFile(root_ / "log" / "test_cfgstore.log"); }

    // Saves and drops the shared store so that the next call reads the file.
    void saveAndReopen() {
        ASSERT_EQ(0, kvCFGSave(kShared, nullptr, 0));
        ASSERT_EQ(0, kvCFGClose(kShared, 0));
    }

    fs::path root_;
    fs::path configDir_;
};

TEST_F(CfgStoreTest, AbsentValuesKeepTheCallersDefault) {
    uint32_t set = 5;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Present", &set, 1));
    ASSERT_EQ(0, writeString(kShared, "XJQ\\Config", "Text", "abc"));

    struct Case {
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"XJQ\\Nowhere", "Present"}, // no such key
        {"XJQ\\Config", "Missing"},  // key without that value
        {"XJQ\\Config", "Text"},     // a text read as a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        uint32_t v = 77;
        EXPECT_NE(0, kvCFGValueDword(kShared, c.key, c.name, &v, 0));
        EXPECT_EQ(77u, v);
    }

    char buf[32] = "default";
    uint32_t len = sizeof buf;
    EXPECT_NE(0, kvCFGValueString(kShared, "XJQ\\Config", "MissingText", buf, &len, 0));
    EXPECT_STREQ("default", buf);
    EXPECT_EQ(0u, len);
    len = sizeof buf;
    EXPECT_NE(0, kvCFGValueString(kShared, "XJQ\\Config", "Present", buf, &len, 0)); // a number read as text
    EXPECT_STREQ("default", buf);

    // Callers that test for all ones get them for a missing value.
    uint32_t v = 1;
    EXPECT_EQ(0xFFFFFFFFu, static_cast<uint32_t>(kvCFGValueDword(kShared, "A", "B", &v, 0)));
    // A value read does answer 0.
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Present", &v, 0));
    EXPECT_EQ(5u, v);
}

TEST_F(CfgStoreTest, ValuesSurviveSaveAndReload) {
    uint32_t n = 0xFFFFFFFFu;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "DefaultHoriz", &n, 1));
    n = 0;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Internal0", "SignalFormat", &n, 1));
    ASSERT_EQ(0, writeString(kShared, "Brantor\\QC", "OutputDir", "/media/qc out"));
    ASSERT_EQ(0, writeString(kShared, "Brantor\\QC", "Empty", ""));
    const uint8_t mapping[6] = {0, 1, 2, 0xFE, 0xFF, 0x80};
    uint32_t size = sizeof mapping;
    ASSERT_EQ(0, kvCFGValueBinary(kShared, "XJQ\\Internal0", "AudioMappingInput", const_cast<uint8_t*>(mapping),
                                  &size, 1));
    EXPECT_TRUE(kvCFGIsModified(kShared));
    saveAndReopen();
    EXPECT_TRUE(fs::exists(storeFile()));
    EXPECT_FALSE(kvCFGIsModified(kShared));

    uint32_t v = 1;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "DefaultHoriz", &v, 0));
    EXPECT_EQ(0xFFFFFFFFu, v);
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Internal0", "SignalFormat", &v, 0));
    EXPECT_EQ(0u, v);
    EXPECT_EQ("/media/qc out", readString(kShared, "Brantor\\QC", "OutputDir"));
    int r = -99;
    EXPECT_EQ("", readString(kShared, "Brantor\\QC", "Empty", &r));
    EXPECT_EQ(0, r);
    uint8_t back[16] = {};
    size = sizeof back;
    EXPECT_EQ(0, kvCFGValueBinary(kShared, "XJQ\\Internal0", "AudioMappingInput", back, &size, 0));
    ASSERT_EQ(sizeof mapping, size);
    EXPECT_EQ(0, memcmp(mapping, back, size));

    // kvCFGClose with save set writes too; without it, changes are dropped.
    v = 42;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Saved", &v, 1));
    ASSERT_EQ(0, kvCFGClose(kShared, 1));
    v = 43;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Dropped", &v, 1));
    ASSERT_EQ(0, kvCFGClose(kShared, 0));
    v = 0;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Saved", &v, 0));
    EXPECT_EQ(42u, v);
    EXPECT_NE(0, kvCFGValueDword(kShared, "XJQ\\Config", "Dropped", &v, 0));
}

TEST_F(CfgStoreTest, KeyPathsMatchWithoutLetterCaseAndIgnoreEmptyParts) {
    uint32_t v = 1;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\Devio", "nmosoverride", &v, 1));
    saveAndReopen();
    for (const char* key : {"XJQ\\Advanced\\DevIO", "xjq\\ADVANCED\\devio", "\\XJQ\\Advanced\\DevIO\\",
                            "XJQ\\\\Advanced\\DevIO"}) {
        SCOPED_TRACE(key);
        uint32_t got = 0;
        EXPECT_EQ(0, kvCFGValueDword(kShared, key, "NmosOverride", &got, 0));
        EXPECT_EQ(1u, got);
        EXPECT_TRUE(kvCFGKeyExists(kShared, key));
    }
    // Both spellings reach one value: a write through the other spelling
    // replaces it.
    v = 0;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "NMOSOVERRIDE", &v, 1));
    uint32_t got = 9;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\Devio", "nmosoverride", &got, 0));
    EXPECT_EQ(0u, got);
    EXPECT_FALSE(kvCFGKeyExists(kShared, "XJQ\\Advanced\\Nothing"));
}

TEST_F(CfgStoreTest, NamesAndTextsWithXmlSpecialCharactersRoundTrip) {
    struct Case {
        const char* key;
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Brantor\\PlugIns\\kvx_MXF", "a<b&c\"d'e>", "<tag attr=\"x\">&amp;</tag>"},
        {"Brantor\\K&<\"'>", "plain", "x ]]> y"},
        {"Brantor\\Lines", "lines", "one\ntwo\r\nthree\tfour\r"},
        {"Brantor\\Space", " padded ", "  leading and trailing  "},
        {"Brantor\\Utf8", "Grüße", "日本語 — ü"},
        {"Brantor\\Ctl", "ctl", std::string("a\x01" "b\x1f" "c")},
    };
    for (const Case& c : cases)
        ASSERT_EQ(0, writeString(kShared, c.key, c.name, c.text));
    saveAndReopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name);
        EXPECT_TRUE(kvCFGKeyExists(kShared, c.key));
        EXPECT_EQ(c.text, readString(kShared, c.key, c.name));
    }
    // Nothing was reported as damaged.
    EXPECT_EQ(std::string::npos, logText().find("ERROR(kvCFG)"));
}

TEST_F(CfgStoreTest, SavingLeavesOnlyTheStoreFile) {
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Round", &i, 1));
        ASSERT_EQ(0, kvCFGSave(kShared, nullptr, 0));
    }
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, listFolder(configDir_));
    // An unchanged store is not written again.
    auto before = fs::last_write_time(storeFile());
    fs::last_write_time(storeFile(), before - std::chrono::hours(1));
    before = fs::last_write_time(storeFile());
    ASSERT_EQ(0, kvCFGSave(kShared, nullptr, 0));
    EXPECT_EQ(before, fs::last_write_time(storeFile()));
}

TEST_F(CfgStoreTest, DamagedFilesAreReportedKeptAndNotLost) {
    // A valid store to cut and spoil.
    uint32_t v = 7;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Kept", &v, 1));
    ASSERT_EQ(0, writeString(kShared, "XJQ\\Config", "Note", "some text"));
    saveAndReopen();
    const std::string valid = readFile(storeFile());
    ASSERT_FALSE(valid.empty());

    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"not XML", "this is not a configuration store\n"},
        {"empty", ""},
        {"other root", "<?xml version=\"1.0\"?>\n<Other/>\n"},
        {"bad number", "<LumrixConfig version=\"1\"><Key name=\"XJQ\"><Value name=\"n\" type=\"dword\" "
                       "value=\"12x\"/></Key></LumrixConfig>\n"},
        {"bad bytes", "<LumrixConfig version=\"1\"><Value name=\"b\" type=\"binary\" value=\"0g\"/></LumrixConfig>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvCFGClose(kShared, 0);
        for (const auto& name : listFolder(configDir_))
            fs::remove(configDir_ / name);
        writeFile(storeFile(), c.content);
        const size_t logBefore = logText().size();

        uint32_t got = 1234;
        EXPECT_NE(0, kvCFGValueDword(kShared, "XJQ\\Config", "Kept", &got, 0));
        EXPECT_EQ(1234u, got);
        const std::string log = logText().substr(logBefore);
        EXPECT_NE(std::string::npos, log.find("ERROR(kvCFG)")) << log;
        EXPECT_NE(std::string::npos, log.find("damaged")) << log;
        EXPECT_NE(std::string::npos, log.find(storeFile().string())) << log;

        // Nothing changed: saving leaves the damaged file alone.
        ASSERT_EQ(0, kvCFGSave(kShared, nullptr, 0));
        EXPECT_EQ(c.content, readFile(storeFile()));
        EXPECT_FALSE(fs::exists(configDir_ / "config.xml.bad"));

        // A change is saved, and the damaged file is kept beside it.
        v = 99;
        ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "New", &v, 1));
        saveAndReopen();
        EXPECT_EQ(c.content, readFile(configDir_ / "config.xml.bad"));
        got = 0;
        EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "New", &got, 0));
        EXPECT_EQ(99u, got);
    }
}

TEST_F(CfgStoreTest, AnEarlierDamagedCopyIsNotOverwritten) {
    writeFile(configDir_ / "config.xml.bad", "first damage");
    writeFile(storeFile(), "second damage");
    uint32_t v = 1;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "X", &v, 1));
    saveAndReopen();
    EXPECT_EQ("first damage", readFile(configDir_ / "config.xml.bad"));
    EXPECT_EQ("second damage", readFile(configDir_ / "config.xml.bad.1"));
}

TEST_F(CfgStoreTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kValues = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string key = "Brantor\\Threads\\T" + std::to_string(t);
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "v" + std::to_string(i);
                uint32_t v = static_cast<uint32_t>(t * 1000 + i);
                kvCFGValueDword(kShared, key.c_str(), name.c_str(), &v, 1);
                writeString(kShared, "Brantor\\Shared", (name + "_" + std::to_string(t)).c_str(),
                            "text " + std::to_string(v));
                if (i % 50 == 0)
                    kvCFGSave(kShared, nullptr, 0);
            }
        });
    for (auto& th : threads)
        th.join();
    saveAndReopen();
    for (int t = 0; t < kThreads; ++t) {
        const std::string key = "Brantor\\Threads\\T" + std::to_string(t);
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "v" + std::to_string(i);
            uint32_t v = 0;
            ASSERT_EQ(0, kvCFGValueDword(kShared, key.c_str(), name.c_str(), &v, 0)) << key << " " << name;
            ASSERT_EQ(static_cast<uint32_t>(t * 1000 + i), v);
            ASSERT_EQ("text " + std::to_string(t * 1000 + i),
                      readString(kShared, "Brantor\\Shared", (name + "_" + std::to_string(t)).c_str()));
        }
    }
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, listFolder(configDir_));
}

TEST_F(CfgStoreTest, TextReadsNeverPassTheCallersCapacity) {
    const std::string stored(100, 'x');
    ASSERT_EQ(0, writeString(kShared, "K", "long", stored));

    char buf[64];
    memset(buf, '#', sizeof buf);
    uint32_t len = 16;
    EXPECT_EQ(0, kvCFGValueString(kShared, "K", "long", buf, &len, 0));
    EXPECT_EQ(15u, len);
    EXPECT_EQ(std::string(15, 'x'), std::string(buf));
    for (size_t i = 16; i < sizeof buf; ++i)
        ASSERT_EQ('#', buf[i]) << i;
    EXPECT_NE(std::string::npos, logText().find("WARNING(kvCFG)"));

    // Size query, then a read of that size gets the whole text.
    len = 0;
    EXPECT_EQ(0, kvCFGValueString(kShared, "K", "long", nullptr, &len, 0));
    EXPECT_EQ(101u, len);
    std::vector<char> whole(len);
    EXPECT_EQ(0, kvCFGValueString(kShared, "K", "long", whole.data(), &len, 0));
    EXPECT_EQ(stored, std::string(whole.data()));

    // A length word of 0 means the default capacity.
    ASSERT_EQ(0, writeString(kShared, "K", "huge", std::string(1000, 'y')));
    std::vector<char> big(2048, '#');
    len = 0;
    EXPECT_EQ(0, kvCFGValueString(kShared, "K", "huge", big.data(), &len, 0));
    EXPECT_EQ(KV_CFG_DEFAULT_TEXT_CAPACITY - 1, len);
    EXPECT_EQ('\0', big[KV_CFG_DEFAULT_TEXT_CAPACITY - 1]);
    EXPECT_EQ('#', big[KV_CFG_DEFAULT_TEXT_CAPACITY]);
}

TEST_F(CfgStoreTest, TextWritesTakeTheGivenLength) {
    struct Case {
        const char* what;
        const char* buf;
        bool hasLen;
        uint32_t len;
        std::string stored;
    };
    static const char unterminated[4] = {'a', 'b', 'c', 'd'};
    const Case cases[] = {
        {"length without NUL", "hello", true, 5, "hello"},
        {"length with NUL", "hello", true, 6, "hello"},
        {"buffer larger than the text", "hi", true, 64, "hi"},
        {"shorter length", "hello", true, 3, "hel"},
        {"length 0", "hello", true, 0, "hello"},
        {"no length", "hello", false, 0, "hello"},
        {"not terminated within length", unterminated, true, 4, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t len = c.len;
        ASSERT_EQ(0, kvCFGValueString(kShared, "W", "t", const_cast<char*>(c.buf), c.hasLen ? &len : nullptr, 1));
        EXPECT_EQ(c.stored, readString(kShared, "W", "t"));
    }
}

TEST_F(CfgStoreTest, ByteBlocksAreNotCut) {
    const uint8_t data[64] = {1, 2, 3};
    uint32_t len = sizeof data;
    ASSERT_EQ(0, kvCFGValueBinary(kShared, "XJQ\\Internal0", "AudioMappingOutput", const_cast<uint8_t*>(data), &len, 1));
    uint8_t small[16];
    memset(small, 0xAA, sizeof small);
    len = sizeof small;
    EXPECT_EQ(KV_CFG_E_TOO_SMALL, kvCFGValueBinary(kShared, "XJQ\\Internal0", "AudioMappingOutput", small, &len, 0));
    EXPECT_EQ(64u, len);
    for (uint8_t b : small)
        EXPECT_EQ(0xAA, b);
    // Absent: size and buffer are left as they were.
    len = 16;
    EXPECT_NE(0, kvCFGValueBinary(kShared, "XJQ\\Internal0", "Missing", small, &len, 0));
    EXPECT_EQ(16u, len);
}

TEST_F(CfgStoreTest, EnumerationListsValuesThenSubKeysInStoreOrder) {
    uint32_t n = 26;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "Brantor\\PlugIns", "Count", &n, 1));
    ASSERT_EQ(0, writeString(kShared, "Brantor\\PlugIns", "Name", "plugins"));
    ASSERT_EQ(0, kvCFGAddKeyString(kShared, "Brantor\\PlugIns\\kvx_MXF", 0, 0, 0, 0));
    ASSERT_EQ(0, writeString(kShared, "Brantor\\PlugIns\\kvx_mov2", "Mode", "fast"));
    ASSERT_EQ(0, kvCFGAddKeyString(kShared, "Brantor\\PlugIns\\kvx_mov2\\Deep", 0, 0, 0, 0));
    saveAndReopen(); // order must survive the file too

    struct Entry {
        std::string name, text;
        int kind;
    };
    auto enumerate = [](const char* key) {
        std::vector<Entry> out;
        char name[KV_CFG_ENUM_BUFFER], text[KV_CFG_ENUM_BUFFER];
        int kind = -1;
        while (kvCFGGetNext(kShared, key, name, text, &kind) == 0) {
            out.push_back({name, text, kind});
            // A nested enumeration of another key does not disturb this one.
            std::string sub = std::string(key) + "\\" + name;
            int subKind = -1;
            char n2[KV_CFG_ENUM_BUFFER], t2[KV_CFG_ENUM_BUFFER];
            while (kvCFGGetNext(kShared, sub.c_str(), n2, t2, &subKind) == 0) {
            }
            if (out.size() > 10)
                break;
        }
        return out;
    };
    const std::vector<Entry> got = enumerate("Brantor\\PlugIns");
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("Count", got[0].name);
    EXPECT_EQ("26", got[0].text);
    EXPECT_EQ(KV_CFG_KIND_DWORD, got[0].kind);
    EXPECT_EQ("Name", got[1].name);
    EXPECT_EQ("plugins", got[1].text);
    EXPECT_EQ(KV_CFG_KIND_STRING, got[1].kind);
    EXPECT_EQ("kvx_MXF", got[2].name);
    EXPECT_EQ(KV_CFG_KIND_KEY, got[2].kind);
    EXPECT_EQ("kvx_mov2", got[3].name);

    EXPECT_EQ(1, kvCFGHasSubKey(kShared, "Brantor\\PlugIns"));
    EXPECT_EQ(1, kvCFGHasSubKey(kShared, "Brantor\\PlugIns\\kvx_mov2"));
    EXPECT_EQ(0, kvCFGHasSubKey(kShared, "Brantor\\PlugIns\\kvx_MXF"));
    EXPECT_EQ(0, kvCFGHasSubKey(kShared, "Brantor\\PlugIns\\Count"));
    EXPECT_TRUE(enumerate("Brantor\\Nothing").empty());

    // Deleting a value, then a sub-key with everything below it.
    EXPECT_EQ(0, kvCFGDeleteValue(kShared, "Brantor\\PlugIns", "Count"));
    EXPECT_EQ(0, kvCFGDeleteValue(kShared, "Brantor\\PlugIns", "kvx_mov2"));
    EXPECT_NE(0, kvCFGDeleteValue(kShared, "Brantor\\PlugIns", "kvx_mov2"));
    saveAndReopen();
    EXPECT_FALSE(kvCFGKeyExists(kShared, "Brantor\\PlugIns\\kvx_mov2\\Deep"));
    const std::vector<Entry> after = enumerate("Brantor\\PlugIns");
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("Name", after[0].name);
    EXPECT_EQ("kvx_MXF", after[1].name);
}

TEST_F(CfgStoreTest, OpenedStoresAreSeparateAndClosedHandlesAreRefused) {
    const fs::path profile = root_ / "profiles" / "My_Profile.brws";
    KVCFGHANDLE h = kvCFGOpen(profile.c_str(), 0);
    ASSERT_NE(0, h);
    ASSERT_NE(kShared, h);
    uint32_t v = 0;
    EXPECT_NE(0, kvCFGValueDword(h, "My_Profile", "Bitrate", &v, 0)); // a new, empty store
    v = 8000;
    ASSERT_EQ(0, kvCFGValueDword(h, "My_Profile", "Bitrate", &v, 1));
    ASSERT_EQ(0, kvCFGSave(h, profile.c_str(), 0));
    char path[512];
    EXPECT_EQ(static_cast<int>(profile.string().size()), kvCFGPath(h, path, sizeof path));
    EXPECT_EQ(profile.string(), path);
    ASSERT_EQ(0, kvCFGClose(h, 0));

    // A closed handle is refused, not sent to the shared store.
    v = 1;
    EXPECT_EQ(KV_CFG_E_HANDLE, kvCFGValueDword(h, "My_Profile", "Bitrate", &v, 1));
    EXPECT_EQ(KV_CFG_E_HANDLE, kvCFGClose(h, 0));
    EXPECT_FALSE(kvCFGKeyExists(kShared, "My_Profile"));

    KVCFGHANDLE again = kvCFGOpen(profile.c_str(), 0);
    v = 0;
    EXPECT_EQ(0, kvCFGValueDword(again, "my_profile", "bitrate", &v, 0));
    EXPECT_EQ(8000u, v);
    // Closing without save writes nothing (the editor's Reload relies on it).
    v = 1;
    ASSERT_EQ(0, kvCFGValueDword(again, "My_Profile", "Bitrate", &v, 1));
    ASSERT_EQ(0, kvCFGClose(again, 0));
    again = kvCFGOpen(profile.c_str(), 0);
    EXPECT_EQ(0, kvCFGValueDword(again, "My_Profile", "Bitrate", &v, 0));
    EXPECT_EQ(8000u, v);
    kvCFGClose(again, 0);
}

TEST_F(CfgStoreTest, SavesOfTwoWritersMergeInsteadOfOverwriting) {
    // Two stores on one file stand for two programs sharing config.xml.
    uint32_t v = 1;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Common", &v, 1));
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Gone", &v, 1));
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config\\OldKey", "x", &v, 1));
    saveAndReopen();
    KVCFGHANDLE a = kvCFGOpen(storeFile().c_str(), 0);
    KVCFGHANDLE b = kvCFGOpen(storeFile().c_str(), 0);
    v = 2;
    ASSERT_EQ(0, kvCFGValueDword(a, "XJQ\\Config", "Common", &v, 1));
    v = 10;
    ASSERT_EQ(0, kvCFGValueDword(a, "XJQ\\Config", "FromA", &v, 1));
    ASSERT_EQ(0, kvCFGSave(a, nullptr, 0));
    v = 20;
    ASSERT_EQ(0, kvCFGValueDword(b, "XJQ\\Config", "FromB", &v, 1));
    ASSERT_EQ(0, kvCFGDeleteValue(b, "XJQ\\Config", "Gone"));
    ASSERT_EQ(0, kvCFGDeleteValue(b, "XJQ\\Config", "OldKey"));
    ASSERT_EQ(0, kvCFGSave(b, nullptr, 0));
    kvCFGClose(a, 0);
    kvCFGClose(b, 0);

    for (auto [name, want] : {std::pair<const char*, uint32_t>{"Common", 2}, {"FromA", 10}, {"FromB", 20}}) {
        SCOPED_TRACE(name);
        uint32_t got = 0;
        EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", name, &got, 0));
        EXPECT_EQ(want, got);
    }
    EXPECT_NE(0, kvCFGValueDword(kShared, "XJQ\\Config", "Gone", &v, 0));
    EXPECT_FALSE(kvCFGKeyExists(kShared, "XJQ\\Config\\OldKey"));
}

TEST_F(CfgStoreTest, ClosingAndSwitchingTheFolderReadsTheOtherStore) {
    uint32_t v = 1;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Where", &v, 1));
    saveAndReopen();
    const fs::path other = root_ / "other";
    setenv("LUMRIX_CONFIG_DIR", other.c_str(), 1);
    ASSERT_EQ(0, kvCFGClose(kShared, 0));
    char path[512];
    kvCFGPath(kShared, path, sizeof path);
    EXPECT_EQ((other / "config.xml").string(), path);
    EXPECT_NE(0, kvCFGValueDword(kShared, "XJQ\\Config", "Where", &v, 0));
    v = 2;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Where", &v, 1));
    saveAndReopen();
    EXPECT_TRUE(fs::exists(other / "config.xml"));

    // Other channel numbers name the shared store as well.
    uint32_t got = 0;
    EXPECT_EQ(0, kvCFGValueDword(0, "XJQ\\Config", "Where", &got, 0));
    EXPECT_EQ(2u, got);
}

TEST_F(CfgStoreTest, DisabledSavesWriteNothingUntilEnabled) {
    uint32_t v = 1;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "X", &v, 1));
    kvCFGDisableSave(1);
    EXPECT_EQ(KV_CFG_E_SAVE_DISABLED, kvCFGSave(kShared, nullptr, 0));
    EXPECT_FALSE(fs::exists(storeFile()));
    EXPECT_TRUE(kvCFGIsModified(kShared));
    kvCFGDisableSave(0);
    EXPECT_EQ(0, kvCFGSave(kShared, nullptr, 0));
    EXPECT_TRUE(fs::exists(storeFile()));
    EXPECT_FALSE(kvCFGIsModified(kShared));
}

TEST_F(CfgStoreTest, DefaultNameChoosesTheSharedStoreFile) {
    char name[64];
    EXPECT_EQ(6, kvCFGGetDefaultName(name, sizeof name));
    EXPECT_STREQ("config", name);
    for (const char* bad : {"", "../up", "a/b", "x..y"})
        EXPECT_EQ(KV_CFG_E_ARG, kvCFGSetDefaultName(bad)) << bad;
    ASSERT_EQ(0, kvCFGSetDefaultName("CorvaneScope"));
    kvCFGClose(kShared, 0);
    uint32_t v = 3;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Config", "Scope", &v, 1));
    saveAndReopen();
    EXPECT_TRUE(fs::exists(configDir_ / "CorvaneScope.xml"));
    EXPECT_FALSE(fs::exists(storeFile()));
    char small[4];
    kvCFGGetDefaultName(small, sizeof small);
    EXPECT_STREQ("Cor", small);
    ASSERT_EQ(0, kvCFGSetDefaultName("config"));
}

TEST_F(CfgStoreTest, NullArgumentsAreRefused) {
    uint32_t v = 0;
    uint32_t len = 4;
    char buf[4];
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGValueDword(kShared, nullptr, "n", &v, 0));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGValueDword(kShared, "k", nullptr, &v, 1));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGValueDword(kShared, "k", "n", nullptr, 0));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGValueString(kShared, "k", "n", nullptr, &len, 1));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGValueBinary(kShared, "k", "n", buf, nullptr, 1));
    EXPECT_EQ(0, kvCFGKeyExists(kShared, nullptr));
    int kind = -1;
    EXPECT_EQ(-1, kvCFGGetNext(kShared, nullptr, buf, buf, &kind));
    EXPECT_FALSE(kvCFGIsModified(kShared));
}

} // namespace

TEST_F(CfgStoreTest, RunOnlyValuesAnswerReadsAndNeverReachTheFile) {
    uint32_t n = 3;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "ProductionMode", &n, 1));
    ASSERT_EQ(0, writeString(kShared, "Ambrel", "URL", "srt://keep:1"));
    saveAndReopen();
    const std::string before = readFile(storeFile());

    ASSERT_EQ(0, kvCFGSetRunValueDword("XJQ\\Advanced\\DevIO", "ProductionMode", 0));
    ASSERT_EQ(0, kvCFGSetRunValueDword("XJQ\\Advanced\\DevIO", "EnableAmbrelOut", 1));
    ASSERT_EQ(0, kvCFGSetRunValueString("Ambrel", "URL", "webrtc://0.0.0.0:9000"));
    // Reads of the shared store see the run-only values, whatever the case of
    // the names; a store opened by path does not.
    n = 77;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "xjq\\advanced\\devio", "productionmode", &n, 0));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, kvCFGValueDword(5, "XJQ\\Advanced\\DevIO", "EnableAmbrelOut", &n, 0));
    EXPECT_EQ(1u, n);
    EXPECT_EQ("webrtc://0.0.0.0:9000", readString(kShared, "Ambrel", "URL"));
    KVCFGHANDLE own = kvCFGOpen(storeFile().c_str(), 0);
    ASSERT_NE(0, own);
    EXPECT_EQ("srt://keep:1", readString(own, "Ambrel", "URL"));
    kvCFGClose(own, 0);

    // A write of a run-only value changes the run-only value alone; saving,
    // and closing with a save, write none of them.
    n = 5;
    ASSERT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "ProductionMode", &n, 1));
    ASSERT_EQ(0, writeString(kShared, "Ambrel", "URL", "webrtc://0.0.0.0:9001"));
    n = 0;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "ProductionMode", &n, 0));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, kvCFGSave(kShared, nullptr, 0));
    EXPECT_EQ(0, kvCFGClose(kShared, 1));
    EXPECT_EQ(before, readFile(storeFile()));
    // The overlay outlives a close of the shared store, until it is cleared.
    EXPECT_EQ("webrtc://0.0.0.0:9001", readString(kShared, "Ambrel", "URL"));

    EXPECT_EQ(0, kvCFGClearRunValue("Ambrel", "URL"));
    EXPECT_EQ(KV_CFG_E_NOT_FOUND, kvCFGClearRunValue("Ambrel", "URL"));
    EXPECT_EQ("srt://keep:1", readString(kShared, "Ambrel", "URL"));
    kvCFGClearRunValues();
    n = 77;
    EXPECT_EQ(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "ProductionMode", &n, 0));
    EXPECT_EQ(3u, n);
    EXPECT_NE(0, kvCFGValueDword(kShared, "XJQ\\Advanced\\DevIO", "EnableAmbrelOut", &n, 0));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGSetRunValueDword(nullptr, "x", 1));
    EXPECT_EQ(KV_CFG_E_ARG, kvCFGSetRunValueString("k", nullptr, "x"));
}

namespace {

// A plug-in's settings in one pass: missing values are created with their
// defaults and saved once; present ones are read; an all-ones number counts
// as missing only when asked.
TEST_F(CfgStoreTest, PluginSettingsAreReadAndMissingOnesCreatedAndSaved) {
    const char* key = "Brantor\\PlugIns\\Test";
    uint32_t present = 9;
    ASSERT_EQ(0, kvCFGValueDword(kShared, key, "Present", &present, 1));
    uint32_t unset = 0xFFFFFFFFu;
    ASSERT_EQ(0, kvCFGValueDword(kShared, key, "Unset", &unset, 1));
    ASSERT_EQ(0, writeString(kShared, key, "Named", "kept"));
    saveAndReopen();

    for (bool allOnesIsUnset : {false, true}) {
        SCOPED_TRACE(allOnesIsUnset);
        kvCFGClose(kShared, 0);
        uint32_t a = 0, b = 0, c = 0;
        char named[16] = "x", fresh[4] = "x";
        const KvCfgDword dwords[] = {{"Present", 1, &a}, {"Unset", 2, &b}, {"Missing", 3, &c}};
        const KvCfgText texts[] = {{"Named", "def", named, sizeof named}, {"Fresh", "long default", fresh, sizeof fresh}};
        EXPECT_TRUE(kvCfgReadDefaults(key, dwords, 3, texts, 2, allOnesIsUnset));
        EXPECT_EQ(9u, a);
        EXPECT_EQ(allOnesIsUnset ? 2u : 0xFFFFFFFFu, b);
        EXPECT_EQ(3u, c);
        EXPECT_STREQ("kept", named);
        EXPECT_STREQ("lon", fresh);  // cut to the caller's buffer
        // Saved: a fresh read of the file has them, and nothing is created again.
        ASSERT_EQ(0, kvCFGClose(kShared, 0));
        uint32_t v = 0;
        EXPECT_EQ(0, kvCFGValueDword(kShared, key, "Missing", &v, 0));
        EXPECT_EQ(3u, v);
        EXPECT_EQ("long default", readString(kShared, key, "Fresh"));
        EXPECT_FALSE(kvCfgReadDefaults(key, dwords, 3, texts, 2, allOnesIsUnset));
        // Back to the stored state of the first round for the next one.
        ASSERT_EQ(0, kvCFGDeleteValue(kShared, key, "Missing"));
        ASSERT_EQ(0, kvCFGDeleteValue(kShared, key, "Fresh"));
        ASSERT_EQ(0, kvCFGValueDword(kShared, key, "Unset", &unset, 1));
        saveAndReopen();
    }
}

}  // namespace
