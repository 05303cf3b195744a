// Files for the widget layer's tests: a fresh folder removed with its contents afterwards, whole files
// as bytes, and the output of a command (the PDF tools that read printed pages back).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"

namespace kvr {

class TTempFolder {
 public:
  TTempFolder() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "kvruiXXXXXX").string();
    if (mkdtemp(Pattern.data()) != nullptr) FPath = Pattern;
  }
  ~TTempFolder() {
    std::error_code Ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  std::string PathUtf8(const std::string& Name) const { return FPath + "/" + Name; }
  std::u16string Path(const std::string& Name) const { return Utf8ToUtf16(PathUtf8(Name)); }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(FPath)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

 private:
  std::string FPath;
};

inline std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
}

// What Command writes to its standard output; empty when it cannot run.
inline std::string CommandOutput(const std::string& Command) {
  std::string Result;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Result;
  char Buffer[4096];
  size_t N;
  while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Result.append(Buffer, N);
  pclose(Pipe);
  return Result;
}

// The text of each page of a PDF, as the PDF tools read it laid out.
inline std::vector<std::string> PdfPages(const std::string& Path) {
  const std::string Text = CommandOutput("pdftotext -layout '" + Path + "' - 2>/dev/null");
  std::vector<std::string> Pages;
  std::stringstream In(Text);
  std::string Page;
  while (std::getline(In, Page, '\f')) Pages.push_back(Page);
  // pdftotext ends the last page with a form feed too.
  if (!Pages.empty() && Pages.back().find_first_not_of(" \n") == std::string::npos) Pages.pop_back();
  return Pages;
}

}  // namespace kvr
