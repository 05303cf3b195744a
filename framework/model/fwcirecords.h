// CI records: issues noted against any record of any table, rows of the CIS table linked to the record
// by LinkTable and LinkID. Adding a CI for a record either creates a new one or appends an amendment to
// the memo of one the record has, and opens the CIS business object on it. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TfwBusinessObject;

inline constexpr char16_t SfwAmendOneCI[] = u"One or more CIs already exist for this \"%s\" record, AMEND one of them?";
inline constexpr char16_t SfwAmendOfSeveralCIs[] =
    u"%d CI(s) already exist for this \"%s\" record, pick on of these to add an AMENDMENT?";
inline constexpr char16_t SfwCreateNewCI[] = u"Create NEW CI?";
inline constexpr char16_t SfwExitWithoutCI[] = u"Exit without creating CI";
inline constexpr char16_t SfwCIsToPickFrom[] = u"CIs TO PICK FROM: ";
inline constexpr char16_t SfwCIAmendmentLine[] = u"AMENDED /EDITED by %s. %s";

enum TfwCIChoice : uint8_t { cicNew, cicAmend, cicCancel };

// What the user chose for a record, with the number of its CIs and, when it has exactly one, that
// CI's identity (-1 otherwise).
struct TfwExistingCIs {
  TfwCIChoice Choice = cicNew;
  int32_t Count = 0;
  int32_t SingleID = -1;
};

// Counts the CIS rows of record aID of aTableName (table name ignoring case); none is a new CI without
// a question, else the user picks amend, new or cancel.
TfwExistingCIs ExistingCIChoice(const std::u16string& aTableName, int32_t aID);

// Creates a CI for record aID of aTableName, or amends one it has, as the user chooses, and opens it in
// aCIS (the CIS business object) as a window of its own. A new CI takes aCaption (the record's display
// name when empty) and aMemo, the user as reporter and responsible, and an edit-history row; an amended
// one is left in edit with "AMENDED /EDITED by <user>. <date>" and aMemo added to its memo.
void AddCIRecord(TfwBusinessObject& aCIS, const std::u16string& aTableName, int32_t aID, std::u16string aCaption,
                 const std::u16string& aMemo);
// AddCIRecord through the registered CIS business object; false when there is none.
bool AddCIRecordOfCISObject(const std::u16string& aTableName, int32_t aID, const std::u16string& aCaption,
                            const std::u16string& aMemo);

}  // namespace kvr
