/*
 * Turns a mail's fields, bodies and attachments into the text sent after DATA. BuildMimeText
 * drives the work: it sets the MIME headers, lets BuildHeaders add the rest, writes m_headers
 * backwards, then appends the bodies and the attachments, passing their content through
 * EncodePart. These steps share m_headers, and generated headers are removed or looked for before
 * they are added, so a second build does not double them. The date is the one held in m_date since
 * construction unless a caller changes it, not the moment of building.
 */
#include "notify/SmtpMessage.h"

#include "core/Base64.h"
#include "core/TextField.h"
#include "notify/MimeTypes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <strings.h>

namespace {

constexpr const char* kMailerBanner = "Halcyonwatch Mailer";
constexpr const char* kPreamble = "This is a multipart message in MIME format";
// A header line is formatted in 1024 bytes: a longer one is cut before its CR LF, never through it.
constexpr size_t kHeaderLineMax = 1023;

// English names whatever the user's locale, as mail dates require.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test must come first: a view need not end in a NUL, so strncasecmp could otherwise
    // read past its end.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsAscii(std::string_view text)
{
    // Without the cast a signed char would make bytes from 128 up negative, and they would pass as
    // ASCII. An empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

std::string Hex8(DWORD value)
{
    // Eight digits and the NUL fit easily; 0x1A2B becomes "00001A2B".
    char buf[16];
    snprintf(buf, sizeof buf, "%8.8X", value);
    return buf;
}

// Read with a close-on-exec descriptor, as every file the station opens.
bool ReadWholeFile(const std::string& path, std::string& data)
{
    std::FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in)
        return false;
    // Cleared only after a successful open, so data keeps its old content when the file cannot be
    // opened.
    data.clear();
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        data.append(chunk, n);
    // Asked before fclose, which ends the stream. After a read error data holds what was read so
    // far and the result is false.
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

} // namespace

CSmtpMessageBody::CSmtpMessageBody(const char* text, const char* contentType, const char* charset,
                                   int32_t encoding)
    : m_text(text ? text : "")
{
    // These fields belong to CSmtpPart, so they are assigned here and not in the initializer list.
    // Null pointers become empty strings.
    m_contentType = contentType ? contentType : "";
    m_charset = charset ? charset : "";
    m_encoding = encoding;
}

CSmtpAttachment::CSmtpAttachment(const char* path, const char* displayName, int32_t inlineFlag,
                                 const char* contentType, const char* charset, int32_t encoding)
    : m_path(path ? path : ""), m_displayName(displayName ? displayName : ""), m_inline(inlineFlag)
{
    m_contentType = contentType ? contentType : "";
    m_charset = charset ? charset : "";
    m_encoding = encoding;
}

int32_t LocalZoneAt(time_t when)
{
    tm local{};
    localtime_r(&when, &local);
    // Division truncates toward zero, so hours and minutes keep the same sign: 19800 seconds give
    // 330 minutes and 530, while -12600 give -210 and -330.
    const long minutes = local.tm_gmtoff / 60;
    return static_cast<int32_t>(minutes / 60 * 100 + minutes % 60);
}

std::string EncodeHeaderWord(std::string_view text)
{
    if (IsAscii(text))
        return std::string(text);
    // 45 bytes give 60 Base64 characters: with "=?utf-8?B?" and "?=" a word stays within 75.
    std::string out;
    while (!text.empty())
    {
        size_t take = Utf8CutLength(text, 45);
        // A cut of zero would leave text as it is and the loop would never end, so raw bytes are
        // taken instead.
        if (take == 0)
            take = std::min<size_t>(text.size(), 45);
        // Later words start on a continuation line. A reader drops the white space between
        // neighbouring encoded words, so the fold does not show in the text.
        if (!out.empty())
            out += "\r\n ";
        out += "=?utf-8?B?" + Base64Encode(text.substr(0, take)) + "?=";
        text.remove_prefix(take);
    }
    return out;
}

std::string FormatDisplayName(std::string_view name)
{
    if (!IsAscii(name))
        return EncodeHeaderWord(name);
    std::string out = "\"";
    for (char c : name)
    {
        // A quote or backslash would end or alter the quoted string, so it is escaped: a "b" is
        // written as "a \"b\"".
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

CSmtpMessage::CSmtpMessage()
{
    GetLocalTime(&m_date);
    m_zone = LocalZoneAt(GetClock().Now());
}

void CSmtpMessage::AddHeader(std::string name, std::string value)
{
    m_headers.emplace_back(std::move(name), std::move(value));
}

void CSmtpMessage::RemoveHeader(std::string_view name)
{
    // Erases the first match alone; a second header of the same name stays.
    const auto it = std::find_if(m_headers.begin(), m_headers.end(),
                                 [&](const auto& header) { return header.first == name; });
    if (it != m_headers.end())
        m_headers.erase(it);
}

bool CSmtpMessage::HasHeader(std::string_view name) const
{
    return std::any_of(m_headers.begin(), m_headers.end(),
                       [&](const auto& header) { return header.first == name; });
}

// Completes m_headers. The priority, mailer and importance lines are defaults that give way to a
// caller's own, while Date, Subject, To and From are replaced from the fields at every call. Being
// added last, those four are written first, in the order From, To, Subject, Date.
void CSmtpMessage::BuildHeaders()
{
    if (!HasHeader("X-Priority"))
        AddHeader("X-Priority", "3 (Normal)");
    if (!HasHeader("X-MSMail-Priority"))
        AddHeader("X-MSMail-Priority", "Normal");
    if (!HasHeader("X-Mailer"))
        AddHeader("X-Mailer", kMailerBanner);
    if (!HasHeader("Importance"))
        AddHeader("Importance", "Normal");

    // The remainders keep both table indexes in range: month 1 gives 12 % 12 = 0, "Jan". The sign
    // is printed apart from the number, so a zone of -330 becomes "-0330", with its leading zero.
    char date[96];
    // RFC 5322: a two-digit hour; "-0000" would say the zone is unknown, so UTC is "+0000".
    snprintf(date, sizeof date, "%s, %d %s %d %02d:%02d:%02d %c%04d", kDayNames[m_date.wDayOfWeek % 7],
             m_date.wDay, kMonthNames[(m_date.wMonth + 11) % 12], m_date.wYear, m_date.wHour,
             m_date.wMinute, m_date.wSecond, m_zone >= 0 ? '+' : '-', m_zone < 0 ? -m_zone : m_zone);
    RemoveHeader("Date");
    AddHeader("Date", date);

    RemoveHeader("Subject");
    AddHeader("Subject", EncodeHeaderWord(m_subject));

    std::string to;
    if (!m_recipient.m_name.empty())
        to += FormatDisplayName(m_recipient.m_name) + " ";
    if (!m_recipient.m_address.empty())
        to += "<" + m_recipient.m_address + ">";
    // Further recipients follow on folded lines, with a comma only when something stands before
    // them. m_bcc is not read here, so those addresses do not appear in the headers.
    for (const auto& recipient : m_recipients)
    {
        if (!to.empty())
            to += ",\r\n\t";
        if (!recipient.m_name.empty())
            to += FormatDisplayName(recipient.m_name) + " ";
        to += "<" + recipient.m_address + ">";
    }
    RemoveHeader("To");
    AddHeader("To", to);

    std::string from;
    if (!m_sender.m_name.empty())
        from += FormatDisplayName(m_sender.m_name) + " ";
    from += "<" + m_sender.m_address + ">";
    RemoveHeader("From");
    AddHeader("From", from);
}

// Builds the whole text into out, replacing its content. With more than one part, the parts are
// framed by boundary lines. With a single part there is no frame, and its own Content-Type and
// encoding lines simply continue the message's header block.
void CSmtpMessage::BuildMimeText(std::string& out)
{
    out.clear();
    // Counted before a file is opened, so an attachment that later proves unreadable still leads
    // to a multipart frame.
    const size_t parts = m_bodies.size() + m_attachments.size();

    std::string boundary;
    RemoveHeader("Content-Type");
    if (parts > 1)
    {
        boundary = "CSmtpMsgPart123X456_000_" + Hex8(GetTickCount());
        // The choice is stored in m_kind, so later builds start from it.
        if (m_kind == MULTIPART_CHOOSE)
            m_kind = m_attachments.empty() ? MULTIPART_ALTERNATIVE : MULTIPART_MIXED;
        const char* kind = m_kind == MULTIPART_MIXED         ? "mixed"
                           : m_kind == MULTIPART_ALTERNATIVE ? "alternative"
                           : m_kind == MULTIPART_RELATED     ? "related"
                                                             : "";
        AddHeader("Content-Type", std::string("multipart/") + kind + ";\r\n\tboundary=\"" + boundary + "\"");
    }
    RemoveHeader("MIME-Version");
    AddHeader("MIME-Version", "1.0");
    RemoveHeader("Message-ID");
    if (!m_messageId.empty())
        AddHeader("Message-ID", "<" + m_messageId + ">");
    BuildHeaders();

    // Backwards, so that what BuildHeaders added last comes out on top.
    for (auto it = m_headers.rbegin(); it != m_headers.rend(); ++it)
    {
        std::string line = it->first + ": " + it->second;
        // The limit covers a header's name, value and folds together: 1021 bytes, then CR LF.
        if (line.size() > kHeaderLineMax - 2)
            line.resize(Utf8CutLength(line, kHeaderLineMax - 2));
        out += line + "\r\n";
    }

    // The leading CR LF makes the blank line that ends the headers. MIME readers skip text before
    // the first boundary.
    if (!boundary.empty())
        out += std::string("\r\n") + kPreamble + "\r\n";

    std::string inner;
    // Two bodies and one attachment give an outer frame holding an alternative part with both
    // bodies, then the attachment. Without attachments the bodies sit directly in the outer frame.
    // The "_001_" keeps the two boundaries different even within the same tick.
    if (!m_attachments.empty() && m_bodies.size() > 1 && !boundary.empty())
    {
        inner = "CSmtpMsgPart123X456_001_" + Hex8(GetTickCount());
        out += "\r\n--" + boundary + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n";
    }

    std::string encoded, name;
    for (const auto& body : m_bodies)
    {
        if (!boundary.empty())
            out += "\r\n--" + (inner.empty() ? boundary : inner) + "\r\n";
        out += "Content-Type: " + body.m_contentType;
        if (StartsWithNoCase(body.m_contentType, "text/"))
            out += ";\r\n\tcharset=\"" + body.m_charset + "\"";
        out += "\r\n";
        // EncodePart overwrites its text, so it works on a copy and m_text stays as it was set.
        encoded = body.m_text;
        EncodePart(body.m_encoding, encoded, name, nullptr, 0);
        out += "Content-Transfer-Encoding: " + name;
        if (!body.m_contentId.empty())
            out += "\r\nContent-ID: <" + body.m_contentId + ">";
        out += "\r\n\r\n" + encoded;
    }
    // The inner frame must be closed before the attachments, or they would count as further
    // alternatives.
    if (!inner.empty())
        out += "\r\n--" + inner + "--\r\n";

    std::string data;
    for (const auto& attachment : m_attachments)
    {
        // A file that cannot be read is left out; the other parts still go.
        if (!ReadWholeFile(attachment.m_path, data))
            continue;
        // Written only after the file was read, so a skipped attachment leaves no empty part
        // behind.
        if (!boundary.empty())
            out += "\r\n--" + boundary + "\r\n";
        std::string fileName = attachment.m_displayName;
        if (fileName.empty())
        {
            const size_t slash = attachment.m_path.rfind('/');
            fileName = slash == std::string::npos ? attachment.m_path : attachment.m_path.substr(slash + 1);
        }
        // The type is looked up from the name the reader sees, which may differ from the one in
        // the path.
        const std::string type =
            attachment.m_contentType.empty() ? LookupMimeType(fileName) : attachment.m_contentType;
        out += "Content-Type: " + type;
        if (StartsWithNoCase(type, "text/"))
            out += ";\r\n\tcharset=\"" + attachment.m_charset + "\"";
        out += ";\r\n\tname=\"" + fileName + "\"\r\n";
        encoded.clear();
        // data() is not null even for an empty file, so EncodePart takes the file's bytes, with
        // their length, and not the text.
        EncodePart(attachment.m_encoding, encoded, name, data.data(), data.size());
        out += "Content-Transfer-Encoding: " + name + "\r\n";
        out += std::string("Content-Disposition: ") + (attachment.m_inline ? "inline" : "attachment");
        out += ";\r\n\tfilename=\"" + fileName + "\"";
        if (!attachment.m_contentId.empty())
            out += "\r\nContent-ID: <" + attachment.m_contentId + ">";
        out += "\r\n\r\n" + encoded;
    }
    if (!boundary.empty())
        out += "\r\n--" + boundary + "--\r\n";
}
