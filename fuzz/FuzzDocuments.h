// What the answers the servers make keep, whatever the request chose: checks for the targets that
// make them or receive them.
#pragma once

#include <string>
#include <string_view>

// The SMIL page sent when the query cannot be used: the frame's layout and nothing in it.
constexpr std::string_view kEmptySmilPage =
    "<smil>\r\n<head>\r\n<layout>\r\n<root-layout id=\"main\" width=\"704\" height=\"528\" "
    "background-color=\"#111111\"/>\r\n</layout>\r\n</head>\r\n<body>\r\n</body>\r\n</smil>\r\n";

inline size_t CountOf(std::string_view text, std::string_view what)
{
    size_t n = 0;
    for (size_t k = text.find(what); k != std::string_view::npos; k = text.find(what, k + 1))
        ++n;
    return n;
}

// A SMIL page as the QuickTime viewer reads it: its head, its base address for `host` (any host
// when empty) and RTSP port, the layout that follows, a video for every region, and its end.
inline bool IsWholeSmilDocument(std::string_view page, std::string_view host, int port)
{
    const std::string_view head = "<smil>\r\n<head>\r\n<meta name=\"title\" content=\"QuickTime Smil\"/>\r\n";
    const std::string_view end = "</par>\r\n</body>\r\n</smil>\r\n";
    const std::string base = "<meta name=\"base\" content=\"rtsp://" + std::string(host);
    const std::string layout = ":" + std::to_string(port) + "/\"/>\r\n<layout>\r\n<root-layout id=\"main\" width=\"704\" "
                                                            "height=\"";
    if (page.substr(0, head.size()) != head || page.size() < end.size() || page.substr(page.size() - end.size()) != end)
        return false;
    const size_t at = page.find(base);
    if (at == std::string_view::npos)
        return false;
    const size_t after = host.empty() ? page.find(layout, at) : at + base.size();
    if (after == std::string_view::npos || page.substr(after, layout.size()) != layout)
        return false;
    return CountOf(page, "<region ") == CountOf(page, "<video ")
        && CountOf(page, "</layout>\r\n</head>\r\n<body>\r\n<par>\r\n") == 1;
}

// A JPEG picture from its start-of-image marker to its end-of-image marker.
inline bool IsWholeJpeg(std::string_view picture)
{
    return picture.size() >= 4 && picture.substr(0, 2) == "\xFF\xD8" && picture.substr(picture.size() - 2) == "\xFF\xD9";
}

