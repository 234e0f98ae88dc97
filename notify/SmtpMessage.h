// One e-mail and the text the SMTP client sends after DATA: headers (written last-added first),
// and for more than one part a MIME multipart frame with generated boundaries.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CSmtpAddress
{
public:
    explicit CSmtpAddress(const char* address = nullptr, const char* name = nullptr)
        : m_name(name ? name : ""), m_address(address ? address : "")
    {
    }

    std::string m_name;    // display name; empty = none
    std::string m_address;
};

// Transfer-encoding codes of a part.
enum : int32_t
{
    ENCODING_CHOOSE = 0,
    ENCODING_7BIT = 1,
    ENCODING_8BIT = 2,
    ENCODING_QUOTED_PRINTABLE = 3,
    ENCODING_BASE64 = 4,
};

class CSmtpPart
{
public:
    std::string m_contentType; // empty for an attachment: looked up from its name
    std::string m_charset;
    std::string m_contentId;   // without angle brackets; empty = none
    int32_t m_encoding = ENCODING_CHOOSE;
};

class CSmtpMessageBody : public CSmtpPart
{
public:
    explicit CSmtpMessageBody(const char* text = nullptr, const char* contentType = nullptr,
                              const char* charset = nullptr, int32_t encoding = ENCODING_CHOOSE);
    void SetText(std::string text) { m_text = std::move(text); }

    std::string m_text;
};

class CSmtpAttachment : public CSmtpPart
{
public:
    explicit CSmtpAttachment(const char* path = nullptr, const char* displayName = nullptr,
                             int32_t inlineFlag = 0, const char* contentType = nullptr,
                             const char* charset = nullptr, int32_t encoding = ENCODING_CHOOSE);
    void SetPath(std::string path) { m_path = std::move(path); }

    std::string m_path;
    std::string m_displayName; // empty = the file name of the path
    int32_t m_inline = 0;      // non-zero: disposition "inline", else "attachment"
};

// Multipart kinds.
enum : int32_t
{
    MULTIPART_CHOOSE = 0,
    MULTIPART_MIXED = 1,
    MULTIPART_ALTERNATIVE = 2,
    MULTIPART_RELATED = 3,
};

class CSmtpMessage
{
public:
    // Empty, dated now (the platform clock) with the local zone of that moment.
    CSmtpMessage();

    void AddHeader(std::string name, std::string value);
    void RemoveHeader(std::string_view name); // name compared exactly
    bool HasHeader(std::string_view name) const;

    void BuildHeaders();
    void BuildMimeText(std::string& out);

    // Transfer encodings. EncodePart encodes data (or, when data is null, the text itself) with
    // the code (0 chooses), folds at 76 and dot-stuffs into text; name receives the encoding's
    // header name. Any other code gives an empty text and leaves name as it was.
    static void EncodePart(int32_t code, std::string& text, std::string& name, const void* data,
                           size_t length);
    static int32_t ChooseEncoding(const void* data, size_t length);
    static void EncodeQuotedPrintable(std::string& out, std::string_view in);
    static void WrapLines(std::string& out, std::string_view in, size_t width);
    static void Strip8Bit(std::string& out, std::string_view in);

    CSmtpAddress m_sender;
    CSmtpAddress m_recipient;
    std::string m_subject;
    std::vector<CSmtpMessageBody> m_bodies;
    std::vector<CSmtpAddress> m_recipients; // further recipients: To header and RCPT TO
    std::vector<CSmtpAddress> m_bcc;        // RCPT TO only
    std::vector<CSmtpAttachment> m_attachments;
    std::vector<std::pair<std::string, std::string>> m_headers; // written from the last to the first
    SYSTEMTIME m_date{};
    int32_t m_kind = MULTIPART_CHOOSE;
    std::string m_messageId; // without angle brackets; empty = no Message-ID
    int32_t m_zone = 0;      // offset from UTC as a decimal +-hhmm number (UTC+5:30 = 530)
};

// The local zone at a moment as a +-hhmm number (from tm_gmtoff).
int32_t LocalZoneAt(time_t when);

// A header text as it is written: unchanged when it is ASCII, else RFC 2047 "B" words in UTF-8,
// each within 75 characters, folded onto continuation lines.
std::string EncodeHeaderWord(std::string_view text);

// The header text of a display name before its address: ASCII in double quotes, anything else as
// encoded words (which a quoted string may not hold).
std::string FormatDisplayName(std::string_view name);
