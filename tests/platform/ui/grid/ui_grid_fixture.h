// The data grid tests' fixture: a form with a grid over an in-memory data set of 20 rows of three
// kinds.
#pragma once

#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/testing/uitesting.h"

#include <string>

namespace kvr {

// Loads and posts the rows before the grid is linked, then creates a column for each field and
// shows the form. Scrolls counts the data set's moves through AfterScroll, and RowPoint turns a
// row number into a click point. U16 widens char by char, which is right for ASCII only.
inline std::u16string U16(const std::string& S) { return std::u16string(S.begin(), S.end()); }

inline const char16_t* const Kinds[] = {u"Fruit", u"Nut", u"Root"};

class GridTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 640, 560);
    Data = Make<TClientDataSet>(Form);
    Data->FieldDefs().Add(u"ID", ftInteger);
    Data->FieldDefs().Add(u"Name", ftString, 30);
    Data->FieldDefs().Add(u"Kind", ftString, 10);
    Data->FieldDefs().Add(u"Amount", ftFloat);
    Data->FieldDefs().Add(u"Colour", ftInteger);
    Data->CreateDataSet();
    for (int32_t I = 1; I <= 20; ++I) {
      Data->Append();
      Data->FieldByName(u"ID")->SetAsInteger(I);
      Data->FieldByName(u"Name")->SetAsString(U16("Item " + std::to_string(I)));
      // 7 leaves 1 when divided by 3, so this is I % 3: rows 1, 2, 3 are Nut, Root, Fruit.
      // Neighbours always differ, so grouping has to reorder rows.
      Data->FieldByName(u"Kind")->SetAsString(Kinds[(I * 7) % 3]);
      Data->FieldByName(u"Amount")->SetAsFloat(I * 1.25 + (I % 4) * 0.1);
      Data->FieldByName(u"Colour")->SetAsInteger(I % 5 == 0 ? 1 : 0);
      Data->Post();
    }
    Data->First();
    // Hooked up after the loading loop and First, whose moves are therefore not counted.
    Data->AfterScroll = [this](TDataSet&) { ++Scrolls; };
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Data);
    Grid = Make<TGrid>(Form);
    Grid->SetParent(Form);
    Grid->SetBounds(0, 0, 640, 560);
    Grid->View().SetDataSource(Source);
    Grid->View().CreateAllColumns();
    Form->Show();
  }
  // The middle of display row Row, scrolled into view.
  TPoint RowPoint(int32_t Row) {
    // A row out of view has no height.
    if (Grid->RowRect(Row).Height() == 0) Grid->SetTopRow(Row);
    const TRect R = Grid->RowRect(Row);
    return TPoint{R.Left + 60, (R.Top + R.Bottom) / 2};
  }

  TForm* Form = nullptr;
  TClientDataSet* Data = nullptr;
  TDataSource* Source = nullptr;
  TGrid* Grid = nullptr;
  int32_t Scrolls = 0;
};

}  // namespace kvr
