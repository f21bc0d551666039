// Paths named inside a clip's files stay inside the clip's folder tree, a
// chain of objects never opens one file twice, and the readers of asset
// maps and composition playlists find the sound track file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "mxfassetmap.h"
#include "mxfclippath.h"

namespace {

// A scratch folder tree for the path tests, built in the constructor and removed in the
// destructor. Folder clip plays the clip's folder and other a neighbour outside it; three links in
// clip lead to a file inside, a file outside and the parent folder. Tests pass paths relative to
// the root.
class ClipFolder {
public:
  ClipFolder()
  {
    // mkdtemp overwrites the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/lumrix_side_paths_XXXXXX";
    if (mkdtemp(t)) m_root = t;
    // Parents come before their children, since mkdir makes one level at a time.
    mk("clip");
    mk("clip/sub");
    mk("other");
    touch("clip/a.mxf");
    touch("clip/sub/b.mxf");
    touch("other/c.mxf");
    // A relative link target is resolved from the folder that holds the link, so clip/in.mxf leads
    // to clip/sub/b.mxf.
    link("sub/b.mxf", "clip/in.mxf");
    link(m_root + "/other/c.mxf", "clip/out.mxf");
    // From inside clip, ".." is the root of the tree, so clip/up/other/c.mxf reaches other/c.mxf
    // although its text has no parent step.
    link("..", "clip/up");
  }
  ~ClipFolder()
  {
    // With no root made there is nothing to delete. The empty body takes up the result of system,
    // so a failed clean-up does not fail a test.
    if (!m_root.empty() && std::system(("rm -rf '" + m_root + "'").c_str()) != 0) {
    }
  }
  std::string path(const std::string& p) const { return m_root + "/" + p; }
  // Expected paths go through realpath because the temporary folder may itself lie behind a link.
  // A path that does not exist gives an empty string.
  std::string real(const std::string& p) const
  {
    char b[4096];
    return realpath(path(p).c_str(), b) ? b : "";
  }

private:
  // The ASSERT macros return from the function they stand in and need a void one, so they sit in
  // these helpers and not in the constructor. A failure ends only the helper; the constructor goes
  // on with its next step.
  void mk(const std::string& p) { ASSERT_EQ(::mkdir(path(p).c_str(), 0755), 0); }
  void touch(const std::string& p) { std::ofstream(path(p)) << "x"; }
  void link(const std::string& target, const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), path(p).c_str()), 0); }
  std::string m_root;
};

TEST(MxfClipPath, NamesResolveOnlyInsideTheClipFolder)
{
  ClipFolder f;
  const std::string folder = f.path("clip");
  struct Row {
    std::string name;
    MxfClipPathResult want;
    std::string target;  // expected real path (inside cases)
  } rows[] = {
      {"a.mxf", kMxfPathInside, "clip/a.mxf"},
      {"sub/b.mxf", kMxfPathInside, "clip/sub/b.mxf"},
      {"sub\\b.mxf", kMxfPathInside, "clip/sub/b.mxf"},  // separators of Windows
      {"./sub/../a.mxf", kMxfPathInside, "clip/a.mxf"},
      {f.path("clip/a.mxf"), kMxfPathInside, "clip/a.mxf"},  // absolute, inside
      {"file://" + f.path("clip/a.mxf"), kMxfPathInside, "clip/a.mxf"},
      {"in.mxf", kMxfPathInside, "clip/sub/b.mxf"},  // a link that stays inside
      {"gone.mxf", kMxfPathMissing, ""},
      {"sub", kMxfPathMissing, ""},  // a folder is no file
      {"", kMxfPathMissing, ""},
      {"../other/c.mxf", kMxfPathRefused, ""},
      {"..\\other\\c.mxf", kMxfPathRefused, ""},
      {"../../../../../../etc/passwd", kMxfPathRefused, ""},
      {"/etc/passwd", kMxfPathRefused, ""},
      {"sub/../../other/c.mxf", kMxfPathRefused, ""},
      {"out.mxf", kMxfPathRefused, ""},          // a link out of the folder
      {"up/other/c.mxf", kMxfPathRefused, ""},   // a link to the parent
      {"../gone.mxf", kMxfPathRefused, ""},      // missing, but outside all the same
      {"C:\\Media\\a.mxf", kMxfPathRefused, ""},
  };
  for (const Row& r : rows) {
    // The starting text shows that the resolver writes the result in each case: missing and
    // refused names must leave it empty, not untouched.
    std::string out = "unchanged";
    EXPECT_EQ(MxfResolveClipPath(folder, r.name, &out), r.want) << r.name;
    EXPECT_EQ(out, r.target.empty() ? "" : f.real(r.target)) << r.name;
  }
  // A folder given with its trailing separator, or not, is the same tree.
  std::string out;
  EXPECT_EQ(MxfResolveClipPath(folder + "/", "a.mxf", &out), kMxfPathInside);
  // When the folder itself does not exist, even a plain name is refused and not reported as
  // missing.
  EXPECT_EQ(MxfResolveClipPath(f.path("nowhere"), "a.mxf", &out), kMxfPathRefused);
}

