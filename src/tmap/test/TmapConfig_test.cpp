// Reading "texturemap.cfg" and "spritemap.cfg", their lookup and the entry
// points that load them.

#include "TmapTestKit.h"

using namespace tmaptest;

namespace {

// Lists the loaded image ids in the order the table holds them, so comparing the result with a
// vector checks the count and the order of loading as well as the names.
std::vector<std::string> ids()
{
    std::vector<std::string> out;
    for (auto& i : g_tmap.images)
        out.push_back(i->imageId);
    return out;
}

// Linear search that returns the first image with this id. A missing id throws, which gtest
// reports as a failure of that test, so callers need no null check. The tests look an image up
// again after each load rather than keep the reference.
TmapImage& imageNamed(const std::string& id)
{
    for (auto& i : g_tmap.images)
        if (i->imageId == id)
            return *i;
    throw std::out_of_range(id);
}

} // namespace

// Loads both maps through the entry point. Image "a" carries the flags and three sources, "b" and
// "d" carry odd CRC texts, and "c" has no sources at all. The sprite map names "a" twice and
// leaves out "b" and "d", so merged, replaced and untouched images are all seen in one load.
TEST_F(TmapTest, readsTheMapAndCompletesItFromTheSpriteMap)
{
    putMap(R"({"images":[
        {"imageId":"a","flip":true,"sources":[
            {"textureCrcSW":"0xDEADBEEF","textureCrcHW":"0x12","width":256,"height":128,"x":64,"y":32,"w":128,"h":64},
            {"width":16,"height":16,"x":0,"y":0,"w":16,"h":16},
            {"textureCrcSW":"0x1","width":16,"height":16,"x":8,"y":0,"w":9,"h":4}]},
        {"imageId":"b","sources":[{"textureCrcSW":"DEADBEEF","width":4,"height":4,"w":4,"h":4}]},
        {"imageId":"c"},
        {"imageId":"d","sources":[{"textureCrcSW":"0x123456789","width":4,"height":4,"w":4,"h":4}]}]})");
    putSpriteMap(R"({"images":[
        {"imageId":"a","sprite":"first","original":true},
        {"imageId":"a","sprite":"later","isGif":true},
        {"imageId":"c","sprite":"cs","original":false}]})");
    tmapOnActivityDisplayed(PKG, false);

    ASSERT_EQ(ids(), (std::vector<std::string> { "a", "b", "c", "d" }));
    TmapImage& a = imageNamed("a");
    EXPECT_TRUE(a.flip);
    // The later element of one id wins; without "original" the image is active.
    EXPECT_EQ(a.sprite, "later");
    EXPECT_TRUE(a.isGif);
    EXPECT_FALSE(a.original);
    ASSERT_EQ(a.sources.size(), 3u);
    const TmapSource& s = *a.sources[0];
    EXPECT_EQ(s.textureCrcSW, 0xDEADBEEFu);
    EXPECT_EQ(s.textureCrcHW, 0x12u);
    EXPECT_EQ((std::vector<int> { s.width, s.height, s.x, s.y, s.w, s.h }),
        (std::vector<int> { 256, 128, 64, 32, 128, 64 }));
    EXPECT_TRUE(s.valid);
    // Loading alone leaves a source pending; no pass has run in this test.
    EXPECT_TRUE(s.pending);
    EXPECT_EQ(a.sources[1]->textureCrcSW, 0u); // no CRC given
    EXPECT_TRUE(a.sources[1]->valid);
    EXPECT_FALSE(a.sources[2]->valid); // 8 + 9 reaches past 16
    // The text "DEADBEEF" without its prefix is not an error: it reads as 0, the same value as a
    // source that gives no CRC.
    EXPECT_EQ(imageNamed("b").sources[0]->textureCrcSW, 0u); // no "0x"
    // The value saturates. 0x123456789 needs 33 bits, and keeping just the low 32 would give
    // 0x23456789, which could match some other texture.
    EXPECT_EQ(imageNamed("d").sources[0]->textureCrcSW, 0xFFFFFFFFu); // past 32 bits
    // Not named by the sprite map: the game keeps its texture.
    EXPECT_TRUE(imageNamed("b").original);
    EXPECT_TRUE(imageNamed("b").sprite.empty());
    EXPECT_FALSE(imageNamed("c").original);
    EXPECT_EQ(imageNamed("c").sprite, "cs");
}

