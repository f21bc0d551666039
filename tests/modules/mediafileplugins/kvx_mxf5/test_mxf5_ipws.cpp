// The asset manager: with notification on and an endpoint set, mfcopy into type 135 posts one
// CheckInAAF and one SetHeadframe request to ENDPOINT/services/Assets of a
// loopback stub (python3, started by the test): well-formed envelopes
// (xmllint) whose payloads decode (base64 -d) to the clip's AAF file and
// to a JPEG of its first picture, their texts XML-escaped, the password
// from its private file and never in the log; plain http is warned of. A
// stub that never answers leaves the clip written and the failure logged,
// and an https peer whose certificate cannot be checked gets no request; an
// endpoint and a URI of thousands of characters are used whole. A recorder's new clip
// name renames the asset; the settings' defaults go into a fresh store,
// and UMID naming and the identifiers handed back show in the files. In
// partial-file mode a first and a final AAF are both checked in; an
// AAF-only clip is checked in with no head frame; closing a closed clip
// again changes no file and sends nothing.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>

#include <configscratch.h>
#include <programrun.h>
#include <toolrun.h>

#include "clipcore.h"
#include "hostwrite.h"
#include "kvcfg.h"
#include "mediacmd.h"
#include "ipwsstub.h"
#include "mxf5hostutil.h"
#include "mxf5testutil.h"
#include "../plugin_test_util.h"

#include <functional>
#include <memory>
#include <string>

namespace {

using lumrixtest::run;
using mxf5test::q;
using mxf5test::tool;
using mxf5test::setText150;
using mxf5test::getText150;
using mxf5test::writeClip;
using ipwstest::PrivateSettings;
using ipwstest::Request;
using ipwstest::Stub;
using ipwstest::configure;
using ipwstest::readRequest;
using ipwstest::setText;


std::string makeSource(const lumrixtest::ProgramTempDir& dir)
{
  const std::string src = dir / "src.mov";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dnxhd -b:v 36M "
      "-pix_fmt yuv422p -c:a pcm_s24le " + q(src));
  return src;
}

TEST(Mxf5Ipws, TheClipFileIsCheckedInAndItsHeadFrameSent)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "python3", "xmllint", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  const std::string src = makeSource(dir);
  Stub stub(dir.path, 2);
  ASSERT_GT(stub.port(), 0);
  configure(config.dir(), stub.port());
  // The head-frame picture is made in the temporary folder and removed.
  ASSERT_EQ(system(("mkdir " + q(dir / "tmp")).c_str()), 0);
  const std::string log = run("TMPDIR=" + q(dir / "tmp") + " '" + tool("mfcopy") + "' -i " + q(src) + " " +
                              q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  stub.finish();
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  EXPECT_NE(log.find("SetAAFReturn: <ok>checked in</ok>"), std::string::npos) << log;
  EXPECT_NE(log.find("SetHeadFrameReturn: <ok>checked in</ok>"), std::string::npos) << log;
  EXPECT_EQ(run("ls -A " + q(dir / "tmp")), "");
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << "the password is in the log";
  EXPECT_NE(log.find("is not reached over https: its credentials go in clear"), std::string::npos) << log;

  const Request checkIn = readRequest(dir / "request1", "<typ:AAF>\n", "      </typ:AAF>");
  EXPECT_EQ(checkIn.path, "/services/Assets");
  EXPECT_EQ(checkIn.type, "application/xop+xml; charset=utf-8; type=\"text/xml; charset=utf-8\"");
  EXPECT_EQ(run("xmllint --noout " + q(dir / "request1.xml") + " 2>&1"), "");
  EXPECT_NE(checkIn.body.find("<typ:Username>edit&amp;cut</typ:Username>"), std::string::npos) << checkIn.body.substr(0, 600);
  EXPECT_NE(checkIn.body.find("<typ:Password>s3cr&quot;t</typ:Password>"), std::string::npos);
  EXPECT_NE(checkIn.body.find("<typ:InterplayURI>interplay://WG1/Projects/News&lt;1&gt;</typ:InterplayURI>"),
            std::string::npos);
  EXPECT_EQ(run("base64 -d " + q(dir / "request1.b64") + " | cmp - " + q(dir / "take1.aaf") + " && echo same"), "same");

  // The head frame names the clip's material package as ffprobe reads it.
  const Request head = readRequest(dir / "request2", "<typ:Headframe>\n", "      </typ:Headframe>");
  EXPECT_EQ(head.path, "/services/Assets");
  EXPECT_EQ(head.type, "application/xml");
  EXPECT_EQ(run("xmllint --noout " + q(dir / "request2.xml") + " 2>&1"), "");
  std::string umid = run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " +
                         q(dir / "take1_V01.mxf"));
  ASSERT_EQ(umid.size(), 66u) << umid;
  std::string mobid;
  for (size_t i = 2; i < umid.size(); ++i) {
    if (i == 2 + 26 || i == 2 + 32 || i == 2 + 48 || i == 2 + 60) mobid += '-';
    mobid += char(tolower(umid[i]));
  }
  EXPECT_NE(head.body.find("<typ:InterplayURI>interplay://WG1/Projects/News&lt;1&gt;?mobid=" + mobid +
                           "</typ:InterplayURI>"),
            std::string::npos)
      << mobid << "\n" << head.body.substr(0, 700);
  EXPECT_NE(head.body.find("<typ:AspectRatio>16x9</typ:AspectRatio>"), std::string::npos);
  ASSERT_EQ(system(("base64 -d " + q(dir / "request2.b64") + " > " + q(dir / "head.jpg")).c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + q(dir / "head.jpg")),
            "mjpeg,480,270");
}

