/*
 * Wraps a hunspell dictionary for words held as UTF-16. Without a loaded dictionary it counts
 * every word as correct, suggests nothing and ignores additions. System looks for the dictionary
 * files once and keeps ownership of the speller it hands out.
 */
#include "platform/ui/html/uihtmlspell.h"

#include "platform/rtl/rtlutf.h"

#include <hunspell.hxx>

#include <filesystem>
#include <system_error>

namespace kvr {

struct THtmlSpeller::TImpl {
  std::unique_ptr<Hunspell> Speller;
};

THtmlSpeller::THtmlSpeller(const std::string& Affix, const std::string& Dictionary) : FImpl(std::make_unique<TImpl>()) {
  std::error_code Error;
  // Both files must exist; otherwise Speller stays null, which is what Loaded reports.
  if (!std::filesystem::is_regular_file(Affix, Error) || !std::filesystem::is_regular_file(Dictionary, Error)) return;
  FImpl->Speller = std::make_unique<Hunspell>(Affix.c_str(), Dictionary.c_str());
}

THtmlSpeller::~THtmlSpeller() = default;

bool THtmlSpeller::Loaded() const { return FImpl->Speller != nullptr; }

std::string THtmlSpeller::FindDictionary(const std::vector<std::string>& Folders) {
  std::error_code Error;
  // Language is the outer loop, so en_GB in the last folder wins over en_US in the first. A folder
  // counts only when it holds both the .aff and the .dic file.
  for (const char* Language : {"en_GB", "en_US"}) {
    for (const std::string& Folder : Folders) {
      const std::filesystem::path Affix = std::filesystem::path(Folder) / (std::string(Language) + ".aff");
      std::filesystem::path Words = Affix;
      Words.replace_extension(".dic");
      if (std::filesystem::is_regular_file(Affix, Error) && std::filesystem::is_regular_file(Words, Error)) return Affix.string();
    }
  }
  return {};
}

THtmlSpeller* THtmlSpeller::System() {
  // Runs once, and a failure is kept too: a dictionary installed later is found only by a new
  // process.
  static std::unique_ptr<THtmlSpeller> Speller = [] {
    const std::string Affix = FindDictionary({"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"});
    if (Affix.empty()) return std::unique_ptr<THtmlSpeller>();
    // Drops the four characters of ".aff" to name the word list beside it.
    std::string Words = Affix.substr(0, Affix.size() - 4) + ".dic";
    auto Loaded = std::make_unique<THtmlSpeller>(Affix, Words);
    return Loaded->Loaded() ? std::move(Loaded) : std::unique_ptr<THtmlSpeller>();
  }();
  return Speller.get();
}

// The dictionaries we look for are all UTF-8.
bool THtmlSpeller::Check(const std::u16string& Word) const {
  if (!Loaded()) return true;
  return FImpl->Speller->spell(Utf16ToUtf8(Word));
}

std::vector<std::u16string> THtmlSpeller::Suggest(const std::u16string& Word, size_t MaxCount) const {
  std::vector<std::u16string> Result;
  if (!Loaded()) return Result;
  for (const std::string& S : FImpl->Speller->suggest(Utf16ToUtf8(Word))) {
    // Tested before adding, so a MaxCount of 0 gives an empty list.
    if (Result.size() >= MaxCount) break;
    Result.push_back(Utf8ToUtf16(S));
  }
  return Result;
}

void THtmlSpeller::Add(const std::u16string& Word) {
  if (Loaded()) FImpl->Speller->add(Utf16ToUtf8(Word));
}

}  // namespace kvr
