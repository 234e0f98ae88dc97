#include "platform/AtomicFile.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        path = dir + "/settings.tmp";
    }
    std::string Read() const { return ReadText(path); }
    unsigned Mode() const
    {
        struct stat st = {};
        stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }

    std::string path;
};

TEST_F(AtomicFile, ReplacesTheWholeFileOwnerOnlyWhateverTheUmask)
{
    std::ofstream(path, std::ios::binary) << "a longer old content";
    chmod(path.c_str(), 0644);
    const mode_t old = umask(0277); // would leave a fresh file read-only
    const std::string bytes("new\0bytes", 9);
    const bool written = WriteFileAtomically(path.c_str(), bytes.data(), bytes.size());
    umask(old);
    ASSERT_TRUE(written);
    EXPECT_EQ(Read(), bytes);
    EXPECT_EQ(Mode(), 0600u);
    EXPECT_EQ(FilesInDir(), 1u);

    ASSERT_TRUE(WriteFileAtomically(path.c_str(), "", 0));
    EXPECT_EQ(Read(), "");
}

TEST_F(AtomicFile, FailureLeavesTheTargetAndNoTemporaryFile)
{
    std::ofstream(path, std::ios::binary) << "kept";
    const std::string missingFolder = dir + "/missing/settings.tmp";
    fs::create_directory(dir + "/sub");
    const std::string directory = dir + "/sub";
    for (const char* target : {static_cast<const char*>(nullptr), "", missingFolder.c_str(),
                               directory.c_str()})
        EXPECT_FALSE(WriteFileAtomically(target, "x", 1)) << (target ? target : "(null)");
    EXPECT_EQ(Read(), "kept");
    EXPECT_EQ(FilesInDir(), 2u); // the file and "sub"
    EXPECT_TRUE(fs::is_empty(directory));
}

} // namespace