TEST(MxfClipPath, ChainRefusesItsOwnFilesAndDeepNesting)
{
  ClipFolder f;
  // Depth and Refuses are static and look at state shared by the chain objects, so the test starts
  // by checking that nothing is left in it.
  EXPECT_EQ(MxfOpenChain::Depth(), 0u);
  {
    MxfOpenChain parent(f.path("clip/a.mxf"));
    MxfOpenChain again(f.path("clip/../clip/a.mxf"));  // the same file is entered once
    EXPECT_EQ(MxfOpenChain::Depth(), 1u);
    EXPECT_TRUE(MxfOpenChain::Refuses(f.path("clip/a.mxf")));
    EXPECT_TRUE(MxfOpenChain::Refuses(f.path("clip/sub/../a.mxf")));
    EXPECT_FALSE(MxfOpenChain::Refuses(f.path("clip/sub/b.mxf")));
    {
      // Entering through in.mxf must block clip/sub/b.mxf, but just while this object lives; the
      // check after the scope shows that the entry is gone.
      MxfOpenChain child(f.path("clip/in.mxf"));  // a link: its target is what counts
      EXPECT_TRUE(MxfOpenChain::Refuses(f.path("clip/sub/b.mxf")));
    }
    EXPECT_FALSE(MxfOpenChain::Refuses(f.path("clip/sub/b.mxf")));
  }
  // Two objects stood for one entry, so destroying both must bring the depth from 1 to 0 and not
  // below.
  EXPECT_EQ(MxfOpenChain::Depth(), 0u);

  std::vector<std::unique_ptr<MxfOpenChain>> deep;
  // Each name differs because a repeated file would not add to the depth. None of these files
  // exists, yet each one counts.
  for (size_t i = 0; i < MxfOpenChain::kMaxDepth; ++i)
    deep.emplace_back(new MxfOpenChain(f.path("clip/n" + std::to_string(i))));
  // This file is not in the chain; it is refused because the depth has reached kMaxDepth.
  EXPECT_TRUE(MxfOpenChain::Refuses(f.path("other/c.mxf")));
  deep.clear();
  EXPECT_FALSE(MxfOpenChain::Refuses(f.path("other/c.mxf")));
}

// The identifier has 45 characters: 9 for "urn:uuid:" and 36 for the rest. That is why the row
// with "-tail" added still matches.
const char kPicture[] = "urn:uuid:11111111-2222-3333-4444-555555555555";
const char kSound[] = "urn:uuid:aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The reel has an Id of its own, "r", which must not be taken for the picture's.
std::string DcpReel(const std::string& picture, const std::string& sound)
{
  return "<Reel><Id>r</Id><AssetList><MainPicture><Id>" + picture + "</Id></MainPicture><MainSound><Id>" + sound +
         "</Id></MainSound></AssetList></Reel>";
}

