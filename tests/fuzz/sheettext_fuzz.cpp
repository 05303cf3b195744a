// The spreadsheet's stored form, with the formulas of its cells: any text is read or refused with
// ESheetFormat, and a refused text leaves the book as it was; a text that is read writes back to a text
// that reads to the same book and writes the same again.
#include "platform/ui/sheet/uisheetbook.h"
#include "tests/fuzz/kvrfuzz.h"

#include <string>

KVR_FUZZ_TARGET(sheettext) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  kvr::TSpreadBook Book;
  Book.SetInput(kvr::TSheetRef{0, 0}, u"=SUM(A2:A3)");
  const std::string Before = Book.SaveToText();
  try {
    Book.LoadFromText(Text);
  } catch (const kvr::ESheetFormat& E) {
    KVR_FUZZ_CHECK(E.Message().size() > 0);
    KVR_FUZZ_CHECK(Book.SaveToText() == Before);
    return 0;
  }
  const std::string Written = Book.SaveToText();
  kvr::TSpreadBook Again;
  Again.LoadFromText(Written);
  KVR_FUZZ_CHECK(Again.SaveToText() == Written);
  for (int32_t S = 0; S < Book.SheetCount(); ++S)
    for (const auto& [Ref, Cell] : Book.Sheet(S).Cells()) {
      const kvr::TSheetPage::TCell* Other = Again.Sheet(S).Cell(Ref);
      KVR_FUZZ_CHECK(Other != nullptr && Other->Value.Kind == Cell.Value.Kind && Other->Value.Text == Cell.Value.Text);
      KVR_FUZZ_CHECK(kvr::fuzz::SameDouble(Other->Value.Number, Cell.Value.Number));
    }
  return 0;
}
