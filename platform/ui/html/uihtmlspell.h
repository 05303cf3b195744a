// Spelling for the HTML editor: one hunspell dictionary for the process, found in the system's
// hunspell folders (British English first, then American). Words added to it hold for the session.
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class THtmlSpeller {
 public:
  // Loads the dictionary from Affix and Dictionary (file names); Loaded() tells whether it worked.
  THtmlSpeller(const std::string& Affix, const std::string& Dictionary);
  ~THtmlSpeller();
  THtmlSpeller(const THtmlSpeller&) = delete;
  THtmlSpeller& operator=(const THtmlSpeller&) = delete;

  // The process's speller, loaded on first use; nullptr when the system has no dictionary.
  static THtmlSpeller* System();
  // The affix file of the first dictionary found (en_GB, then en_US) in Folders; empty for none.
  static std::string FindDictionary(const std::vector<std::string>& Folders);

  bool Loaded() const;
  bool Check(const std::u16string& Word) const;
  std::vector<std::u16string> Suggest(const std::u16string& Word, size_t MaxCount) const;
  // Takes Word as correct from now on (not saved).
  void Add(const std::u16string& Word);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kvr
