// The in-memory data set's filter text over a fixed set of rows. A text is either refused with the
// filter message or filters; when it filters, its NOT shows exactly the other rows.
#include <memory>
#include <string>

#include "platform/data/dbclientdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfilter.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

std::unique_ptr<TClientDataSet> FilterRows() {
  auto D = std::make_unique<TClientDataSet>(nullptr);
  D->FieldDefs().Add(u"ID", ftInteger);
  D->FieldDefs().Add(u"Name", ftString, 12);
  D->FieldDefs().Add(u"Amount", ftFloat);
  D->FieldDefs().Add(u"Active", ftBoolean);
  D->FieldDefs().Add(u"Day", ftDate);
  D->CreateDataSet();
  const char16_t* Names[] = {u"Ama", nullptr, u"kofi", u"O'Neil", u""};
  for (int32_t I = 0; I < 5; ++I) {
    D->Append();
    D->FieldByName(u"ID")->SetAsInteger(I - 1);
    if (Names[I] != nullptr) D->FieldByName(u"Name")->SetAsString(Names[I]);
    if (I != 3) D->FieldByName(u"Amount")->SetAsFloat(I * 2.5 - 3);
    D->FieldByName(u"Active")->SetAsBoolean(I % 2 == 0);
    D->FieldByName(u"Day")->SetAsDateTime(45000 + I);
    D->Post();
  }
  return D;
}

// The rows Text lets through, or -1 when the text is refused.
int32_t Passing(TClientDataSet& D, const std::u16string& Text) {
  D.SetFiltered(false);
  D.SetFilterText(Text);
  try {
    D.SetFiltered(true);
  } catch (const EDatabaseError& E) {
    KVR_FUZZ_CHECK(E.Message() == FormatDatabaseMessage(SFilterNotSupported, Text) ||
                   E.Message().rfind(u"Field '", 0) == 0);
    return -1;
  }
  return D.RecordCount();
}

}  // namespace

KVR_FUZZ_TARGET(filter) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool CaseInsensitive = Input.Bool();
  const std::u16string Text = Input.Text();
  std::unique_ptr<TClientDataSet> D = FilterRows();
  if (CaseInsensitive) D->SetFilterOptions({foCaseInsensitive});
  const int32_t Shown = Passing(*D, Text);
  if (Shown < 0) return 0;
  const int32_t Others = Passing(*D, u"NOT (" + Text + u")");
  // Only the nesting limit may refuse the negation of a text that filters.
  if (Others >= 0) KVR_FUZZ_CHECK(Shown + Others == 5);
  return 0;
}
