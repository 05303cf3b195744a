// The framework's one store of built-in pictures: a form that is never shown, holding the 64-pixel image
// collection (38 pictures), the 16-pixel framework list (188) and the 16-pixel toolbar list (378), and a
// cache of single pictures cut out of them as bitmaps or JPEG images. Pictures are addressed by their
// 0-based index in a list. GUI thread only.
#pragma once

#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipictures.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

inline constexpr int32_t fwImageCollectionCount = 38;
inline constexpr int32_t fwImageCollectionSize = 64;

class TImageResourcesForm : public TForm {
 public:
  // The three lists filled from the program's index tables, and an empty cache.
  explicit TImageResourcesForm(TComponent* AOwner);
  // Frees the cache with every picture it ever handed out.
  ~TImageResourcesForm() override;
  std::u16string ClassName() const override { return u"TImageResourcesForm"; }

  // Each getter answers a picture owned by the cache: callers copy it and never free it. A picture is
  // drawn (and converted) once per key; an identity outside the framework or toolbar list gives an
  // empty bitmap, cached like any other.
  // Key "FB" + identity.
  TBitmap* FrameworkImageBMP(int32_t aImageID);
  // Key "FJ" + identity, made from FrameworkImageBMP of the same identity.
  TJPEGImage* FrameworkImageJPG(int32_t aImageID);
  // Key "TB" + identity.
  TBitmap* ToolbarImagesBMP(int32_t aImageID);
  // Key "TJ" + identity, made from ToolbarImagesBMP of the same identity.
  TJPEGImage* ToolbarImagesJPG(int32_t aImageID);
  // Key "IB" + identity; nullptr with a debugger line, and nothing cached, for an identity that is not
  // below the collection's count.
  TBitmap* ImageCollectionBMP(int32_t aImageID);
  // Key "IJ" + identity; a new one is made from a bitmap drawn for it, which is cached under "IB" +
  // identity beside any "IB" entry already there.
  TJPEGImage* ImageCollectionJPG(int32_t aImageID);

  TImageList* ImageCollection = nullptr;
  TImageList* FrameworkImageList = nullptr;
  TImageList* ToolbarImages = nullptr;
  // The cache: keys with the pictures they own.
  const TStringList& ResourceList() const { return *FResourceList; }

 private:
  // The cached object under Key, or nullptr.
  TObject* Cached(const std::u16string& Key) const;
  TBitmap* CacheBitmap(const std::u16string& Key, const TImageList& List, int32_t aImageID);
  TJPEGImage* CacheJPEG(const std::u16string& Key, TBitmap& Source);
  std::unique_ptr<TStringList> FResourceList;
};

// The one store, made on the first call (owned by the application object) and answered afterwards.
TImageResourcesForm& ImageResources();

// The unit's start and end: write "uImageResources Initialization" and "uImageResources Finalization".
void ImageResourcesInitialization();
void ImageResourcesFinalization();

}  // namespace kvr