// A rectangle that does not fit is no parse error: the load returns true and the source stays in
// the list with valid false. Each bad row breaks one rule, such as y 5 + h 4 = 9 in a texture of
// height 8.
TEST_F(TmapTest, invalidRectanglesAreKeptButNeverValid)
{
    // The last two rows need 64-bit arithmetic. 2147483647 + 2147483647 wraps to -2 in 32 bits,
    // which would pass as below the width, and 65536 x 65536 is 2^32, which wraps to 0 and would
    // pass as below the cap.
    struct Case {
        const char* source;
        bool valid;
    } cases[] = {
        { R"("width":8,"height":8,"x":0,"y":0,"w":8,"h":8)", true },
        { R"("width":8,"height":8,"x":-1,"y":0,"w":4,"h":4)", false },
        { R"("width":8,"height":8,"x":0,"y":-1,"w":4,"h":4)", false },
        { R"("width":8,"height":8,"x":0,"y":0,"w":0,"h":4)", false },
        { R"("width":8,"height":8,"x":0,"y":0,"w":4,"h":0)", false },
        { R"("width":0,"height":8,"x":0,"y":0,"w":4,"h":4)", false },
        { R"("width":8,"height":0,"x":0,"y":0,"w":4,"h":4)", false },
        { R"("width":8,"height":8,"x":0,"y":5,"w":4,"h":4)", false },
        // Sums that wrap in 32 bits stay past the texture.
        { R"("width":2147483647,"height":8,"x":2147483647,"y":0,"w":2147483647,"h":4)", false },
        // Inside the texture, but over the rectangle cap.
        { R"("width":65536,"height":65536,"x":0,"y":0,"w":65536,"h":65536)", false },
    };
    for (const Case& c : cases) {
        // One image with one source per case, so source() can only mean the row under test; the
        // size check below stops the test before an empty list is indexed.
        putMap(std::string(R"({"images":[{"imageId":"i","sources":[{)") + c.source + "}]}]}");
        EXPECT_TRUE(tmapLoadTextureMapCfg(PKG)) << c.source;
        ASSERT_EQ(g_tmap.images.size(), 1u) << c.source;
        EXPECT_EQ(source().valid, c.valid) << c.source;
    }
    EXPECT_TRUE(
        XplTestLog::contains("TMAP E: tmapLoadTextureMapCfg: image i: rectangle 65536x65536 over the cap"));
}