// An endpoint and a clip URI of several thousand characters each (past
// any fixed buffer) are used whole: the requests reach the endpoint's own
// path and the envelopes name the whole URI.
TEST(Mxf5Ipws, EndpointAndUriOfAnyLengthAreUsedWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "python3", "xmllint", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  const std::string src = makeSource(dir);
  Stub stub(dir.path, 2);
  ASSERT_GT(stub.port(), 0);
  configure(config.dir(), stub.port());
  std::string path, uri = "interplay://WG1/Projects";
  for (int i = 0; path.size() < 6000; ++i) path += "/segment" + std::to_string(i);
  for (int i = 0; uri.size() < 6000; ++i) uri += "/folder" + std::to_string(i);
  setText("Brantor\\PlugIns\\AMT", "IPWS_Notify_EndPoint", "http://127.0.0.1:" + std::to_string(stub.port()) + path);
  setText("Brantor\\PlugIns\\AMT", "IPWS_Notify_URI", uri);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  stub.finish();
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log.substr(0, 2000);
  EXPECT_NE(log.find("SetAAFReturn: <ok>checked in</ok>"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("SetHeadFrameReturn: <ok>checked in</ok>"), std::string::npos) << log.substr(0, 2000);
  const Request checkIn = readRequest(dir / "request1", "<typ:AAF>\n", "      </typ:AAF>");
  EXPECT_EQ(checkIn.path, path + "/services/Assets");
  EXPECT_EQ(run("xmllint --noout " + q(dir / "request1.xml") + " 2>&1"), "");
  EXPECT_NE(checkIn.body.find("<typ:InterplayURI>" + uri + "/News&lt;1&gt;</typ:InterplayURI>"), std::string::npos)
      << checkIn.body.substr(0, 600);
  EXPECT_EQ(run("base64 -d " + q(dir / "request1.b64") + " | cmp - " + q(dir / "take1.aaf") + " && echo same"), "same");
  const Request head = readRequest(dir / "request2", "<typ:Headframe>\n", "      </typ:Headframe>");
  EXPECT_EQ(head.path, path + "/services/Assets");
  EXPECT_NE(head.body.find("<typ:InterplayURI>" + uri + "/News&lt;1&gt;?mobid="), std::string::npos);
}

TEST(Mxf5Ipws, ASilentAssetManagerLeavesTheClipAndLogsTheFailure)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  const std::string src = makeSource(dir);
  Stub stub(dir.path, 0);
  ASSERT_GT(stub.port(), 0);
  configure(config.dir(), stub.port(), 3);
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  stub.finish();
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  EXPECT_NE(log.find("check-in of " + (dir / "take1.aaf")), std::string::npos) << log;
  EXPECT_NE(log.find("failed (-1)"), std::string::npos) << log;
  EXPECT_TRUE(lumrixtest::exists(dir / "take1.aaf"));
  EXPECT_EQ(run("ffprobe -v error " + q(dir / "take1_V01.mxf") + " 2>&1"), "");
}

// Item 150 through the host: a text set (behind the sender's tag) or
// got; the answer is the block's value field.


