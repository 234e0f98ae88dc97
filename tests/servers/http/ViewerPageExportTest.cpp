// The remote-access panel's exports: the stand-alone pages against golden files, the copied
// built-in files, the message texts, and the folder and file failures.
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "servers/http/ViewerPageExport.h"
#include "servers/http/ViewerPages.h"
#include "servers/http/WebFileTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing page shows up as a
    // failed comparison with its golden text, not as an exception. Binary mode hands over the CR
    // LF line ends exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // caller's next step. An existing file is emptied first.
    std::ofstream(path, std::ios::binary) << text;
}

fs::path Golden(const std::string& name)
{
    return fs::path(HW_SOURCE_DIR) / "tests/servers/http/fixtures/viewer-pages" / name;
}

// What the web file table would write for the URL.
std::string WebFileBytes(const char* url)
{
    // open_memstream settles buffer and size only when the stream is flushed or closed, so fclose
    // must come before they are read. The memory then belongs to the caller, hence the copy and
    // the free. Taking the length from size keeps zero bytes inside pictures and cabinets.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&buffer, &size);
    EXPECT_GE(WriteWebFile(memory, url), 0) << url;
    std::fclose(memory);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// The golden pages contain these very values, such as 8080 in the video.jpg address, 17518 as
// player.ServerPort and 8 as chnum. Changing one here means changing the golden files and the
// parts listed in GoldenPagesAddressTheStation as well.
TVIEWER_PAGE_SETTINGS GoldenSettings()
{
    TVIEWER_PAGE_SETTINGS settings;
    settings.address = "192.0.2.10";
    settings.channelCount = 8;
    settings.webPort = 8080;
    settings.rtspPort = 8554;
    settings.h264Port = 17518;
    return settings;
}

class RemoteAccessExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pointer itself is not used. The call is made for its effect: WriteWebFile and
        // GetWebFileTable work without being handed a table, so it has to be built before a test
        // runs.
        const TWEB_FILE* table = nullptr;
        BuildWebFileTable(&table);
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // pattern holds the real folder name afterwards. m_folder is set only once the folder
        // exists.
        std::string pattern = (fs::temp_directory_path() / "hw-export.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // Deleting a file needs write permission on its folder, not on the file, so giving the
        // owner full rights on m_folder is enough even when a test left a read-only page inside.
        // The error_code overloads keep a failed cleanup from throwing.
        std::error_code ignored;
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_folder, ignored);
    }
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted to be comparable with
        // a written list. Subfolders count as one name and are not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
};

} // namespace

