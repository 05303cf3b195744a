// What the picture store's and the image viewer's tests share: one connected copy of the framework's
// installation per suite, with an Images table of the picture store's columns, the test user's People
// row and a Farms table with a picture column; pictures drawn by the tests and written as JPEG or PNG.
// GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/documents/kvrimagedbprocessor.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

namespace imagestore {
inline constexpr int32_t TestUser = 1;
}  // namespace imagestore

inline std::vector<std::u16string> ImageStoreScript() {
  return {
      u"DROP TABLE Images",
      u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(200), LinkTable VARCHAR(60), "
      u"LinkID INTEGER, Preferred BOOLEAN DEFAULT FALSE, AuthorID INTEGER, ContributedBy VARCHAR(120), "
      u"Description VARCHAR(200), ThumbImage BLOB, MediumImage BLOB, Image BLOB, DateTaken DATE, "
      u"DateEdited TIMESTAMP, PRIMARY KEY (ID))",
      u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Test User', 50)",
      u"CREATE TABLE Farms (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(200), Photo BLOB, "
      u"PRIMARY KEY (ID))",
  };
}

// A picture of W × H: a white ground with a dark band across its top quarter, so that turns show, and a
// green disc in the middle.
inline std::unique_ptr<TBitmap> ImageStoreBitmap(int32_t W, int32_t H) {
  auto Bitmap = std::make_unique<TBitmap>(W, H);
  Bitmap->Canvas().Brush().SetColor(RGB(20, 60, 120));
  Bitmap->Canvas().FillRect(TRect{0, 0, W, std::max(1, H / 4)});
  Bitmap->Canvas().Brush().SetColor(RGB(40, 160, 60));
  Bitmap->Canvas().Ellipse(W / 4, H / 4 + H / 8, 3 * W / 4, 7 * H / 8);
  return Bitmap;
}

inline std::vector<uint8_t> ImageStoreBytes(int32_t W, int32_t H, TGraphicFormat Format) {
  std::unique_ptr<TBitmap> Bitmap = ImageStoreBitmap(W, H);
  std::unique_ptr<TGraphic> Graphic = NewGraphic(Format);
  Graphic->Assign(Bitmap.get());
  return Graphic->SaveToBytes();
}

// Writes the picture to Folder/Name and answers the path.
inline std::u16string ImageStoreFile(const std::string& Folder, const std::string& Name, int32_t W, int32_t H,
                                     TGraphicFormat Format) {
  const std::vector<uint8_t> Bytes = ImageStoreBytes(W, H, Format);
  const std::string Path = Folder + "/" + Name;
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  std::fwrite(Bytes.data(), 1, Bytes.size(), File);
  std::fclose(File);
  return Utf8ToUtf16(Path);
}

// A stored picture's sides and format.
struct TImageStoreShape {
  int32_t Width = 0, Height = 0;
  TGraphicFormat Format = gfNone;
  bool operator==(const TImageStoreShape&) const = default;
};

inline TImageStoreShape ImageStoreShapeOf(const std::vector<uint8_t>& Bytes) {
  TImageStoreShape Shape;
  Shape.Format = GraphicFormatOf(Bytes.data(), Bytes.size());
  if (Shape.Format == gfNone) return Shape;
  TPicture Picture;
  Picture.LoadFromBytes(Bytes.data(), Bytes.size());
  Shape.Width = Picture.Width();
  Shape.Height = Picture.Height();
  return Shape;
}

inline std::string ImageStoreShapeText(const TImageStoreShape& S) {
  static const char* const Names[] = {"none", "bmp", "jpeg", "png", "gif"};
  return std::to_string(S.Width) + "x" + std::to_string(S.Height) + " " + Names[S.Format];
}

// Whether a JPEG carries the baseline frame marker FF C0 (and no progressive FF C2).
inline bool ImageStoreBaseline(const std::vector<uint8_t>& Bytes) {
  bool Baseline = false;
  for (size_t I = 0; I + 1 < Bytes.size(); ++I) {
    if (Bytes[I] != 0xFF) continue;
    if (Bytes[I + 1] == 0xC0) Baseline = true;
    if (Bytes[I + 1] == 0xC2) return false;
  }
  return Baseline;
}

struct TImageStoreDatabase {
  TImageStoreDatabase() {
    Application().SetTitle(u"ZTSys");
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    HadHome = Old != nullptr;
    if (HadHome) OldHome = Old;
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    const std::string& Source = TemplateInstallation();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
    InstallDataServices();
    InstallImageServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Folder.Path() + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
    for (const std::u16string& Statement : ImageStoreScript()) DBObject()->DB()->Execute(Statement);
    DBObject()->SetAuthorID(imagestore::TestUser);
  }
  ~TImageStoreDatabase() {
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    if (HadHome) setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  TImageStoreDatabase(const TImageStoreDatabase&) = delete;
  TImageStoreDatabase& operator=(const TImageStoreDatabase&) = delete;

  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  // The first column of the first row of SQL as text; "<none>" without a row.
  static std::string Scalar(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::string Value = Q->Active() && !Q->Eof() ? Utf16ToUtf8(Q->Fields(0)->AsString()) : std::string("<none>");
    Q->CloseUnprepare();
    return Value;
  }
  // The rows of SQL, each as its fields' texts joined by "|".
  static std::vector<std::string> Rows(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::vector<std::string> Result;
    if (Q->Active())
      for (Q->First(); !Q->Eof(); Q->Next()) {
        std::string Line;
        for (int32_t I = 0; I < Q->FieldCount(); ++I) Line += (I ? "|" : "") + Utf16ToUtf8(Q->Fields(I)->AsString());
        Result.push_back(Line);
      }
    Q->CloseUnprepare();
    return Result;
  }
  // Column Column of row ID of Table as bytes; empty without a row or for NULL.
  static std::vector<uint8_t> Bytes(std::u16string_view Table, std::u16string_view Column, int32_t ID) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT \"" + std::u16string(Column) + u"\" FROM \"" + std::u16string(Table) + u"\" WHERE ID = " +
                   Utf8ToUtf16(std::to_string(ID)));
    std::vector<uint8_t> Value;
    if (Q->Active() && !Q->Eof()) Value = Q->Fields(0)->AsBytes();
    Q->CloseUnprepare();
    return Value;
  }

  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

}  // namespace kvr::test
