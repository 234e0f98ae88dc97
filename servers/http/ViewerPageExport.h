// Writing an export of the remote-access panel into a folder: its pages (lines ended CR LF) and the
// built-in files they need, copied byte for byte from the web file table.
//
// Each file is first written whole to a temporary file in the folder; only when all of them are
// complete are they renamed over the pages' names. A failure leaves no temporary file and no
// half-written page, and an existing link at a page's name is replaced, never followed, so nothing
// outside the folder is written.
#pragma once

#include "servers/http/ViewerPages.h"

#include <string>

enum class EViewerExportResult
{
    Written,
    BadAddress,  // the address is no host name or address
    NoFolder,    // the folder does not exist or is no folder
    WriteFailed, // a file could not be created, written or put in place
};

struct TVIEWER_EXPORT_OUTCOME
{
    EViewerExportResult result = EViewerExportResult::WriteFailed;
    std::string path; // the folder (NoFolder) or the file (WriteFailed) that failed
};

TVIEWER_EXPORT_OUTCOME ExportViewerPages(const TVIEWER_EXPORT& entry, const std::string& folder,
                                         const TVIEWER_PAGE_SETTINGS& settings);

// What the user is told about an export: an error (caption 179) or the list of written files.
struct TVIEWER_EXPORT_MESSAGE
{
    UINT captionId = 0;
    std::string text;
};

// The export of a button into the recording folder ("X:\\folder", resolved through the drive map;
// empty while no drive has room), with the message that tells how it went.
TVIEWER_EXPORT_MESSAGE RunViewerExport(UINT buttonId, const std::string& recordFolder,
                                       const TVIEWER_PAGE_SETTINGS& settings);

// Lines ended "\n" become CR LF, as a page written in text mode stores them.
std::string ToCrLf(const std::string& text);