// Reading stops at the first fault. Images completed before it stay, the faulty image itself is
// not added, and later ones are not reached: with "ok", an image without an id and then "late",
// just "ok" remains.
TEST_F(TmapTest, badMapsAreLoggedAndKeepWhatCameBefore)
{
    // Placed before the fault in most rows so that kept is 1 there. It ends in a comma because
    // another array element always follows it.
    const std::string good = R"({"imageId":"ok"},)";
    // Three rows depend on details of their text. 1e2 equals 100 but still counts as a real. The
    // size cap row is valid JSON padded with spaces to 13 bytes over the limit, so its length
    // alone can refuse it. The binary row passes its length of 4, since its first byte is zero and
    // a plain C string would end up empty.
    struct Case {
        const char* name;
        std::string text;
        size_t kept; // images loaded before the fault
        const char* error;
    } cases[] = {
        { "empty", "", 0, "not JSON" },
        { "not JSON", "{\"images\":[", 0, "not JSON" },
        { "root of a wrong type", "[1,2]", 0, "the root is not an object" },
        { "images of a wrong type", R"({"images":{"imageId":"x"}})", 0, "\"images\" is not an array" },
        { "an element not an object", "{\"images\":[" + good + "7]}", 1, "an image is not an object" },
        { "no imageId", "{\"images\":[" + good + R"({"sources":[]}, {"imageId":"late"}]})", 1,
            "no \"imageId\"" },
        { "imageId of a wrong type", "{\"images\":[" + good + R"({"imageId":5}]})", 1,
            "\"imageId\" is not a string" },
        { "a real for an integer", "{\"images\":[" + good + R"({"imageId":"r","sources":[{"width":1.5}]}]})",
            1, "\"width\" is not an integer" },
        { "an exponent for an integer", "{\"images\":[" + good + R"({"imageId":"r","sources":[{"x":1e2}]}]})",
            1, "\"x\" is not an integer" },
        { "an overflowing size", "{\"images\":[" + good + R"({"imageId":"r","sources":[{"w":4294967296}]}]})",
            1, "\"w\" does not fit 32 bits" },
        { "a CRC of a wrong type",
            "{\"images\":[" + good + R"({"imageId":"r","sources":[{"textureCrcSW":5}]}]})", 1,
            "\"textureCrcSW\" is not a string" },
        { "flip of a wrong type", "{\"images\":[" + good + R"({"imageId":"r","flip":1}]})", 1,
            "\"flip\" is not a bool" },
        { "sources of a wrong type", "{\"images\":[" + good + R"({"imageId":"r","sources":{}}]})", 1,
            "\"sources\" is not an array" },
        { "over the size cap", "{\"images\":[]}" + std::string(size_t(TMAP_MAX_CFG_BYTES), ' '), 0,
            "bytes allowed" },
        { "binary", std::string("\x00\xff\x01{", 4), 0, "not JSON" },
    };
    // From the file, and from memory (the parse step alone) alike.
    for (const bool fromMemory : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
            // Several rows expect the same words, such as "not JSON", so a message left from the
            // row before could satisfy the checks below.
            XplTestLog::clear();
            if (fromMemory) {
                EXPECT_FALSE(tmapParseTextureMap(PKG, c.text)) << c.name;
            } else {
                putMap(c.text);
                EXPECT_FALSE(tmapLoadTextureMapCfg(PKG)) << c.name;
            }
            // This also shows that a failed load drops the previous images: the row over the size
            // cap expects 0 right after a row that left 1.
            EXPECT_EQ(g_tmap.images.size(), c.kept) << c.name;
            // Both paths must log under the name tmapLoadTextureMapCfg, including when the parse
            // step is called directly.
            EXPECT_TRUE(XplTestLog::contains(
                std::string("TMAP E: tmapLoadTextureMapCfg : failed to parse json cfg: package ") + PKG
                + ", error"))
                << c.name;
            EXPECT_TRUE(XplTestLog::contains(c.error))
                << c.name << ": " << ::testing::PrintToString(XplTestLog::formatted());
        }
    }
}

// The fuzz target feeds both maps from memory: the same images as when the
// files are loaded, and a sprite map of a wrong shape refused alike.
TEST_F(TmapTest, mapsParsedFromMemoryGiveWhatTheirFilesGive)
{
    const std::string map
        = R"({"images":[{"imageId":"a","flip":true,"sources":[)"
          R"({"textureCrcSW":"0x5F681ACA","width":16,"height":8,"x":0,"y":0,"w":8,"h":4}]},)"
          R"({"imageId":"b"}]})";
    // The name "../up" does not make the whole sprite map fail: both ways of loading are required
    // to return true with it.
    const std::string sprites = R"({"images":[{"imageId":"a","sprite":"s","isGif":true},{"imageId":"b",)"
                                R"("sprite":"../up","original":true}]})";
    putMap(map);
    putSpriteMap(sprites);
    ASSERT_TRUE(tmapLoadTextureMapCfg(PKG));
    ASSERT_TRUE(tmapLoadSpriteMapCfg(PKG));
    // Flattens each image to its id, sprite, the flags isGif, original and flip, and its number of
    // sources. Image "a" becomes "a s 101 1": a GIF, not original, flipped, one source.
    const auto describe = [] {
        std::vector<std::string> out;
        for (const auto& i : g_tmap.images)
            out.push_back(i->imageId + " " + i->sprite + " " + std::to_string(i->isGif)
                + std::to_string(i->original) + std::to_string(i->flip) + " "
                + std::to_string(i->sources.size()));
        return out;
    };
    const std::vector<std::string> fromFiles = describe();
    // Without this, two empty lists would compare equal below and the test would prove nothing.
    ASSERT_EQ(fromFiles.size(), 2u);
    // Parsing replaces the images that came from the files; if it added to them, the comparison
    // below would see four instead of two.
    ASSERT_TRUE(tmapParseTextureMap(PKG, map));
    ASSERT_TRUE(tmapParseSpriteMap(PKG, sprites));
    EXPECT_EQ(describe(), fromFiles);

    XplTestLog::clear();
    EXPECT_FALSE(tmapParseSpriteMap(PKG, R"({"images":[{"imageId":"a"}]})"));
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapLoadSpriteMapCfg : failed to parse json cfg: package"));
}