// A TLS peer on loopback whose certificate (self-signed, made by the
// test) nobody vouches for: each connection's handshake is tried and what
// came of it kept (OUT/tlsN: the first bytes read inside the channel, or
// OUT/refusedN); a plain "END" from the test ends it.
const char* const kTlsStub = R"(import socket, ssl, sys
out, cert, key = sys.argv[1:4]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
n = 0
while True:
    c, _ = s.accept()
    if c.recv(3, socket.MSG_PEEK) == b'END':
        break
    n += 1
    try:
        t = ctx.wrap_socket(c, server_side=True)
        data = t.recv(65536)
        open(out + '/tls' + str(n), 'wb').write(data)
        t.close()
    except (ssl.SSLError, OSError) as e:
        open(out + '/refused' + str(n), 'w').write(type(e).__name__)
)";

// An https asset manager whose certificate cannot be checked gets nothing:
// the handshake is refused, no request (and so no password) passes, the
// failure is logged and the clip stands; no clear-text warning for https.
TEST(Mxf5Ipws, AnUncheckableCertificateGetsNoRequest)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "openssl");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  const std::string src = makeSource(dir);
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                "-keyout " + q(dir / "key.pem") + " -out " + q(dir / "cert.pem") + " 2>/dev/null && echo made"),
            "made");
  FILE* f = fopen((dir / "tls.py").c_str(), "w");
  ASSERT_TRUE(f);
  fputs(kTlsStub, f);
  fclose(f);
  FILE* pipe = popen(("python3 " + q(dir / "tls.py") + " " + q(dir.path) + " " + q(dir / "cert.pem") + " " +
                      q(dir / "key.pem")).c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[32] = "";
  const int port = fgets(line, sizeof line, pipe) ? atoi(line) : 0;
  ASSERT_GT(port, 0);
  configure(config.dir(), port);
  setText("Brantor\\PlugIns\\AMT", "IPWS_Notify_EndPoint", "https://127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  run("python3 -c \"import socket; socket.create_connection(('127.0.0.1', " + std::to_string(port) + ")).sendall(b'END')\"");
  pclose(pipe);
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  EXPECT_NE(log.find("check-in of " + (dir / "take1.aaf")), std::string::npos) << log;
  EXPECT_EQ(log.find("not reached over https"), std::string::npos) << log;
  EXPECT_TRUE(lumrixtest::exists(dir / "refused1")) << "the writer never tried the peer";
  EXPECT_EQ(run("cd " + q(dir.path) + " && ls tls[0-9]* 2>/dev/null"), "") << "a request passed an unchecked certificate";
  EXPECT_TRUE(lumrixtest::exists(dir / "take1.aaf"));
  EXPECT_EQ(run("ffprobe -v error " + q(dir / "take1_V01.mxf") + " 2>&1"), "");
}