// Every export at 8 channels: its pages byte for byte as the golden files (CR LF), its copies as
// the web file table writes them, files already there replaced, and its message.
TEST_F(RemoteAccessExport, SixExportsMatchTheGoldenFiles)
{
    // The ending of a message does not follow from the number of files: 1132 and 1224 both name
    // two files, yet 1132 has an empty line before END and 1224 has none. That is why each text
    // stands here in full. Together the six exports name 4 + 2 + 3 + 2 + 4 + 2 = 17 different
    // files, the count checked at the end.
    const struct
    {
        UINT button;
        const char* message;
    } cases[] = {
        {1133, "Exported: F/activex.html\r\n              F/TarnovaPlayer.cab\r\n              F/setup.jpg\r\n"
               "              F/backgd.jpg\r\n\r\nEND"},
        {1132, "Exported: F/wmpviewer.html\r\n              F/wmpvideo.html\r\n\r\nEND"},
        {1131, "Exported: F/qtviewer.html\r\n              F/qtvideo.html\r\n              F/brackmoore.mov\r\nEND"},
        {1222, "Exported: F/rpviewer.html\r\n              F/rpvideo.html\r\n\r\nEND"},
        {1223, "Exported: F/flashviewer.html\r\n              F/flashvideo.html\r\n              F/flashviewer.swf\r\n"
               "              F/flashskin.swf\r\nEND"},
        {1224, "Exported: F/jpgviewer.html\r\n              F/loading.jpg\r\nEND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const TVIEWER_EXPORT* entry = FindViewerExport(c.button);
        ASSERT_NE(entry, nullptr);
        // A stale file of the same name is replaced.
        for (const char* page : entry->pages)
            if (page != nullptr)
                WriteText(m_folder / page, "old");
        // The folder is passed with a closing slash here and without one in the other tests; both
        // forms must lead to the same files.
        const TVIEWER_EXPORT_OUTCOME outcome = ExportViewerPages(*entry, m_folder.string() + "/", GoldenSettings());
        ASSERT_EQ(outcome.result, EViewerExportResult::Written) << outcome.path;
        for (const char* page : entry->pages) {
            if (page == nullptr)
                continue;
            // Two comparisons with different jobs: the golden file pins the text itself, and
            // BuildViewerPage ties the exporter to the page builder, whose output may differ from
            // the file only by the CR LF conversion.
            const std::string written = ReadFile(m_folder / page);
            EXPECT_EQ(written, ReadFile(Golden(page))) << page;
            EXPECT_EQ(written, ToCrLf(BuildViewerPage(page, GoldenSettings()))) << page;
            EXPECT_EQ(written.rfind("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n", 0), 0u);
            // In a page with CR LF throughout, an empty line is stored as CR LF CR LF, so two line
            // feeds side by side can only come from a line that lost its CR.
            EXPECT_EQ(written.find("\n\n"), std::string::npos) << "every line ends CR LF";
            EXPECT_EQ((fs::status(m_folder / page).permissions() & fs::perms::others_read), fs::perms::others_read);
        }
        for (const char* url : entry->copies) {
            if (url != nullptr) {
                // The leading slash of the URL is skipped, so "/loading.jpg" becomes
                // "loading.jpg". With the slash kept, joining the paths would drop m_folder and
                // give a path at the root of the file system.
                EXPECT_EQ(ReadFile(m_folder / (url + 1)), WebFileBytes(url)) << url;
            }
        }
        EXPECT_EQ(FormatViewerExportMessage(*entry, "F", "Exported:", "END"), c.message);
    }
    // Nothing but the exported files: no temporary file is left behind.
    EXPECT_EQ(FolderNames().size(), 17u);
}

// The parts of the golden pages that matter to a viewer, so a golden file cannot drift from them.
TEST_F(RemoteAccessExport, GoldenPagesAddressTheStation)
{
    const struct
    {
        const char* page;
        std::vector<std::string> parts;
    } cases[] = {
        {"activex.html",
         {"<title>TarnovaPlayer Viewer</title>", "player.ServerIpAddr = \"192.0.2.10\";", "player.ServerPort = 17518;",
          "classid=\"clsid:6C0F8E52-3B1D-4A7E-9C25-8D41F0A3B7E6\"", "codebase=\"TarnovaPlayer.cab#version=3,7,9,0\"",
          "name=\"form2\"", "name=\"form1\"", "maxlength=\"16\"", "<option selected=\"selected\">Display Four Channels",
          "checked=\"checked\"", "\"SetMenu16\"", "SetMenuPageDown", "background=\"setup.jpg\"",
          "background=\"backgd.jpg\"", "#336699", "#EEF3FA", "width=\"982\""}},
        {"wmpviewer.html", {"<title>Wmp Viewer</title>", "var chnum=8;", "\"wmpvideo.html?Channel=\"",
                            "src=\"wmpvideo.html\" width=\"320\" height=\"260\"", "width:320px"}},
        {"wmpvideo.html", {"<title>wmp video</title>", "\"http://192.0.2.10:8080/video.asf?ch=\" + channel",
                           "id=\"WmpViewer\"", "22D6F312-B0F6-11D0-94AB-0080C74C7E95", "application/x-mplayer2",
                           "\"ShowStatusBar\" value=\"true\""}},
        {"qtviewer.html", {"<title>Qt Viewer</title>", "var chnum=8;", "\"qtvideo.html?Channel=\"",
                           "src=\"qtvideo.html\" width=\"320\" height=\"240\""}},
        {"qtvideo.html", {"<title>qt video</title>", "\"rtsp://192.0.2.10:8554/live.sdp?ch=\" + channel",
                          "id=\"QtVideo\"", "02BF25D5-8C17-4B23-BC80-D3488ABDDC6B", "video/quicktime",
                          "\"scale\" value=\"Tofit\"", "SRC=\"brackmoore.mov\""}},
        {"rpviewer.html", {"<title>Real Viewer</title>", "var chnum=8;", "\"rpvideo.html?Channel=\""}},
        {"rpvideo.html", {"<title>real video</title>", "\"rtsp://192.0.2.10:8554/live.sdp?ch=\" + channel",
                          "id=\"RpViewer\"", "CFCDAA03-8BE4-11cf-B84B-0020AFBBCCFA", "audio/x-pn-realaudio-plugin",
                          "BACKGROUNDCOLOR=\"#111111\""}},
        {"flashviewer.html", {"<title>Flash Viewer</title>", "var chnum=8;", "\"flashvideo.html?Channel=\""}},
        {"flashvideo.html", {"<title>flash video</title>", "\"http://192.0.2.10:8080/video.flv?ch=\" + channel",
                             "id=\"FlashVideo\"", "D27CDB6E-AE6D-11cf-96B8-444553540000", "version=8,0,0,0",
                             "skinName=flashskin&streamName=", "application/x-shockwave-flash"}},
        {"jpgviewer.html", {"<title>Jpg Viewer</title>", "var chnum=8;", "var chno=1;",
                            "src=\"http://192.0.2.10:8080/loading.jpg\"",
                            "\"http://192.0.2.10:8080/video.jpg?ch=\" + chno + \"&uniq=\" + Math.random()",
                            "Next(40)", "width:320px"}},
    };
    for (const auto& c : cases) {
        // Only the golden files are read here and nothing is exported. A golden file that is
        // absent reads as empty, so each of its parts is reported by name.
        const std::string golden = ReadFile(Golden(c.page));
        for (const std::string& part : c.parts)
            EXPECT_NE(golden.find(part), std::string::npos) << c.page << ": " << part;
    }
}

// The exported viewer-control page embeds the same control as the served one.
TEST_F(RemoteAccessExport, ViewerControlAsOnTheServedPage)
{
    // FindWebFile returns an index into the table, not a pointer. The page is taken by its stored
    // length because content is a byte block, not a C string.
    const TWEB_FILE& served = GetWebFileTable()[FindWebFile(GetWebFileTable(), "/activex.html")];
    const std::string page(reinterpret_cast<const char*>(served.content), static_cast<size_t>(served.length));
    for (const char* part : {kViewerControlClassId, kViewerControlCodebase, kViewerControlPluginPage})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_NE(page.find(std::string("name=\"UserName\" value=\"") + kViewerControlUser), std::string::npos);
}

// The address goes into pages as it is: whatever could change the page is refused, 0.0.0.0 is not.
TEST_F(RemoteAccessExport, AddressesThatCannotBeWrittenAreRefused)
{
    // Button 1224 is the smallest case to check, with one page and one copied file, so the
    // presence of jpgviewer.html tells whether anything was exported.
    const TVIEWER_EXPORT& jpeg = *FindViewerExport(1224);
    const struct
    {
        std::string address;
        EViewerExportResult result;
    } cases[] = {
        {"0.0.0.0", EViewerExportResult::Written},
        {"cam.example.org", EViewerExportResult::Written},
        {"", EViewerExportResult::BadAddress},
        {"a\"+alert(1)+\"", EViewerExportResult::BadAddress},
        {"x<script>", EViewerExportResult::BadAddress},
        {"host name", EViewerExportResult::BadAddress},
        {std::string(256, 'a'), EViewerExportResult::BadAddress},
        {"[2001:db8::1]", EViewerExportResult::Written},
    };
    for (const auto& c : cases) {
        // The page of the round before must go first. Otherwise the one written for
        // "cam.example.org" would still be there when the empty address is refused, and the check
        // for its absence would fail.
        fs::remove(m_folder / "jpgviewer.html");
        TVIEWER_PAGE_SETTINGS settings = GoldenSettings();
        settings.address = c.address;
        EXPECT_EQ(ExportViewerPages(jpeg, m_folder.string(), settings).result, c.result) << c.address;
        EXPECT_EQ(fs::exists(m_folder / "jpgviewer.html"), c.result == EViewerExportResult::Written) << c.address;
    }
    // This reads the page left by the last case, so that case has to stay an accepted one. It
    // shows that a bracketed IPv6 address is followed directly by the port.
    EXPECT_NE(ReadFile(m_folder / "jpgviewer.html").find("http://[2001:db8::1]:8080/video.jpg?ch="), std::string::npos);
}

// A missing folder, a read-only page, a folder in a page's place: the failing path is named, the
// pages already there keep their bytes and no temporary file stays.
TEST_F(RemoteAccessExport, FailuresNameThePathAndWriteNothing)
{
    const TVIEWER_EXPORT& flash = *FindViewerExport(1223);
    // Three ways to have no folder: a path that does not exist, a path to a plain file and an
    // empty path. For the first, the outcome repeats the folder as it was given.
    const TVIEWER_EXPORT_OUTCOME missing = ExportViewerPages(flash, (m_folder / "gone").string(), GoldenSettings());
    EXPECT_EQ(missing.result, EViewerExportResult::NoFolder);
    EXPECT_EQ(missing.path, (m_folder / "gone").string());
    WriteText(m_folder / "plain-file", "x");
    EXPECT_EQ(ExportViewerPages(flash, (m_folder / "plain-file").string(), GoldenSettings()).result,
              EViewerExportResult::NoFolder);
    EXPECT_EQ(ExportViewerPages(flash, "", GoldenSettings()).result, EViewerExportResult::NoFolder);

    WriteText(m_folder / "flashviewer.html", "kept viewer");
    WriteText(m_folder / "flashvideo.html", "kept video");
    // The folder stays writable, so the refusal has to come from the page's own mode.
    // flashviewer.html could be replaced, and it is named before flashvideo.html in the export's
    // message, but it must keep its text too: one blocked page holds back the whole export.
    fs::permissions(m_folder / "flashvideo.html", fs::perms::owner_read | fs::perms::group_read);
    TVIEWER_EXPORT_OUTCOME readOnly = ExportViewerPages(flash, m_folder.string(), GoldenSettings());
    EXPECT_EQ(readOnly.result, EViewerExportResult::WriteFailed);
    EXPECT_EQ(readOnly.path, (m_folder / "flashvideo.html").string());

    // The write bit comes back so that the next failure has one cause, the folder standing at
    // flashskin.swf. This time a copied built-in file is blocked, not a page.
    fs::permissions(m_folder / "flashvideo.html", fs::perms::owner_write, fs::perm_options::add);
    fs::create_directory(m_folder / "flashskin.swf");
    const TVIEWER_EXPORT_OUTCOME blocked = ExportViewerPages(flash, m_folder.string(), GoldenSettings());
    EXPECT_EQ(blocked.result, EViewerExportResult::WriteFailed);
    EXPECT_EQ(blocked.path, (m_folder / "flashskin.swf").string());

    EXPECT_EQ(ReadFile(m_folder / "flashviewer.html"), "kept viewer");
    EXPECT_EQ(ReadFile(m_folder / "flashvideo.html"), "kept video");
    // plain-file is left from the check above. flashviewer.swf is absent although nothing stood in
    // its way, so the failed export did not leave a part of its copies behind either.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"flashskin.swf", "flashvideo.html", "flashviewer.html", "plain-file"}));
}

// A link at a page's name is replaced by the page; the file it pointed to is not written.
TEST_F(RemoteAccessExport, LinksAtPageNamesAreReplacedNotFollowed)
{
    const fs::path outside = m_folder / "outside.txt";
    fs::create_directory(m_folder / "export");
    WriteText(outside, "not yours");
    fs::create_symlink(outside, m_folder / "export" / "jpgviewer.html");
    ASSERT_EQ(ExportViewerPages(*FindViewerExport(1224), (m_folder / "export").string(), GoldenSettings()).result,
              EViewerExportResult::Written);
    EXPECT_EQ(ReadFile(outside), "not yours");
    // is_symlink looks at the name itself without following it. The check is needed because
    // reading the page would give the same bytes through a link.
    EXPECT_FALSE(fs::is_symlink(m_folder / "export" / "jpgviewer.html"));
    EXPECT_EQ(ReadFile(m_folder / "export" / "jpgviewer.html"), ReadFile(Golden("jpgviewer.html")));
}

// The export into the recording folder as the panel runs it: the folder through the drive map,
// and the text the user reads for each outcome.
TEST_F(RemoteAccessExport, MessagesOfEachOutcome)
{
    // The text is copied at once because setenv may invalidate the pointer getenv returned. Later,
    // saved is only compared with null, which tells a variable that was not set from one set to an
    // empty text.
    const char* saved = std::getenv("HALCYONWATCH_DRIVES");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("HALCYONWATCH_DRIVES", ("C=" + m_folder.string()).c_str(), 1);
    ReloadDriveMap();
    fs::create_directory(m_folder / "Rec");
    // A folder at the name of the copied picture makes the last case below fail to write. The
    // earlier cases end before that matters, and it is removed for the successful run.
    fs::create_directory(m_folder / "Rec" / "loading.jpg");
    const std::string rec = (m_folder / "Rec").string();

    TVIEWER_PAGE_SETTINGS badAddress = GoldenSettings();
    badAddress.address = "a b";
    // The path in a message depends on the drive map. C is mapped to m_folder, so C:\Missing is
    // reported as the real folder with /Missing, while Q has no mapping and its path is shown as
    // the caller gave it. The five failures share caption 179.
    const struct
    {
        std::string recordFolder;
        TVIEWER_PAGE_SETTINGS settings;
        UINT caption;
        std::string text;
    } cases[] = {
        {"", GoldenSettings(), 179, "No recording folder is set: no drive has room for recordings, so no page was written."},
        {"C:\\Missing", GoldenSettings(), 179, "The recording folder " + m_folder.string() + "/Missing does not exist; no page was written."},
        {"Q:\\Rec", GoldenSettings(), 179, "The recording folder Q:\\Rec does not exist; no page was written."},
        {"C:\\Rec", badAddress, 179, "The address is not a host name or an IP address; no page was written."},
        {"C:\\Rec", GoldenSettings(), 179, "The file " + rec + "/loading.jpg could not be written; the export stopped."},
    };
    for (const auto& c : cases) {
        const TVIEWER_EXPORT_MESSAGE message = RunViewerExport(1224, c.recordFolder, c.settings);
        EXPECT_EQ(message.captionId, c.caption) << c.recordFolder;
        EXPECT_EQ(message.text, c.text) << c.recordFolder;
    }
    // Nothing stood in the way of the page itself, so its absence shows that a blocked copy stops
    // the page as well.
    EXPECT_FALSE(fs::exists(m_folder / "Rec" / "jpgviewer.html"));

    fs::remove(m_folder / "Rec" / "loading.jpg");
    const TVIEWER_EXPORT_MESSAGE written = RunViewerExport(1224, "C:\\Rec", GoldenSettings());
    EXPECT_EQ(written.captionId, 229u);
    // The message names the real folder behind C:\Rec. Language string 264 takes the place that
    // "END" had in the direct call to FormatViewerExportMessage.
    EXPECT_EQ(written.text, "Exported: " + rec + "/jpgviewer.html\r\n              " + rec + "/loading.jpg\r\n" +
                                LoadLangString(264));
    EXPECT_TRUE(fs::exists(m_folder / "Rec" / "jpgviewer.html"));

    // The variable and the map belong to the whole process, so later tests would otherwise look
    // into a deleted folder. The checks above are EXPECT, not ASSERT, so a failed one does not
    // skip this part.
    if (saved != nullptr)
        ::setenv("HALCYONWATCH_DRIVES", savedValue.c_str(), 1);
    else
        ::unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
}
