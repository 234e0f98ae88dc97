// Headless chromium for the page tests: a throw-away profile folder, the common command line, and
// how bright a part of a screenshot is.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace webtest {

struct TempFolder
{
    explicit TempFolder(const char* prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

inline std::vector<std::string> ChromiumCommand(const std::filesystem::path& profile)
{
    return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--no-first-run", "--user-data-dir=" + profile.string()};
}

// Share of pixels in the rectangle that are bright: the test pictures' light bars.
inline double BrightShare(const QImage& image, QRect area)
{
    int bright = 0, all = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2, ++all)
            bright += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
    return all == 0 ? 0 : static_cast<double>(bright) / all;
}

} // namespace webtest