// A recorder drives the plug-in itself: the asset's identifier, the tape
// name and the AAF's folder are set before the first picture, and a new
// clip name while recording renames the asset (Rename, at once and once
// more after the clip is checked in).
TEST(Mxf5Ipws, ANewClipNameRenamesTheAssetNowAndAfterTheCheckIn)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "xmllint", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  Stub stub(dir.path, 4);
  ASSERT_GT(stub.port(), 0);
  configure(config.dir(), stub.port());
  ASSERT_EQ(system(("mkdir " + q(dir / "aaf") + " " + q(dir / "tmp")).c_str()), 0);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  writeClip(
      dir / "take1.mxf",
      [&](MFHANDLE* h) {
        MEDIACMD cmd;
        // No asset yet: nothing to rename, nothing sent.
        EXPECT_EQ(setText150(h, 0, "early", &cmd), 0xFFFFFFFFu);
        EXPECT_EQ(getText150(h, 1), "") << "the AAF path before the first picture";
        EXPECT_EQ(getText150(h, 81), "");
        EXPECT_EQ(setText150(h, 81, "asset&1", &cmd), 81u);
        EXPECT_EQ(getText150(h, 81), "asset&1");
        EXPECT_EQ(setText150(h, 5, "source-5", &cmd), 5u);
        EXPECT_EQ(getText150(h, 5), "source-5");
        EXPECT_EQ(setText150(h, 79, std::string(4096, 'x'), &cmd), 79u); // too long: ignored
        EXPECT_EQ(setText150(h, 79, dir / "aaf", &cmd), 79u);
      },
      [&](MFHANDLE* h, size_t f) {
        if (f != 1) return;
        MEDIACMD cmd;
        EXPECT_EQ(getText150(h, 1), dir / "aaf/take1.aaf");
        EXPECT_EQ(setText150(h, 0, "take 1 <final>", &cmd), 0u);
      });
  stub.finish();
  unsetenv("TMPDIR");
  EXPECT_TRUE(lumrixtest::exists(dir / "aaf/take1.aaf"));
  EXPECT_FALSE(lumrixtest::exists(dir / "take1.aaf"));
  EXPECT_EQ(run("ffprobe -v error " + q(dir / "take1_V01.mxf") + " 2>&1"), "");

  // Rename, CheckInAAF, SetHeadframe, Rename again, in that order.
  const char* const kOpen[4] = {"<typ:Rename>", "<typ:AAF>\n", "<typ:Headframe>\n", "<typ:Rename>"};
  const char* const kClose[4] = {"</typ:Rename>", "      </typ:AAF>", "      </typ:Headframe>", "</typ:Rename>"};
  for (int i = 0; i < 4; ++i) {
    const std::string file = dir / ("request" + std::to_string(i + 1));
    const Request r = readRequest(file, kOpen[i], kClose[i]);
    EXPECT_EQ(r.path, "/services/Assets") << i;
    EXPECT_EQ(run("xmllint --noout " + q(file + ".xml") + " 2>&1"), "") << i;
    EXPECT_NE(r.body.find(kOpen[i]), std::string::npos) << i << ": " << r.body.substr(0, 600);
    if (i == 0 || i == 3) {
      EXPECT_EQ(r.type, "application/xop+xml; charset=utf-8; type=\"text/xml; charset=utf-8\"");
      EXPECT_NE(r.body.find("<typ:InterplayAssetURI>interplay://WG1/Projects/News&lt;1&gt;/asset&amp;1"
                            "</typ:InterplayAssetURI>\n      <typ:Name>take 1 &lt;final&gt;</typ:Name>"),
                std::string::npos)
          << r.body;
      const std::string end = "</soapenv:Body>\n</soapenv:Envelope>"; // no final line feed
      EXPECT_TRUE(r.body.size() > end.size() && r.body.compare(r.body.size() - end.size(), end.size(), end) == 0);
    }
  }
  EXPECT_EQ(run("base64 -d " + q(dir / "request2.b64") + " | cmp - " + q(dir / "aaf/take1.aaf") + " && echo same"),
            "same");
  EXPECT_FALSE(lumrixtest::exists(dir / "request5"));
}


