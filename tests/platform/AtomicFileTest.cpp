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

// What a write the process never finished left is ours to remove, for the targets the caller
// names; a finished file, a name that only looks alike, a link or a folder is not.
TEST_F(AtomicFile, UnfinishedWritesOfTheTargetsNamedAreRemovedAndNothingElse)
{
    struct Case
    {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"CH03_20261217_054210.jpg.Ab3xZ9", true},
        {"CH03_20261217_054211.jpg.000000", true},
        {"CH03_20261217_054210.jpg", false},        // finished
        {"CH04_20261217_054210.jpg.Ab3xZ9", false}, // not a target named
        {"CH03_20261217_054210.jpg.Ab3xZ", false},  // five letters: not mkostemp's
        {"CH03_20261217_054210.jpg.Ab3-Z9", false},
        {"CH03_20261217_054210.jpg.bak", false},
        {"CH03_20261217_054210.jpgAb3xZ9x", false},
    };
    for (const Case& c : cases)
        std::ofstream(dir + "/" + c.name) << "x";
    fs::create_directory(dir + "/CH03_folder.jpg.Ab3xZ9");
    fs::create_symlink(dir + "/CH03_20261217_054210.jpg", dir + "/CH03_link.jpg.Ab3xZ9");

    RemoveUnfinishedWrites(dir.c_str(), [](const std::string& target) { return target.rfind("CH03_", 0) == 0; });
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir + "/CH03_folder.jpg.Ab3xZ9"));
    EXPECT_TRUE(fs::is_symlink(dir + "/CH03_link.jpg.Ab3xZ9"));

    // A folder that is not there is no fault.
    RemoveUnfinishedWrites((dir + "/missing").c_str(), [](const std::string&) { return true; });
}

} // namespace
