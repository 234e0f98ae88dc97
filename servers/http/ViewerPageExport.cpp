/*
 * Turns a panel button into pages and built-in files on disk. RunViewerExport finds the button's
 * entry, resolves the recording folder, hands both to ExportViewerPages and words the outcome for
 * the user. ExportViewerPages makes two passes over one list of pending files: WriteTemp fills a
 * temporary for each name, then a loop of renames puts them in place. A failure in either pass
 * unlinks the temporaries still on the list and reports the target it stopped at.
 */
#include "servers/http/ViewerPageExport.h"

#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "servers/http/WebFileTable.h"
#include "servers/http/WebResources.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kExportCaption = 229;
constexpr UINT kExportLead = 266;
constexpr UINT kFolderMissingText = 590;
constexpr UINT kFileFailedText = 591;
constexpr UINT kBadAddressText = 592;
constexpr UINT kNoRecordFolderText = 593;

struct TPENDING_FILE
{
    std::string temp;
    std::string target;
};

// Pages are for any web server to read: they hold nothing secret.
constexpr mode_t kPageMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// A folder cannot be replaced by a page, and a page the user marked read-only stays as it is, as
// opening it for writing would fail. Checked before anything is written, so such a name stops the
// export before any page of it changed.
bool CannotReplace(const std::string& path)
{
    struct stat info{};
    // lstat looks at a link itself, so a link counts as neither folder nor regular file and may be
    // replaced; a name that does not exist is free.
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        return true;
    // A rename needs write permission on the folder alone and would go over a read-only page. The
    // mode bit is tested besides access(), which grants root the write regardless.
    return S_ISREG(info.st_mode) && ((info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0);
}

std::string TrimFolder(std::string folder)
{
    // "/srv/rec//" becomes "/srv/rec"; the size test keeps the root "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Writes one file to a temporary name beside its target; false (and nothing left) on failure.
bool WriteTemp(const std::string& folder, const char* name, const std::string* text, const char* url,
               TPENDING_FILE* pending)
{
    // Set before the first check, because the caller reports this path when any step fails.
    pending->target = folder + "/" + name;
    if (CannotReplace(pending->target))
        return false;
    pending->temp = folder + "/." + name + ".XXXXXX";
    // mkostemp overwrites the XXXXXX in place, so temp then holds the real name for the later
    // rename or unlink.
    const int fd = ::mkostemp(pending->temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(pending->temp.c_str());
        return false;
    }
    bool ok = true;
    // A page comes as text, a built-in file as a URL with text null.
    if (text != nullptr) {
        const std::string bytes = ToCrLf(*text);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    } else {
        ok = WriteWebFile(file, url) >= 0;
    }
    // The flush must precede fsync, which sees only what has left the stdio buffer. mkostemp
    // creates the file for its owner alone, hence the fchmod.
    ok = ok && std::fflush(file) == 0 && std::ferror(file) == 0 && ::fchmod(fd, kPageMode) == 0 && ::fsync(fd) == 0;
    // fclose stands first so that it runs even after an earlier failure.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        ::unlink(pending->temp.c_str());
    return ok;
}

} // namespace

std::string ToCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TVIEWER_EXPORT_OUTCOME ExportViewerPages(const TVIEWER_EXPORT& entry, const std::string& folderText,
                                         const TVIEWER_PAGE_SETTINGS& settings)
{
    TVIEWER_EXPORT_OUTCOME outcome;
    // Tested first, since the address is pasted unescaped into the markup and scripts of the
    // pages.
    if (!IsHostText(settings.address)) {
        outcome.result = EViewerExportResult::BadAddress;
        return outcome;
    }
    const std::string folder = TrimFolder(folderText);
    struct stat info{};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        outcome.result = EViewerExportResult::NoFolder;
        outcome.path = folder;
        return outcome;
    }
    if (GetWebFileTable() == nullptr) {
        const TWEB_FILE* table = nullptr;
        BuildWebFileTable(&table);
    }

    std::vector<TPENDING_FILE> written;
    auto dropWritten = [&] {
        for (const TPENDING_FILE& file : written)
            ::unlink(file.temp.c_str());
    };
    // A file whose WriteTemp failed is not on the list and has removed its own temporary, so only
    // the finished ones are dropped here.
    auto fail = [&](const TPENDING_FILE& file) {
        dropWritten();
        outcome.result = EViewerExportResult::WriteFailed;
        outcome.path = file.target;
        return outcome;
    };
    for (const char* page : entry.pages) {
        if (page == nullptr)
            continue;
        const std::string text = BuildViewerPage(page, settings);
        TPENDING_FILE file;
        if (!WriteTemp(folder, page, &text, nullptr, &file))
            return fail(file);
        written.push_back(file);
    }
    for (const char* url : entry.copies) {
        if (url == nullptr)
            continue;
        TPENDING_FILE file;
        // Skips the URL's leading slash: "/setup.jpg" is written as "setup.jpg".
        if (!WriteTemp(folder, url + 1, nullptr, url, &file))
            return fail(file);
        written.push_back(file);
    }
    for (size_t i = 0; i < written.size(); ++i) {
        if (std::rename(written[i].temp.c_str(), written[i].target.c_str()) != 0) {
            // Copied because the erase shifts the elements. If i is 2 of 4, files 0 and 1 are in
            // place already and stay; 2 and 3 lose their temporaries.
            const TPENDING_FILE failed = written[i];
            written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
            return fail(failed);
        }
    }
    outcome.result = EViewerExportResult::Written;
    return outcome;
}

TVIEWER_EXPORT_MESSAGE RunViewerExport(UINT buttonId, const std::string& recordFolder,
                                       const TVIEWER_PAGE_SETTINGS& settings)
{
    const TVIEWER_EXPORT* entry = FindViewerExport(buttonId);
    if (entry == nullptr)
        return {};
    if (recordFolder.empty())
        return {kErrorCaption, LoadLangString(kNoRecordFolderText)};
    std::string folder;
    if (!DrivePathToLocal(recordFolder, &folder))
        return {kErrorCaption, FormatLangString(kFolderMissingText, recordFolder)};
    const TVIEWER_EXPORT_OUTCOME outcome = ExportViewerPages(*entry, folder, settings);
    switch (outcome.result) {
    case EViewerExportResult::Written:
        // Trimmed again, as the message adds its own slash between folder and name.
        return {kExportCaption, FormatViewerExportMessage(*entry, TrimFolder(folder), LoadLangString(kExportLead),
                                                          LoadLangString(entry->closingText))};
    case EViewerExportResult::BadAddress:
        return {kErrorCaption, LoadLangString(kBadAddressText)};
    case EViewerExportResult::NoFolder:
        return {kErrorCaption, FormatLangString(kFolderMissingText, outcome.path)};
    case EViewerExportResult::WriteFailed:
        break;
    }
    return {kErrorCaption, FormatLangString(kFileFailedText, outcome.path)};
}
