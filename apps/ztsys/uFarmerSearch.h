// The farmer search panel of the "Farmer Search" window: one line of text, matched against the columns
// its characters allow (names, phone numbers, co-operative numbers, ID cards, or societies' names and
// station marks), and the people or societies found listed in a grid from which records open. The text
// reaches every statement as a parameter only. GUI thread only.
#pragma once

#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TButton;
class TEdit;
class TfwDataGrid;
class TfwQuery;
class TStringList;

inline constexpr std::u16string_view ZTSysEnterSearchTextMessage = u"Please enter search text before trying to search";
// "%s" receives the search text.
inline constexpr std::u16string_view ZTSysNothingFoundMessage = u"No people / famers found with the search: \"%s\"";
inline constexpr std::u16string_view ZTSysFarmerFinderResource = u"FarmerFinderSearch";
inline constexpr std::u16string_view ZTSysSocietiesFinderResource = u"SocietiesFinderSearch";

// Every character a decimal digit or a blank (an empty text too).
bool ZTSysSearchTextIsPhoneLike(std::u16string_view aText);
// At least one hyphen.
bool ZTSysSearchTextIsHyphenated(std::u16string_view aText);

class TFarmerSearchPanel : public TPanel {
 public:
  explicit TFarmerSearchPanel(TComponent* AOwner);
  ~TFarmerSearchPanel() override;
  std::u16string ClassName() const override { return u"TFarmerSearchPanel"; }

  // Builds the controls; called once by the holding window, after the panel has its parent and size.
  void CreateGUI();

  // "Farmer Search": people whose name (phone number, for a text of digits and blanks), co-operative
  // number (for a hyphenated text) or ID card holds the text. "Society Search": societies whose name
  // holds the text or whose station mark begins with it. An empty text or a single blank is refused
  // with ZTSysEnterSearchTextMessage; no match says ZTSysNothingFoundMessage and leaves the grid closed.
  void btnFarmerSearchClick();
  void btnSocietySearchClick();

  // The identities the last search found, in the order found, each once.
  const TStringList& FoundIDs() const { return *IDList; }

  TEdit* edtSearchText = nullptr;
  TButton* btnSocietySearch = nullptr;
  // The farmer search button.
  TButton* btnSearch = nullptr;
  TfwQuery* Q = nullptr;
  TfwDataGrid* ResultsGrid = nullptr;

 private:
  // The text check of both searches; false (after the message) for a text not to search.
  bool SearchTextGiven(const std::u16string& aText);
  void PrepareGrid(const std::u16string& aTableName);
  struct TFsParam {
    std::u16string_view Name;
    std::u16string Value;
  };
  // Runs aSQL on Q with the text parameters given (logged beside the statement, never inside it) and
  // adds the identities it returns: people above 1, societies above 0.
  void Match(std::u16string_view aSQL, std::initializer_list<TFsParam> aParams);
  void AddFound();
  // Shows the rows of resource aResourceName for the identities found, or the no-match message.
  void ShowFound(std::u16string_view aResourceName, const std::u16string& aText);

  std::unique_ptr<TStringList> IDList;
};

}  // namespace kvr