// A partial recording: with partial-file mode on and the host's span of
// the clip (item 35: start 1, two frames; legacy timing), Close writes
// NAME_first.aaf over the track files' own packages and then NAME.aaf
// with file packages of its own (new UMIDs, no locator) that its material
// tracks name; both span the host's two frames from its start, and both
// are checked in, the first one first.
TEST(Mxf5Ipws, PartialFileModeChecksInAFirstAndAFinalClipFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3", "xmllint", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  Stub stub(dir.path, 3);
  ASSERT_GT(stub.port(), 0);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAvid", "KVAvid_PFRMode_On", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAvid", "KVAvid_LegacyTiming_On", &on, 1), KV_CFG_OK);
  configure(config.dir(), stub.port());
  ASSERT_EQ(system(("mkdir " + q(dir / "tmp")).c_str()), 0);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  writeClip(dir / "take1.mxf", [&](MFHANDLE* h) {
    MEDIACMD cmd;
    mcmdBuildSetItem(&cmd, 35, 1);
    cmd.end = 2;
    EXPECT_EQ(mfSetMode(h, &cmd), 1u);
  });
  stub.finish();
  unsetenv("TMPDIR");
  const std::string video = dir / "take1_V01.mxf", first = dir / "take1_first.aaf", last = dir / "take1.aaf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1"), "");
  const std::string material = run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " + q(video));
  const std::string filePackage =
      run("ffprobe -v error -show_entries stream_tags=file_package_umid -of csv=p=0 " + q(video) + " | cut -d, -f1");
  ASSERT_EQ(filePackage.size(), 66u);

  for (const std::string& aaf : {first, last}) {
    SCOPED_TRACE(aaf);
    const bool isFirst = aaf == first;
    EXPECT_EQ(run("mediainfo --Inform='General;%Format_Settings%' " + q(aaf)), "Closed / Complete");
    const mxf5test::PackageView v = mxf5test::readPackages(aaf);
    ASSERT_TRUE(v.read);
    EXPECT_EQ(v.material, material);
    ASSERT_EQ(v.tracks.size(), 1u);
    EXPECT_EQ(v.tracks[0].duration, 2);
    EXPECT_EQ(v.startTimecode, 0);
    size_t files = 0;
    for (const auto& p : v.sources) {
      if (p.tape) continue;
      ++files;
      EXPECT_EQ(p.name, "take1");
      EXPECT_EQ(p.startPosition, 1);
      EXPECT_EQ(p.containerDuration, 3);
      EXPECT_EQ(v.tracks[0].source, p.uid);
      if (isFirst) {
        EXPECT_EQ(p.uid, filePackage);
        EXPECT_EQ(p.url, "file://" + video);
      } else {
        EXPECT_NE(p.uid, filePackage);
        EXPECT_EQ(p.url, "");
      }
    }
    EXPECT_EQ(files, 1u);
  }
  // The track file keeps its own package, not the final file's.
  EXPECT_EQ(mxf5test::readPackages(video).tracks.at(0).source, filePackage);

  const char* const kOpen[3] = {"<typ:AAF>\n", "<typ:AAF>\n", "<typ:Headframe>\n"};
  const char* const kClose[3] = {"      </typ:AAF>", "      </typ:AAF>", "      </typ:Headframe>"};
  for (int i = 0; i < 3; ++i) {
    const std::string file = dir / ("request" + std::to_string(i + 1));
    const Request r = readRequest(file, kOpen[i], kClose[i]);
    EXPECT_EQ(r.path, "/services/Assets") << i;
    EXPECT_EQ(run("xmllint --noout " + q(file + ".xml") + " 2>&1"), "") << i;
    EXPECT_NE(r.body.find(kOpen[i]), std::string::npos) << i;
  }
  EXPECT_EQ(run("base64 -d " + q(dir / "request1.b64") + " | cmp - " + q(first) + " && echo same"), "same");
  EXPECT_EQ(run("base64 -d " + q(dir / "request2.b64") + " | cmp - " + q(last) + " && echo same"), "same");
  EXPECT_FALSE(lumrixtest::exists(dir / "request4"));
}

// Ends a stub that still waits for a request with one of the test's own
// (path /end): the plug-in's requests all go before it, so what the stub
// kept before it is all the plug-in sent.
void endStub(int port)
{
  run("python3 -c \"import urllib.request as u; u.urlopen(u.Request('http://127.0.0.1:" + std::to_string(port) +
      "/end', data=b'end')).read()\"");
}

// With the AAF-only setting, mfcopy's clip is its AAF alone: it is checked
// in, and no head frame is tried (there is no picture file to take one
// from).
TEST(Mxf5Ipws, AnAafOnlyClipIsCheckedInWithoutAHeadFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "python3", "xmllint", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  const std::string src = makeSource(dir);
  Stub stub(dir.path, 2);
  ASSERT_GT(stub.port(), 0);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAvid", "KVAvid_AAFOnly_On", &on, 1), KV_CFG_OK);
  configure(config.dir(), stub.port());
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  endStub(stub.port());
  stub.finish();
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  EXPECT_NE(log.find("SetAAFReturn: <ok>checked in</ok>"), std::string::npos) << log;
  EXPECT_EQ(log.find("ead-frame"), std::string::npos) << log;
  EXPECT_EQ(log.find("HeadFrame"), std::string::npos) << log;
  EXPECT_TRUE(lumrixtest::exists(dir / "take1.aaf"));
  EXPECT_FALSE(lumrixtest::exists(dir / "take1_V01.mxf"));
  const Request checkIn = readRequest(dir / "request1", "<typ:AAF>\n", "      </typ:AAF>");
  EXPECT_EQ(checkIn.path, "/services/Assets");
  EXPECT_NE(checkIn.body.find("<typ:AAF>"), std::string::npos);
  EXPECT_EQ(run("xmllint --noout " + q(dir / "request1.xml") + " 2>&1"), "");
  EXPECT_EQ(run("base64 -d " + q(dir / "request1.b64") + " | cmp - " + q(dir / "take1.aaf") + " && echo same"), "same");
  const Request next = readRequest(dir / "request2", "", "");
  EXPECT_EQ(next.path, "/end") << "the plug-in sent a second request: " << next.body.substr(0, 400);
  EXPECT_EQ(next.body.find("Headframe"), std::string::npos);
  EXPECT_FALSE(lumrixtest::exists(dir / "request3"));
}

