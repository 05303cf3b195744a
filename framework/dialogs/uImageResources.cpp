/*
 * Cuts single pictures out of three image lists on demand and keeps each as a bitmap or JPEG under
 * a text key, so a repeated request returns the same object. A getter builds its key, asks the
 * cache, and on a miss draws from its list and stores the result. JPEG images are converted from a
 * bitmap that is cached too. The form is reached through one global pointer, filled on first use
 * and cleared by the destructor.
 */
#include "framework/dialogs/uImageResources.h"

#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"

#include <array>

namespace kvr {

namespace {

// The collection's pictures have no theme icons: each shows its index.
const std::array<const char*, fwImageCollectionCount> CollectionTable{};

TImageResourcesForm* GImageResources = nullptr;

}  // namespace

// The `true` given to the string list makes it own its objects, which is why the caching helpers
// can hand over raw pointers.
TImageResourcesForm::TImageResourcesForm(TComponent* AOwner)
    : TForm(AOwner), FResourceList(std::make_unique<TStringList>(true)) {
  SetName(u"ImageResourcesForm");
  SetCaption(u"ImageResourcesForm");
  SetClientWidth(435);
  SetClientHeight(106);
  SetColor(RGB(114, 114, 114));
  Font().SetName(u"Tahoma");
  Font().SetSize(8);
  ImageCollection = Make<TImageList>(this);
  // Only this list sets a size, before its pictures are added; the other two keep the default of
  // TImageList.
  ImageCollection->SetWidth(fwImageCollectionSize);
  ImageCollection->SetHeight(fwImageCollectionSize);
  ImageCollection->AddTable(CollectionTable);
  FrameworkImageList = Make<TImageList>(this);
  FrameworkImageList->AddTable(FrameworkImageTable());
  ToolbarImages = Make<TImageList>(this);
  ToolbarImages->AddTable(ToolbarImageTable());
}

TImageResourcesForm::~TImageResourcesForm() {
  FResourceList.reset();
  // The comparison keeps the destruction of another instance from clearing the pointer to the
  // shared one.
  if (GImageResources == this) GImageResources = nullptr;
}

TObject* TImageResourcesForm::Cached(const std::u16string& Key) const {
  int32_t Index = FResourceList->IndexOf(Key);
  return Index < 0 ? nullptr : FResourceList->Objects(Index);
}

TBitmap* TImageResourcesForm::CacheBitmap(const std::u16string& Key, const TImageList& List, int32_t aImageID) {
  auto Bitmap = std::make_unique<TBitmap>();
  List.GetBitmap(aImageID, *Bitmap);
  // The plain pointer is taken before release() empties the unique_ptr; it stays valid because the
  // list holds the object by address.
  TBitmap* Result = Bitmap.get();
  FResourceList->Add(Key, Bitmap.release());
  return Result;
}

TJPEGImage* TImageResourcesForm::CacheJPEG(const std::u16string& Key, TBitmap& Source) {
  auto Image = std::make_unique<TJPEGImage>();
  Image->Assign(&Source);
  TJPEGImage* Result = Image.get();
  FResourceList->Add(Key, Image.release());
  return Result;
}

TBitmap* TImageResourcesForm::FrameworkImageBMP(int32_t aImageID) {
  std::u16string Key = u"FB" + IntToStr(aImageID);
  // A miss gives nullptr, which dynamic_cast passes through, so both a missing key and an object
  // of another type lead to a new picture.
  if (auto* Found = dynamic_cast<TBitmap*>(Cached(Key))) return Found;
  return CacheBitmap(Key, *FrameworkImageList, aImageID);
}

TJPEGImage* TImageResourcesForm::FrameworkImageJPG(int32_t aImageID) {
  std::u16string Key = u"FJ" + IntToStr(aImageID);
  if (auto* Found = dynamic_cast<TJPEGImage*>(Cached(Key))) return Found;
  // A first request for 12 leaves two entries, "FB12" and "FJ12"; the letters keep the two formats
  // of one index apart.
  return CacheJPEG(Key, *FrameworkImageBMP(aImageID));
}

TBitmap* TImageResourcesForm::ToolbarImagesBMP(int32_t aImageID) {
  std::u16string Key = u"TB" + IntToStr(aImageID);
  if (auto* Found = dynamic_cast<TBitmap*>(Cached(Key))) return Found;
  return CacheBitmap(Key, *ToolbarImages, aImageID);
}

TJPEGImage* TImageResourcesForm::ToolbarImagesJPG(int32_t aImageID) {
  std::u16string Key = u"TJ" + IntToStr(aImageID);
  if (auto* Found = dynamic_cast<TJPEGImage*>(Cached(Key))) return Found;
  return CacheJPEG(Key, *ToolbarImagesBMP(aImageID));
}

TBitmap* TImageResourcesForm::ImageCollectionBMP(int32_t aImageID) {
  // Tested before the cache is touched: with 38 pictures, 37 is the last index accepted and 38
  // returns nullptr.
  if (aImageID >= ImageCollection->Count()) {
    DebuggerOutput(FormatValues(u"Attempted to assign ImageID out of range of Image Collection ID: %d", aImageID));
    return nullptr;
  }
  std::u16string Key = u"IB" + IntToStr(aImageID);
  if (auto* Found = dynamic_cast<TBitmap*>(Cached(Key))) return Found;
  return CacheBitmap(Key, *ImageCollection, aImageID);
}

TJPEGImage* TImageResourcesForm::ImageCollectionJPG(int32_t aImageID) {
  std::u16string Key = u"IJ" + IntToStr(aImageID);
  if (auto* Found = dynamic_cast<TJPEGImage*>(Cached(Key))) return Found;
  TBitmap* Source = CacheBitmap(u"IB" + IntToStr(aImageID), *ImageCollection, aImageID);
  return CacheJPEG(Key, *Source);
}

TImageResourcesForm& ImageResources() {
  if (GImageResources == nullptr) GImageResources = Make<TImageResourcesForm>(&Application());
  return *GImageResources;
}

void ImageResourcesInitialization() { DebuggerOutput(u"uImageResources Initialization"); }
void ImageResourcesFinalization() { DebuggerOutput(u"uImageResources Finalization"); }

}  // namespace kvr
