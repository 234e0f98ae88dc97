// A fresh folder under /tmp for each test of files written by the station, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class ScratchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-files-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::string ReadText(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FilesInDir() const
    {
        using It = std::filesystem::directory_iterator;
        return static_cast<size_t>(std::distance(It(dir), It()));
    }

    std::string dir;
};