// The host closes an object and then deletes it, and the delete closes it
// once more. Driven through the plug-in's own entries as the host drives
// them, a second MFX_CLOSE and the delete after it leave every file as the
// first close left it (names, sizes, times and bytes), and the asset
// manager hears of the clip once.
TEST(Mxf5Ipws, ASecondCloseWritesNothing)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "python3", "base64");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5ipws", "LUMRIX_KEEP_MXF5");
  Stub stub(dir.path, 3);
  ASSERT_GT(stub.port(), 0);
  configure(config.dir(), stub.port());
  ASSERT_EQ(system(("mkdir " + q(dir / "tmp")).c_str()), 0);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  pt::Plugin plugin("kvx_MXF5.k3q");
  ASSERT_TRUE(plugin.ok());
  const std::string& raw = mxf5test::clipFrames();
  ASSERT_EQ(raw.size(), 3 * mxf5test::kClipFrameBytes);
  const std::string path = dir / "take1.mxf";
  CAMediaFile* o = plugin.open(nullptr, path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_CREATE_ALWAYS, 135);
  ASSERT_NE(o, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid = mxf5test::clipVideo();
  EXPECT_EQ(o->SetFileInfo(1, &sys, &vid, nullptr, nullptr), 0u);
  for (size_t f = 0; f < 3; ++f) {
    const std::string picture = raw.substr(f * mxf5test::kClipFrameBytes, mxf5test::kClipFrameBytes);
    DFRAME rec = mxf8test::frameRecord(picture);
    EXPECT_EQ(o->Write(MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
  }
  uint64_t zero = 0;
  EXPECT_EQ(plugin.media(o, MFX_CLOSE, &zero), 0);
  // Every file of the folder (the stub's kept requests among them) with its
  // size, modification time and checksum.
  const std::string state = "cd " + q(dir.path) + " && find . -type f | sort | xargs stat -c '%n %s %y' && " +
                            "find . -type f | sort | xargs md5sum";
  const std::string closed = run(state);
  ASSERT_NE(closed.find("./take1.aaf"), std::string::npos) << closed;
  ASSERT_NE(closed.find("./take1_V01.mxf"), std::string::npos) << closed;
  ASSERT_NE(closed.find("./request2"), std::string::npos) << "check-in and head frame after the first close";
  EXPECT_EQ(plugin.media(o, MFX_CLOSE, &zero), 0);
  EXPECT_EQ(run(state), closed) << "the second close";
  plugin.destroy(o);
  EXPECT_EQ(run(state), closed) << "the delete";
  endStub(stub.port());
  stub.finish();
  unsetenv("TMPDIR");
  // One check-in of the AAF as the first close left it, one head frame,
  // then the test's own request.
  EXPECT_NE(readRequest(dir / "request1", "<typ:AAF>\n", "      </typ:AAF>").body.find("<typ:AAF>"), std::string::npos);
  EXPECT_EQ(run("base64 -d " + q(dir / "request1.b64") + " | cmp - " + q(dir / "take1.aaf") + " && echo same"), "same");
  EXPECT_NE(readRequest(dir / "request2", "", "").body.find("<typ:Headframe>"), std::string::npos);
  EXPECT_EQ(readRequest(dir / "request3", "", "").path, "/end");
  EXPECT_FALSE(lumrixtest::exists(dir / "request4"));
}

std::string probeTag(const std::string& path, const char* entries)
{
  return run("ffprobe -v error -show_entries " + std::string(entries) + " -of default=nw=1:nk=1 " + q(path));
}

// A fresh store gets every setting's default; with UMID naming on the
// clip's names carry the material package's suffix, and the package
// identifiers the host hands back (a UMID's text, a GUID's text) are the
// clip's unless restoring is off.
TEST(Mxf5Settings, DefaultsAreWrittenAndUmidNamingAndRestoredIdsShowInTheFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5set", "LUMRIX_KEEP_MXF5");
  {
    MFHANDLE h = mfOpen((dir / "none.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                        0, 135);
    ASSERT_TRUE(h);
    EXPECT_EQ(mfClose(&h), 0u);
  }
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 0), KV_CFG_OK); // read back what was saved
  const char* avid = "Brantor\\PlugIns\\KVAvid";
  const struct {
    const char* name;
    uint32_t value;
  } numbers[] = {{"HeadFrameOffset", 150}, {"IPWS_Notify_Enable", 0}, {"KVAvid_Restore_On", 1},
                 {"KVAvid_IsisNexisWrite_On", 0}, {"KVAvid_LegacyTiming_On", 0}, {"KVAvid_PFRMode_On", 0},
                 {"KVAvid_AAFOnly_On", 0}, {"KVAvid_UMIDNaming_On", 0}};
  for (const auto& n : numbers) {
    uint32_t v = 0xFFFF;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, avid, n.name, &v, 0), KV_CFG_OK) << n.name;
    EXPECT_EQ(v, n.value) << n.name;
  }
  const struct {
    const char *key, *name, *value;
  } texts[] = {{avid, "DefaultTapename", "Tapename"}, {avid, "IPWS_DefaultProject", "Projects/Corvane"},
               {avid, "IPWS_CreatePath", "/Creating/"}, {"Brantor\\PlugIns\\AMT", "IPWS_Notify_URI", ""},
               {"Brantor\\PlugIns\\AMT", "IPWS_Notify_User", ""}, {"Brantor\\PlugIns\\AMT", "IPWS_Notify_EndPoint", ""}};
  for (const auto& t : texts) {
    char buf[256] = "?";
    uint32_t len = sizeof buf;
    EXPECT_EQ(kvCFGValueString(KV_CFG_SHARED, t.key, t.name, buf, &len, 0), KV_CFG_OK) << t.name;
    EXPECT_STREQ(buf, t.value) << t.name;
  }
  // The password never goes into the store.
  EXPECT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "IPWS_Notify_Pass", nullptr, nullptr, 0),
            KV_CFG_E_NOT_FOUND);

  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, avid, "KVAvid_UMIDNaming_On", &on, 1), KV_CFG_OK);
  const std::string umid = "060A2B340101010501010D43130000005E3A01FF0123456789ABCDEF01234567";
  const std::string guid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  writeClip(dir / "take1.mxf", [&](MFHANDLE* h) {
    MEDIACMD cmd;
    setText150(h, 81, "{060a2b340101-0105-0101-0d4313000000-5e3a01ff-0123456789abcdef01234567}", &cmd);
    setText150(h, 5, "{" + guid + "}", &cmd);
    setText150(h, 64, "Reel 7", &cmd);
  });
  const std::string video = dir / "take1_5E3A01FF_V01.mxf";
  ASSERT_TRUE(lumrixtest::exists(video)) << run("ls " + q(dir.path));
  EXPECT_TRUE(lumrixtest::exists(dir / "take1_5E3A01FF.aaf"));
  EXPECT_FALSE(lumrixtest::exists(dir / "take1.aaf"));
  EXPECT_EQ(probeTag(video, "format_tags=material_package_umid"), "0x" + umid);
  EXPECT_EQ(probeTag(video, "stream_tags=reel_name"), "Reel 7");
  // The tape package: a new UMID whose last 16 bytes are the GUID's.
  std::string reel = probeTag(video, "stream_tags=reel_umid");
  std::string bytes;
  for (char c : guid)
    if (c != '-') bytes += c;
  ASSERT_EQ(reel.size(), 66u) << reel;
  EXPECT_EQ(reel.substr(34), bytes);

  // Restoring off (flag 0x100, start 0): the texts are kept but not used.
  writeClip(dir / "take2.mxf", [&](MFHANDLE* h) {
    MEDIACMD cmd;
    mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, 81);
    mcmdSetName(&cmd, "test", ("{" + umid + "}").c_str());
    cmd.flags |= MCMDF_START;
    cmd.start = 0;
    mfSetMode(h, &cmd);
  });
  const std::string names = run("ls " + q(dir.path) + " | grep '^take2_.*_V01.mxf$'");
  ASSERT_EQ(names.size(), std::string("take2_XXXXXXXX_V01.mxf").size()) << names;
  const std::string second = probeTag(dir / names, "format_tags=material_package_umid");
  EXPECT_NE(second, "0x" + umid);
  EXPECT_EQ(names.substr(6, 8), second.substr(34, 8)) << "the suffix is the UMID's bytes 16-19";
  EXPECT_EQ(probeTag(dir / names, "stream_tags=reel_name"), "Tapename");
}

}  // namespace
