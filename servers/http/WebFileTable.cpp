/*
 * Turns a constant list of URLs, reply texts and built-in file names into the ready-to-use table
 * the web server looks requests up in. BuildWebFileTable picks the language, fills that language's
 * static array through FillTable and publishes it in g_BuiltTable. Lookups and WriteWebFile work
 * on finished entries, so a build must come before them; the generated configuration document is
 * the exception, since it needs no table. The entries point at the built-in files' bytes and do
 * not copy them.
 */
#include "servers/http/WebFileTable.h"

#include "core/MainApp.h"
#include "servers/http/WebResources.h"
#include "servers/webfiles/WebFiles.h"

#include <cstring>
#include <vector>

namespace {

// One row of the URL table: the texts of both languages and the built-in file behind it (null for
// the generated entries 0-3; the index page is chosen by language).
struct TWEB_ROW
{
    // A row's position becomes its index in the built table, so the order must match the WEBFILE_
    // constants of the header: "/config.xml" has to stay at 16 and "/qtviewer.smil" at 47. A new
    // row needs WEBFILE_COUNT raised with it; with fewer rows than the count, the rest would hold
    // null texts, which FillTable cannot format.
    const char* url;
    const char* mime;
    // Just the time of day; FillTable puts the date around it. The languages differ here only for
    // "/" and "/index.html", whose page itself depends on the language.
    const char* timeEn; // Last-Modified time on 30 Dec 2009
    const char* timeDe;
    // The two languages' tags differ in every row, at least in the letter after the colon (b for
    // English, c for German), so a copy cached in one language does not match after a switch to
    // the other.
    const char* etagEn;
    const char* etagDe;
    const char* file;
};

constexpr const char* kHtml = "text/html";
constexpr const char* kJpeg = "image/jpeg";
// FillTable recognises the index page by this pointer, not by its characters. Rows that serve it
// must therefore name kIndexEn itself; a separate "index.html" literal might have another address
// and would then stay English in the German table.
constexpr const char* kIndexEn = "index.html";
constexpr const char* kIndexDe = "index_de.html";

// The table as the station has always served it. Its quirks are kept on purpose, since browsers
// and players cache by these texts: "/ptz.cgi" carries an English-looking German ETag, the icon is
// typed as JPEG, the SMIL layout as HTML, and rows 33-46 share a "7a" prefix in both languages.
constexpr TWEB_ROW kWebRows[WEBFILE_COUNT] = {
    {"/video.jpg", "image/jpeg", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b11", "7a2aba6a56b5c36:c11", nullptr},
    {"/video.asf", "application/mms", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b12", "7a2aba6a56b5c36:c12", nullptr},
    {"/video.flv", "text/plain", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b13", "7a2aba6a56b5c36:c13", nullptr},
    {"/ptz.cgi", "text/plain", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b14", "8a2aba6a56b5c36:c14", nullptr},
    {"/", kHtml, "16:20:26", "16:20:28", "8a2aba6a56b5c39:b21", "7a2aba6a56b5c39:c21", kIndexEn},
    {"/index.html", kHtml, "16:20:29", "16:20:40", "8a2aba6a56b5c39:b21", "7a2aba6a56b5c39:c21", kIndexEn},
    {"/activex.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c39:b22", "7a2aba6a56b5c39:c22", "activex.html"},
    {"/wmpviewer.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b23", "7a2aba6a56b5c36:c23", "wmpviewer.html"},
    {"/wmpvideo.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b24", "7a2aba6a56b5c36:c24", "wmpvideo.html"},
    {"/qtviewer.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b25", "7a2aba6a56b5c36:c25", "qtviewer.html"},
    {"/qtvideo.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b26", "7a2aba6a56b5c36:c26", "qtvideo.html"},
    {"/rpviewer.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b27", "7a2aba6a56b5c36:c27", "rpviewer.html"},
    {"/rpvideo.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b28", "7a2aba6a56b5c36:c28", "rpvideo.html"},
    {"/flashviewer.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b29", "7a2aba6a56b5c36:c29", "flashviewer.html"},
    {"/flashvideo.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b2a", "7a2aba6a56b5c36:c2a", "flashvideo.html"},
    {"/jpgviewer.html", kHtml, "16:20:39", "16:20:39", "8a2aba6a56b5c36:b2b", "7a2aba6a56b5c36:c2b", "jpgviewer.html"},
    {"/config.xml", "text/xml", "16:20:11", "16:20:11", "8a2aba6a56b5c36:b2c", "7a2aba6a56b5c36:c2c", "config.xml"},
    {"/menu.html", kHtml, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b2d", "7a2aba6a56b5c36:c2d", "menu.html"},
    {"/mobile.html", kHtml, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b2e", "7a2aba6a56b5c36:c2e", "mobile.html"},
    {"/mobile", kHtml, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b2e", "7a2aba6a56b5c36:c2e", "mobile.html"},
    {"/notfound.html", kHtml, "16:20:10", "16:20:10", "8a2aba6a56b5c36:b2f", "7a2aba6a56b5c36:c2f", "notfound.html"},
    {"/unauthorized.html", kHtml, "16:20:10", "16:20:10", "8a2aba6a56b5c36:b30", "7a2aba6a56b5c36:c30", "unauthorized.html"},
    {"/web.css", "text/css", "16:20:18", "16:20:18", "8a2aba6a56b5c36:b31", "7a2aba6a56b5c36:c31", "web.css"},
    {"/mobile.css", "text/css", "16:20:18", "16:20:18", "8a2aba6a56b5c36:b32", "7a2aba6a56b5c36:c32", "mobile.css"},
    {"/backgd.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b33", "7a2aba6a56b5c36:c33", "backgd.jpg"},
    {"/setup.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b34", "7a2aba6a56b5c36:c34", "setup.jpg"},
    {"/loading.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b35", "7a2aba6a56b5c36:c35", "loading.jpg"},
    {"/activex.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b36", "7a2aba6a56b5c36:c36", "activex.jpg"},
    {"/wmpviewer.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b37", "7a2aba6a56b5c36:c37", "wmpviewer.jpg"},
    {"/qtviewer.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b38", "7a2aba6a56b5c36:c38", "qtviewer.jpg"},
    {"/rpviewer.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b39", "7a2aba6a56b5c36:c39", "rpviewer.jpg"},
    {"/flashviewer.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b3a", "7a2aba6a56b5c36:c3a", "flashviewer.jpg"},
    {"/jpgviewer.jpg", kJpeg, "16:20:16", "16:20:16", "8a2aba6a56b5c36:b3b", "7a2aba6a56b5c36:c3b", "jpgviewer.jpg"},
    {"/ptz_left1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b3c", "7a2aba6a56b5c36:c3c", "ptz_left1.jpg"},
    {"/ptz_left2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b3d", "7a2aba6a56b5c36:c3d", "ptz_left2.jpg"},
    {"/ptz_right1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b3e", "7a2aba6a56b5c36:c3e", "ptz_right1.jpg"},
    {"/ptz_right2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b3f", "7a2aba6a56b5c36:c3f", "ptz_right2.jpg"},
    {"/ptz_top1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b40", "7a2aba6a56b5c36:c40", "ptz_top1.jpg"},
    {"/ptz_top2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b41", "7a2aba6a56b5c36:c41", "ptz_top2.jpg"},
    {"/ptz_bottom1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b42", "7a2aba6a56b5c36:c42", "ptz_bottom1.jpg"},
    {"/ptz_bottom2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b43", "7a2aba6a56b5c36:c43", "ptz_bottom2.jpg"},
    {"/ptz_auto1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b44", "7a2aba6a56b5c36:c44", "ptz_auto1.jpg"},
    {"/ptz_auto2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b45", "7a2aba6a56b5c36:c45", "ptz_auto2.jpg"},
    {"/ptz_zoomin1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b46", "7a2aba6a56b5c36:c46", "ptz_zoomin1.jpg"},
    {"/ptz_zoomin2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b47", "7a2aba6a56b5c36:c47", "ptz_zoomin2.jpg"},
    {"/ptz_zoomout1.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b48", "7a2aba6a56b5c36:c48", "ptz_zoomout1.jpg"},
    {"/ptz_zoomout2.jpg", kJpeg, "16:20:16", "16:20:16", "7a2aba6a56b5c36:b49", "7a2aba6a56b5c36:c49", "ptz_zoomout2.jpg"},
    {"/qtviewer.smil", kHtml, "16:20:10", "16:20:10", "8a2aba6a56b5c36:b50", "7a2aba6a56b5c36:c50", "qtviewer.smil"},
    {"/TarnovaPlayer.cab", "application/octet-stream", "16:28:38", "16:28:38", "8a2aba6a56b5c39:b51",
     "7a2aba6a56b5c39:c51", "TarnovaPlayer.cab"},
    {"/brackmoore.mov", "video/quicktime", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b52", "7a2aba6a56b5c36:c52",
     "brackmoore.mov"},
    {"/flashviewer.swf", "application/x-shockwave-flash", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b53",
     "7a2aba6a56b5c36:c53", "flashviewer.swf"},
    {"/flashskin.swf", "application/x-shockwave-flash", "16:20:10", "16:20:10", "8a2aba6a56b5c36:b54",
     "7a2aba6a56b5c36:c54", "flashskin.swf"},
    {"/favicon.ico", kJpeg, "16:21:12", "16:21:12", "8a2aba6a56b5c36:b55", "7a2aba6a56b5c36:c55", "favicon.ico"},
};

// One array for each language, both static: a pointer handed out for one language stays valid
// after a build for the other. Building the same language again rewrites its array in place.
TWEB_FILE g_EnglishTable[WEBFILE_COUNT];
TWEB_FILE g_GermanTable[WEBFILE_COUNT];
const TWEB_FILE* g_BuiltTable = nullptr;

constexpr int kGermanLanguage = 2;

// Cuts a text that is too long and still ends it with a null, as long as size is not 0. The
// present texts fit: the longest MIME type has 29 characters for a field of 32, the ETags have 19
// for 24.
void CopyText(char* field, size_t size, const char* text)
{
    std::snprintf(field, size, "%s", text);
}

void FillTable(TWEB_FILE* table, bool german)
{
    for (int i = 0; i < WEBFILE_COUNT; ++i) {
        const TWEB_ROW& row = kWebRows[i];
        TWEB_FILE& entry = table[i];
        CopyText(entry.url, sizeof entry.url, row.url);
        CopyText(entry.mime, sizeof entry.mime, row.mime);
        // With "16:20:10" this gives "Wed, 30 Dec 2009 16:20:10 GMT", 29 characters and the
        // closing null in a field of 32. The weekday is fixed text, so it has to change along with
        // the date.
        std::snprintf(entry.lastModified, sizeof entry.lastModified, "Wed, 30 Dec 2009 %s GMT",
                      german ? row.timeDe : row.timeEn);
        CopyText(entry.etag, sizeof entry.etag, german ? row.etagDe : row.etagEn);
        const char* name = row.file;
        // In the German table "/" and "/index.html" get index_de.html here; every other row keeps
        // its file in both languages.
        if (name == kIndexEn && german)
            name = kIndexDe;
        // Generated entries have no name, and a name may also find no file. Both end with null
        // content and length 0, so length tells whether there is anything to send.
        const TEMBEDDED_WEB_FILE* file = name != nullptr ? FindEmbeddedWebFile(name) : nullptr;
        entry.content = file != nullptr ? file->data : nullptr;
        entry.length = file != nullptr ? static_cast<int32_t>(file->size) : 0;
    }
}

} // namespace

int BuildWebFileTable(const TWEB_FILE** table)
{
    // Any index other than 2 gets the English table.
    const bool german = g_LanguageIndex == kGermanLanguage;
    TWEB_FILE* chosen = german ? g_GermanTable : g_EnglishTable;
    FillTable(chosen, german);
    // Published after filling, so the first build never exposes an empty table. A caller that
    // passes null for the parameter can still reach the result through GetWebFileTable.
    g_BuiltTable = chosen;
    if (table != nullptr)
        *table = chosen;
    return WEBFILE_COUNT;
}

const TWEB_FILE* GetWebFileTable()
{
    return g_BuiltTable;
}

int FindWebFile(const TWEB_FILE* table, const char* url)
{
    // A null table is what callers hold before the first build; it reads as "not found".
    if (table == nullptr || url == nullptr)
        return -1;
    for (int i = 0; i < WEBFILE_COUNT; ++i) {
        // The whole text must match, case included: "/index.html?x=1" or "/Index.html" gives -1,
        // so a query has to be cut off beforehand.
        if (std::strcmp(table[i].url, url) == 0)
            return i;
    }
    return -1;
}

int WriteWebFile(std::FILE* file, const char* url)
{
    // Tested before the table, so this works even when none has been built, and the document comes
    // from BuildConfigXml, not from the entry's stored content. The 1 returned is no index: the
    // entry's own is 16, and 1 is also what "/video.asf" returns.
    if (url != nullptr && std::strcmp(url, "/config.xml") == 0) {
        std::vector<char> document(kConfigXmlBufferSize);
        // BuildConfigXml is given no size, so the buffer must have the full kConfigXmlBufferSize.
        // Only the length it returns is written, not the zeros behind it.
        const int length = BuildConfigXml(document.data());
        std::fwrite(document.data(), 1, static_cast<size_t>(length), file);
        return 1;
    }
    const TWEB_FILE* table = g_BuiltTable;
    const int index = FindWebFile(table, url);
    // Index 0 is a hit as well ("/video.jpg"), so callers must test for a negative result, not for
    // zero.
    if (index < 0)
        return -1;
    // An entry without content has a null pointer and length 0: nothing is written, yet its index
    // is still returned, as for "/ptz.cgi" with 3.
    if (table[index].length > 0)
        std::fwrite(table[index].content, 1, static_cast<size_t>(table[index].length), file);
    return index;
}
