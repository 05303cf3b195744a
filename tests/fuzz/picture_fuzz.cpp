// Picture loaders: any data either loads or leaves an empty picture with EInvalidGraphic; a picture
// that loads saves to a form that loads again at the same size, and turns a quarter to its swapped size.
#include "platform/ui/uipictures.h"
#include "tests/fuzz/kvrfuzz.h"

#include <vector>

namespace {

using namespace kvr;

void CheckRoundTrip(const TPicture& Picture) {
  const std::vector<uint8_t> Saved = Picture.Graphic()->SaveToBytes();
  TPicture Again;
  Again.LoadFromBytes(Saved.data(), Saved.size());
  KVR_FUZZ_CHECK(Again.Width() == Picture.Width());
  KVR_FUZZ_CHECK(Again.Height() == Picture.Height());
}

}  // namespace

KVR_FUZZ_TARGET(picture) {
  TPicture Picture;
  try {
    Picture.LoadFromBytes(Data, Size);
  } catch (const EInvalidGraphic&) {
    KVR_FUZZ_CHECK(Picture.Empty());
    KVR_FUZZ_CHECK(Picture.Graphic() == nullptr);
    return 0;
  }
  KVR_FUZZ_CHECK(!Picture.Empty());
  CheckRoundTrip(Picture);
  const int32_t Width = Picture.Width(), Height = Picture.Height();
  TJPEGImage Jpeg;
  Jpeg.Assign(&Picture.Bitmap());
  KVR_FUZZ_CHECK(Jpeg.Width() == Width && Jpeg.Height() == Height);
  Jpeg.Rotate(90);
  KVR_FUZZ_CHECK(Jpeg.Width() == Height && Jpeg.Height() == Width);
  return 0;
}