TEST(MxfPackageXml, PlaylistsNameTheSoundOfThePicture)
{
  const std::string dcpHead = "<?xml version=\"1.0\"?><CompositionPlaylist xmlns=\"x\"><ReelList>";
  const std::string dcpTail = "</ReelList></CompositionPlaylist>";
  // The first segment has no sound and is passed over. The image identifiers i0 and i1 differ from
  // kPicture, yet the sound is found, so this form is not matched by picture.
  const std::string imf =
      "<CompositionPlaylist xmlns:cc=\"y\"><SegmentList>"
      "<Segment><SequenceList><cc:MainImageSequence><Id>i0</Id></cc:MainImageSequence></SequenceList></Segment>"
      "<Segment><SequenceList><cc:MainImageSequence><Id>i1</Id></cc:MainImageSequence><cc:MainAudioSequence>"
      "<ResourceList><Resource><TrackFileId>" +
      std::string(kSound) +
      "</TrackFileId></Resource></ResourceList></cc:MainAudioSequence></SequenceList></Segment>"
      "</SegmentList></CompositionPlaylist>";
  struct Row {
    const char* what;
    std::string xml;
    MxfPackageXmlResult want;
    std::string sound;
  } rows[] = {
      {"second reel matches", dcpHead + DcpReel("urn:uuid:other", "s0") + DcpReel(kPicture, kSound) + dcpTail,
       kMxfXmlFound, kSound},
      {"no reel of this picture", dcpHead + DcpReel("urn:uuid:other", kSound) + dcpTail, kMxfXmlNotFound, ""},
      {"reel without sound",
       dcpHead + "<Reel><AssetList><MainPicture><Id>" + kPicture + "</Id></MainPicture></AssetList></Reel>" + dcpTail,
       kMxfXmlNotFound, ""},
      {"identifiers compared over 45 characters",
       dcpHead + DcpReel(std::string(kPicture) + "-tail", kSound) + dcpTail, kMxfXmlFound, kSound},
      {"first segment with both sequences", imf, kMxfXmlFound, kSound},
      {"audio sequence without track file",
       "<CompositionPlaylist><SegmentList><Segment><SequenceList><cc:MainImageSequence><Id>i</Id>"
       "</cc:MainImageSequence><cc:MainAudioSequence/></SequenceList></Segment></SegmentList></CompositionPlaylist>",
       kMxfXmlFound, ""},
      {"a root that starts the name", "<Composition><ReelList>" + DcpReel(kPicture, kSound) + "</ReelList></Composition>",
       kMxfXmlFound, kSound},
      {"namespace prefix on the root", "<cpl:CompositionPlaylist><ReelList>" + DcpReel(kPicture, kSound) +
                                           "</ReelList></cpl:CompositionPlaylist>",
       kMxfXmlNotFound, ""},
      {"names match case", "<compositionplaylist><ReelList>" + DcpReel(kPicture, kSound) + "</ReelList></compositionplaylist>",
       kMxfXmlNotFound, ""},
      {"packing list", "<PackingList><AssetList/></PackingList>", kMxfXmlNotFound, ""},
      {"not XML", "ASSETMAP garbage <<", kMxfXmlBad, ""},
      {"unclosed", dcpHead + DcpReel(kPicture, kSound), kMxfXmlBad, ""},
      {"empty", "", kMxfXmlBad, ""},
  };
  for (const Row& r : rows) {
    std::string sound = "unchanged";
    EXPECT_EQ(MxfPlaylistSoundId(r.xml.data(), r.xml.size(), kPicture, &sound), r.want) << r.what;
    // Found does not promise an identifier: the row with an empty audio sequence expects Found
    // with an empty string. For other results the output is left unchecked.
    if (r.want == kMxfXmlFound) {
      EXPECT_EQ(sound, r.sound) << r.what;
    }
  }
  // A picture without an identifier matches no reel, even one without one.
  std::string noId = dcpHead + DcpReel("", kSound) + dcpTail;
  // Both identifiers are empty here, so a plain comparison would call them equal; the expected
  // result is still not found.
  EXPECT_EQ(MxfPlaylistSoundId(noId.data(), noId.size(), "", nullptr), kMxfXmlNotFound);
}

TEST(MxfPackageXml, AssetMapGivesThePathOfTheFirstMatchingAsset)
{
  // Empty chunks leave out the ChunkList altogether, which differs from path(""), where a Path
  // element exists but is empty.
  auto asset = [](const std::string& id, const std::string& chunks) {
    return "<Asset><Id>" + id + "</Id>" + chunks + "</Asset>";
  };
  auto path = [](const std::string& p) { return "<ChunkList><Chunk><Path>" + p + "</Path></Chunk></ChunkList>"; };
  auto map = [](const std::string& assets) { return "<AssetMap><AssetList>" + assets + "</AssetList></AssetMap>"; };
  // The two cases part here: an asset without chunks lets the search go on to b.mxf, while an
  // empty Path stops it with not found, even though a later asset would match.
  struct Row {
    const char* what;
    std::string xml;
    MxfPackageXmlResult want;
    std::string path;
  } rows[] = {
      {"second asset", map(asset("urn:uuid:x", path("pic.mxf")) + asset(kSound, path("snd.mxf"))), kMxfXmlFound,
       "snd.mxf"},
      {"first of two matching", map(asset(kSound, path("a.mxf")) + asset(kSound, path("b.mxf"))), kMxfXmlFound,
       "a.mxf"},
      {"matching asset without a chunk is passed", map(asset(kSound, "") + asset(kSound, path("b.mxf"))),
       kMxfXmlFound, "b.mxf"},
      {"empty path ends the search", map(asset(kSound, path("")) + asset(kSound, path("b.mxf"))), kMxfXmlNotFound,
       ""},
      {"no such asset", map(asset("urn:uuid:x", path("pic.mxf"))), kMxfXmlNotFound, ""},
      {"any root name", "<Whatever><AssetList>" + asset(kSound, path("s.mxf")) + "</AssetList></Whatever>",
       kMxfXmlFound, "s.mxf"},
      {"no root", "<?xml version=\"1.0\"?>", kMxfXmlBad, ""},
      {"not XML", std::string("\x00\x01\x02", 3), kMxfXmlBad, ""},
  };
  for (const Row& r : rows) {
    std::string p = "unchanged";
    // The size is passed along with the data because one row begins with a zero byte and would
    // look empty if read as a C string.
    EXPECT_EQ(MxfAssetMapPath(r.xml.data(), r.xml.size(), kSound, &p), r.want) << r.what;
    if (r.want == kMxfXmlFound) {
      EXPECT_EQ(p, r.path) << r.what;
    }
  }
}

}  // namespace