TEST_F(TmapTest, capsOnImagesAndSources)
{
    std::string many = R"({"images":[)";
    // The loop runs to the cap inclusive, so the map holds one image more than allowed. The images
    // up to the cap are kept although the load returns false.
    for (size_t i = 0; i <= TMAP_MAX_IMAGES; ++i)
        many += std::string(i ? "," : "") + R"({"imageId":"i)" + std::to_string(i) + "\"}";
    putMap(many + "]}");
    EXPECT_FALSE(tmapLoadTextureMapCfg(PKG));
    EXPECT_EQ(g_tmap.images.size(), TMAP_MAX_IMAGES);

    std::string sources = R"({"images":[{"imageId":"s","sources":[)";
    for (size_t i = 0; i <= TMAP_MAX_SOURCES; ++i)
        sources += std::string(i ? "," : "") + "{}";
    putMap(sources + "]}]}");
    EXPECT_FALSE(tmapLoadTextureMapCfg(PKG));
    // Unlike the image cap, going over the source cap loses the whole image: the fault lies inside
    // "s", which is not added until its sources are read. An empty object is accepted as a source,
    // so the 257th is what fails.
    EXPECT_TRUE(g_tmap.images.empty());
    EXPECT_TRUE(XplTestLog::contains("more than 256 sources"));
}

// A root of null or one without "images" is a valid map with nothing in it and logs no error,
// whereas a missing file does. The sprite map exists here, so its absence from the log means it
// was skipped, not that it could not be found.
TEST_F(TmapTest, aMapWithoutImagesLoadsNothingAndReadsNoSpriteMap)
{
    putSpriteMap(R"({"images":[{"imageId":"a","sprite":"s"}]})");
    for (const char* text : { "null", R"({"other":1})" }) {
        putMap(text);
        XplTestLog::clear();
        // Forced because both texts use the same package, which would otherwise not be read a
        // second time.
        tmapOnActivityDisplayed(PKG, true);
        EXPECT_TRUE(g_tmap.images.empty()) << text;
        EXPECT_FALSE(XplTestLog::contains("TMAP E")) << text;
        EXPECT_FALSE(XplTestLog::contains("spritemapCfgFile")) << text;
    }
    fs::remove(mapPath());
    XplTestLog::clear();
    tmapOnActivityDisplayed(PKG, true);
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapLoadTextureMapCfg: texturemap cfg file "));
    EXPECT_TRUE(XplTestLog::contains("texturemap.cfg not exist"));
}

// A failing sprite map must not undo the texture map: both images stay loaded, still original and
// without a sprite.
TEST_F(TmapTest, badSpriteMapsLeaveTheImagesOriginal)
{
    putMap(R"({"images":[{"imageId":"a"},{"imageId":"b"}]})");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        { "missing", "", "TMAP E: tmapFindSpriteMapCfgPath: spritemap cfg file not exist" },
        { "no sprite", R"({"images":[{"imageId":"a"}]})", "no \"sprite\"" },
        { "no imageId", R"({"images":[{"sprite":"s"}]})", "no \"imageId\"" },
        { "isGif of a wrong type", R"({"images":[{"imageId":"a","sprite":"s","isGif":"yes"}]})",
            "\"isGif\" is not a bool" },
        { "a sprite that leaves its folder", R"({"images":[{"imageId":"a","sprite":"../../etc"}]})",
            "refused sprite [../../etc]" },
        { "a sprite of two folders", R"({"images":[{"imageId":"a","sprite":"x/y"}]})",
            "refused sprite [x/y]" },
    };
    for (const Case& c : cases) {
        // Removes the previous row's map, so that a row with empty text really runs without a
        // file.
        fs::remove(spriteMapPath());
        if (!c.text.empty())
            putSpriteMap(c.text);
        XplTestLog::clear();
        tmapOnActivityDisplayed(PKG, true);
        ASSERT_EQ(g_tmap.images.size(), 2u) << c.name;
        EXPECT_TRUE(imageNamed("a").original && imageNamed("b").original) << c.name;
        EXPECT_TRUE(imageNamed("a").sprite.empty()) << c.name;
        EXPECT_TRUE(XplTestLog::contains(c.error))
            << c.name << ": " << ::testing::PrintToString(XplTestLog::formatted());
    }
}

