/*
 * Checks the web server's table of built-in files: its fixed rows, the formats and picture sizes
 * of the contents, and the writing of a file by its URL. Build chooses the language through a
 * global, builds the table and sets language 1 again, and the tests then read the returned rows by
 * index. WriteWebFile is given no table, so its test calls Build first. The row numbers are part
 * of what is checked, so moving a row means changing the tests.
 */
#include "servers/http/WebFileTable.h"
#include "servers/http/WebResources.h"

#include "core/MainApp.h"
#include "core/StationGlobals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <string>

namespace {

const TWEB_FILE* Build(BYTE language)
{
    // The language is a global read while the table is built, so it is set before the call and put
    // back to 1 after it. Later tests then do not inherit German.
    g_LanguageIndex = language;
    const TWEB_FILE* table = nullptr;
    EXPECT_EQ(BuildWebFileTable(&table), WEBFILE_COUNT);
    g_LanguageIndex = 1;
    return table;
}

std::string Bytes(const TWEB_FILE& entry, size_t from, size_t count)
{
    return std::string(reinterpret_cast<const char*>(entry.content) + from, count);
}

bool JpegSize(const TWEB_FILE& entry, int* width, int* height)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, entry.content, static_cast<unsigned long>(entry.length));
    // Reading the header is enough for the size, so no picture data is decompressed. The source is
    // the table's own memory, which has to stay in place until the object is destroyed.
    const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

} // namespace

TEST(WebServerFiles, TableRowsAsTabled)
{
    const TWEB_FILE* en = Build(1);
    EXPECT_STREQ(en[0].url, "/video.jpg");
    EXPECT_STREQ(en[52].url, "/favicon.ico");
    EXPECT_STREQ(en[52].mime, "image/jpeg"); // an icon typed as JPEG, as browsers have always had it
    EXPECT_STREQ(en[47].mime, "text/html");
    EXPECT_STREQ(en[48].lastModified, "Wed, 30 Dec 2009 16:28:38 GMT");
    EXPECT_STREQ(en[4].lastModified, "Wed, 30 Dec 2009 16:20:26 GMT");
    EXPECT_STREQ(en[5].lastModified, "Wed, 30 Dec 2009 16:20:29 GMT");
    EXPECT_STREQ(en[4].etag, "8a2aba6a56b5c39:b21");
    EXPECT_STREQ(en[33].etag, "7a2aba6a56b5c36:b3c");
    // The first four rows have no stored content. Their URLs, /video.jpg among them, need an
    // answer made at the time of the request.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(en[i].length, 0) << i;
        EXPECT_EQ(en[i].content, nullptr) << i;
    }
    for (int i = 4; i < WEBFILE_COUNT; ++i) {
        EXPECT_GT(en[i].length, 0) << en[i].url;
        // Looking up a row's URL must lead back to the same row, which could not hold for two rows
        // with one URL.
        EXPECT_EQ(FindWebFile(en, en[i].url), i == 19 ? 19 : i) << en[i].url;
    }

    const TWEB_FILE* de = Build(2);
    EXPECT_STREQ(de[4].etag, "7a2aba6a56b5c39:c21");
    EXPECT_STREQ(de[4].lastModified, "Wed, 30 Dec 2009 16:20:28 GMT");
    EXPECT_STREQ(de[5].lastModified, "Wed, 30 Dec 2009 16:20:40 GMT");
    EXPECT_STREQ(de[3].etag, "8a2aba6a56b5c36:c14");
    EXPECT_STREQ(de[22].etag, "7a2aba6a56b5c36:c31");
    // Build(1) runs while de is still in use and is read again below, so building the English
    // table must leave the German one intact.
    EXPECT_NE(de[4].content, Build(1)[4].content); // the German index page
    EXPECT_EQ(de[22].content, Build(1)[22].content); // everything else is shared
    EXPECT_NE(Bytes(de[4], 0, static_cast<size_t>(de[4].length)).find("Bitte"), std::string::npos);
}

TEST(WebServerFiles, BuiltInFilesHaveTheirFormats)
{
    const TWEB_FILE* t = Build(1);
    EXPECT_EQ(t[WEBFILE_NOT_FOUND].length, 144);
    EXPECT_EQ(t[WEBFILE_UNAUTHORIZED].length, 137);
    EXPECT_EQ(Bytes(t[20], 0, 24), "<HTML>\r\n<HEAD>\r\n<TITLE>O");
    // The mobile page keeps the channel count's place at byte 458, with room for two digits.
    EXPECT_EQ(Bytes(t[18], kMobileChannelCountOffset - 10, 20), "var chnum=1;        ");
    // The pointers are compared, not the bytes: rows 18 and 19 share one block of content.
    EXPECT_EQ(t[18].content, t[19].content);

    const struct
    {
        int index;
        int width;
        int height;
    } pictures[] = {{24, 744, 568}, {25, 238, 568}, {26, 320, 240}, {27, 28, 28}, {32, 28, 28}, {33, 10, 18},
                    {36, 10, 18},   {37, 18, 10},   {40, 18, 10},   {41, 22, 22}, {42, 22, 22}, {43, 40, 10},
                    {46, 40, 10}};
    for (const auto& p : pictures) {
        int width = 0, height = 0;
        ASSERT_TRUE(JpegSize(t[p.index], &width, &height)) << t[p.index].url;
        EXPECT_EQ(width, p.width) << t[p.index].url;
        EXPECT_EQ(height, p.height) << t[p.index].url;
    }
    // The list above gives sizes for some of these rows; here each row from 27 to 46 must at least
    // have a readable JPEG header.
    for (int i = 27; i <= 46; ++i) {
        int width = 0, height = 0;
        EXPECT_TRUE(JpegSize(t[i], &width, &height)) << t[i].url;
    }

    EXPECT_EQ(Bytes(t[48], 0, 4), "MSCF");                         // cabinet
    EXPECT_EQ(Bytes(t[49], 4, 8), std::string("ftypqt  ", 8));       // QuickTime movie
    EXPECT_EQ(Bytes(t[50], 0, 4), "CWS\x07");                      // compressed Flash 7
    EXPECT_EQ(Bytes(t[51], 0, 4), "CWS\x07");
    EXPECT_EQ(Bytes(t[52], 0, 6), std::string("\0\0\1\0\2\0", 6)); // icon with two images
    // The icon's directory starts at byte 6 with 16 bytes for each image, and the first byte of an
    // entry is the width. The second width is therefore at 6 + 16 = 22.
    EXPECT_EQ(t[52].content[6], 16);
    EXPECT_EQ(t[52].content[22], 32);
}

TEST(WebServerFiles, WriteWebFile)
{
    g_ChannelCount = 2;
    Build(1);
    const auto written = [](const char* url, int* result) {
        std::FILE* file = std::tmpfile();
        *result = WriteWebFile(file, url);
        // The position after writing is the number of bytes written, so it gives the buffer size
        // before the file is rewound and read back.
        std::string text(static_cast<size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        return text;
    };
    int result = 0;
    EXPECT_NE(written("/config.xml", &result).find("<CHANNELNUM>2</CHANNELNUM>"), std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(written("/video.jpg", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(written("/nothing.html", &result), "");
    EXPECT_EQ(result, -1);
    const std::string css = written("/web.css", &result);
    // The result is the row's index: 0 for /video.jpg, 1 for /config.xml, 22 here. An empty text
    // alone does not mean an unknown URL, since row 0 also writes nothing; -1 does.
    EXPECT_EQ(result, 22);
    EXPECT_EQ(css.size(), static_cast<size_t>(GetWebFileTable()[22].length));
}
