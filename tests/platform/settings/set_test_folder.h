// A fresh folder for one test of the settings files, removed with everything in it afterwards, and
// small helpers to look at the files as bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {

class TSettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Pattern = (std::filesystem::temp_directory_path() / "kvrsettingsXXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    FDir = Pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string PathUtf8(const std::string& Name) const { return FDir + "/" + Name; }
  std::u16string Path(const std::string& Name) const { return Utf8ToUtf16(PathUtf8(Name)); }
  std::string Slurp(const std::string& Name) const {
    std::ifstream In(PathUtf8(Name), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  void Put(const std::string& Name, const std::string& Data) const {
    std::ofstream(PathUtf8(Name), std::ios::binary) << Data;
  }
  uint32_t ModeOf(const std::string& Name) const {
    struct stat St {};
    return stat(PathUtf8(Name).c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
  }

  std::string FDir;
};

}  // namespace kvr