TEST_F(TmapTest, theLoadedPackageIsNotReadAgainUnlessForced)
{
    putMap(R"({"images":[{"imageId":"a"}]})");
    tmapOnActivityDisplayed(PKG, false);
    ASSERT_EQ(ids(), (std::vector<std::string> { "a" }));
    putMap(R"({"images":[{"imageId":"b"}]})");
    // The file now names "b", but the package is already loaded, so the old image stays until a
    // forced call.
    tmapOnActivityDisplayed(PKG, false);
    EXPECT_EQ(ids(), (std::vector<std::string> { "a" }));
    tmapOnActivityDisplayed(PKG, true);
    EXPECT_EQ(ids(), (std::vector<std::string> { "b" }));
    EXPECT_TRUE(XplTestLog::contains(
        std::string("TMAP I: [tmapOnActivityDisplayed] package:") + PKG + ", force:true"));

    // With the feature off nothing is read and the package stays.
    confSetBool("kbo.feature.clipwright", false);
    // Force does not override the feature switch. There is no map for this package, so an attempt
    // to load it would have changed the package or emptied the images checked below.
    tmapOnActivityDisplayed("com.other", true);
    EXPECT_EQ(g_tmap.package, PKG);
    EXPECT_EQ(ids(), (std::vector<std::string> { "b" }));
}

TEST_F(TmapTest, sharedSpriteMapsAreLookedUpOnlyForTheSharedPackage)
{
    putMap(R"({"images":[{"imageId":"a"}]})");
    putMap(R"({"images":[{"imageId":"a"}]})", "com.other");
    putSpriteMap(R"({"images":[{"imageId":"a","sprite":"mine"}]})");
    putSpriteMap(R"({"images":[{"imageId":"a","sprite":"mine"}]})", "com.other");
    put(fs::path("Share") / "X7" / "Tmap" / PKG / "spritemap.cfg",
        R"({"images":[{"imageId":"a","sprite":"shared"}]})");

    // Records the share id and its package without loading anything. From then on the sprite map
    // for this package is looked up below Share/X7, while other packages keep using the user's
    // folder.
    tmapOnGetShareData("X7", PKG);
    EXPECT_TRUE(g_tmap.images.empty()); // takes effect at the next load
    tmapOnActivityDisplayed(PKG, false);
    EXPECT_EQ(imageNamed("a").sprite, "shared");
    EXPECT_TRUE(XplTestLog::contains("TMAP I: tmapFindSpriteMapCfgPath: share spritemapCfgFile = "));
    tmapOnActivityDisplayed("com.other", false);
    EXPECT_EQ(imageNamed("a").sprite, "mine");

    // Nothing below the share: the user's own folder is not tried.
    tmapOnGetShareData("Y8", PKG);
    // No force is needed: the package loaded last was "com.other", so this one counts as new.
    tmapOnActivityDisplayed(PKG, false);
    EXPECT_TRUE(imageNamed("a").sprite.empty());

    // "0" withdraws shared sprites and reloads at once: no sprite map is
    // found for "0", so the game shows its own textures.
    tmapOnGetShareData("X7", PKG);
    // Forced, because this package is already the loaded one and the new share id would not be
    // looked at otherwise.
    tmapOnActivityDisplayed(PKG, true);
    ASSERT_EQ(imageNamed("a").sprite, "shared");
    // Clears the "force:true" logged by the call above, so the one found below must come from the
    // reload that "0" starts.
    XplTestLog::clear();
    tmapOnGetShareData("0", PKG);
    EXPECT_TRUE(imageNamed("a").sprite.empty());
    EXPECT_TRUE(imageNamed("a").original);
    EXPECT_TRUE(XplTestLog::contains(std::string("TMAP I: [tmapOnGetShareData] csid:0, pkg:") + PKG));
    EXPECT_TRUE(XplTestLog::contains("force:true"));
    // A second "0" reloads nothing.
    putMap(R"({"images":[{"imageId":"b"}]})");
    tmapOnGetShareData("0", PKG);
    // The file was changed to "b" just before, so still seeing "a" proves that no reload took
    // place.
    EXPECT_EQ(ids(), (std::vector<std::string> { "a" }));
}

TEST_F(TmapTest, namesThatLeaveTheirFolderAreRefused)
{
    putMap(R"({"images":[{"imageId":"a"}]})");
    // A real sprite map lies where "../Share/s" would lead, so the refusal has to come from the
    // form of the id and not from a missing file.
    put(fs::path("Share") / "s" / "Tmap" / PKG / "spritemap.cfg",
        R"({"images":[{"imageId":"a","sprite":"x"}]})");
    tmapOnGetShareData("../Share/s", PKG);
    tmapOnGetShareData("s", "../UserFiles");
    // The second call has a good share id but a bad package, and neither half may be stored.
    EXPECT_TRUE(g_tmap.csid.empty());
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapOnGetShareData: refused share id [../Share/s]"));
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapOnGetShareData: refused package [../UserFiles]"));
    for (const char* package : { "..", "a/b", "" }) {
        tmapOnActivityDisplayed(package, true);
        EXPECT_TRUE(g_tmap.images.empty()) << package;
    }
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapLoadTextureMapCfg: refused package [a/b]"));
}

// Covers both places a link can stand: the map file itself, and a folder on the way to a regular
// file.
TEST_F(TmapTest, filesAreNotReadThroughLinks)
{
    // A map elsewhere on the host, linked into the shared folder, and a
    // package folder that is itself a link.
    const fs::path outside = data / "outside";
    fs::create_directories(outside / "pkg");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(outside / "texturemap.cfg") << R"({"images":[{"imageId":"host"}]})";
    std::ofstream(outside / "pkg" / "texturemap.cfg") << R"({"images":[{"imageId":"host"}]})";
    fs::create_directories(mapPath().parent_path());
    fs::create_symlink(outside / "texturemap.cfg", mapPath());
    tmapOnActivityDisplayed(PKG, true);
    EXPECT_TRUE(g_tmap.images.empty());
    EXPECT_TRUE(XplTestLog::contains("not exist"));

    fs::create_directory_symlink(outside / "pkg", shared / "Tmap" / "UserFiles" / "com.linked");
    tmapOnActivityDisplayed("com.linked", true);
    EXPECT_TRUE(g_tmap.images.empty());
    // The last component is a regular file; the linked folder above it is enough for the loop
    // error.
    EXPECT_EQ(tmapCheckPath(shared / "Tmap" / "UserFiles" / "com.linked" / "texturemap.cfg"), XERR_LOOP);
    EXPECT_EQ(tmapCheckPath(data / "elsewhere"), XERR_PERM);
    // This path begins with the shared folder's own text and leaves it through "..", so comparing
    // prefixes alone would let it pass.
    EXPECT_EQ(tmapCheckPath(shared / ".." / "elsewhere"), XERR_PERM);
}

// Emptying both folder paths puts the state back to before tmapInit. The load then has to work out
// the shared folder by itself, or the map would not be found.
TEST_F(TmapTest, aReportBeforeInitFindsTheSharedFolder)
{
    // A fast guest's first app may come before the start-up reaches tmapInit.
    g_tmap.sharedFolder.clear();
    g_tmap.tmapFolder.clear();
    putMap(R"({"images":[{"imageId":"a"}]})");
    tmapOnActivityDisplayed(PKG, false);
    EXPECT_EQ(ids(), (std::vector<std::string> { "a" }));
}
