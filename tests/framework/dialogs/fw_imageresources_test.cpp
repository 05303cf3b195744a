// The picture store: one drawing per key, the keys each getter caches under, the collection's range,
// empty pictures outside the lists, and the pictures freed with the form.
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Counts matches instead of stopping at the first, because a key may be stored twice, as "IB5" is
// in the collection test. The comparison adds 1 for a match and 0 otherwise.
int32_t EntriesUnder(const TImageResourcesForm& Form, const std::u16string& Key) {
  int32_t Count = 0;
  for (int32_t I = 0; I < Form.ResourceList().Count(); ++I) Count += Form.ResourceList().Strings(I) == Key;
  return Count;
}

class ImageResourcesTest : public TGuiTest {};

TEST_F(ImageResourcesTest, ListsHoldEveryIndexTheFrameworkNames) {
  TImageResourcesForm& Form = ImageResources();
  // Repeated calls give the same form, so the pictures it caches are shared by its callers.
  EXPECT_EQ(&ImageResources(), &Form);
  EXPECT_EQ(Form.ImageCollection->Count(), 38);
  EXPECT_EQ(Form.ImageCollection->Width(), 64);
  EXPECT_EQ(Form.FrameworkImageList->Count(), 188);
  EXPECT_EQ(Form.ToolbarImages->Count(), 378);
  EXPECT_FALSE(Form.Visible());
  EXPECT_EQ(Form.Name(), u"ImageResourcesForm");
  EXPECT_EQ(Form.ClientWidth(), 435);
  EXPECT_EQ(Form.ClientHeight(), 106);
  // The indices the dialogs use draw something.
  for (int32_t Index : {28, 64, 78, 74, 76, 105, 119, 214}) {
    TBitmap* Bitmap = Form.ToolbarImagesBMP(Index);
    ASSERT_NE(Bitmap, nullptr);
    EXPECT_EQ(Bitmap->Width(), 16) << Index;
    // Looks for one pixel that is not white. Both loops test the flag, so the search ends at the
    // first one found, and a blank picture leaves the flag true.
    bool AllWhite = true;
    for (int32_t Y = 0; Y < 16 && AllWhite; ++Y) {
      for (int32_t X = 0; X < 16 && AllWhite; ++X) AllWhite = Bitmap->Canvas().Pixels(X, Y) == clWhite;
    }
    EXPECT_FALSE(AllWhite) << Index;
  }
}

TEST_F(ImageResourcesTest, EachKeyIsDrawnOnceAndTheJPEGReusesTheBitmap) {
  TImageResourcesForm& Form = ImageResources();
  TBitmap* First = Form.FrameworkImageBMP(3);
  EXPECT_EQ(Form.FrameworkImageBMP(3), First);
  TJPEGImage* JPEG = Form.FrameworkImageJPG(3);
  EXPECT_EQ(Form.FrameworkImageJPG(3), JPEG);
  // Still one bitmap entry after the JPEG was made: the getter took the stored bitmap instead of
  // drawing a second.
  EXPECT_EQ(EntriesUnder(Form, u"FB3"), 1);
  EXPECT_EQ(EntriesUnder(Form, u"FJ3"), 1);
  EXPECT_EQ(JPEG->Width(), 16);
  EXPECT_FALSE(JPEG->SaveToBytes().empty());
  // The toolbar keys are their own: the same identity in the other list is another picture.
  TBitmap* Toolbar = Form.ToolbarImagesBMP(3);
  EXPECT_NE(Toolbar, First);
  Form.ToolbarImagesJPG(3);
  EXPECT_EQ(EntriesUnder(Form, u"TB3"), 1);
  EXPECT_EQ(EntriesUnder(Form, u"TJ3"), 1);
  // The entries are FB3, FJ3, TB3 and TJ3. An exact total also relies on the store being empty
  // when the test begins.
  EXPECT_EQ(Form.ResourceList().Count(), 4);
}

TEST_F(ImageResourcesTest, CollectionRangeAndTheSecondBitmapOfItsJPEG) {
  TImageResourcesForm& Form = ImageResources();
  TTraceCapture Capture;
  // The collection holds 38 pictures, so 37 is the last valid identity, and reading it must trace
  // nothing.
  TBitmap* Last = Form.ImageCollectionBMP(37);
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last->Width(), 64);
  EXPECT_EQ(Last->Height(), 64);
  EXPECT_TRUE(Capture.Lines().empty());
  struct TCase {
    int32_t ID;
    const char16_t* Line;
  };
  const TCase Beyond[] = {{38, u"Attempted to assign ImageID out of range of Image Collection ID: 38"},
                          {1000, u"Attempted to assign ImageID out of range of Image Collection ID: 1000"}};
  for (const TCase& C : Beyond) {
    // The earlier line is removed first, so the comparison sees just the line of this identity.
    Capture.Clear();
    EXPECT_EQ(Form.ImageCollectionBMP(C.ID), nullptr);
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{C.Line});
    // A refused identity leaves no entry behind, unlike the empty bitmaps that are cached for
    // identities outside the lists in the next test.
    EXPECT_EQ(EntriesUnder(Form, u"IB" + IntToStr(C.ID)), 0);
  }
  Form.ImageCollectionBMP(5);
  TJPEGImage* JPEG = Form.ImageCollectionJPG(5);
  EXPECT_EQ(Form.ImageCollectionJPG(5), JPEG);
  // ImageCollectionBMP stored the first entry, and the first ImageCollectionJPG call added another
  // bitmap under the same key instead of reusing it. The second JPEG call found IJ5 and added
  // nothing.
  EXPECT_EQ(EntriesUnder(Form, u"IB5"), 2);
  EXPECT_EQ(EntriesUnder(Form, u"IJ5"), 1);
  EXPECT_EQ(JPEG->Width(), 64);
}

TEST_F(ImageResourcesTest, IdentitiesOutsideTheListsGiveCachedEmptyBitmaps) {
  TImageResourcesForm& Form = ImageResources();
  struct TCase {
    // A pointer to the getter lets one loop run the same checks on three methods.
    TBitmap* (TImageResourcesForm::*Getter)(int32_t);
    int32_t ID;
    const char16_t* Key;
  };
  // The two ends of the collection behave differently: -1 gives an empty bitmap that is cached,
  // while 38 and above give null and a traced line, as the test before this one shows. The other
  // two lists give an empty bitmap at both ends.
  const TCase Cases[] = {{&TImageResourcesForm::FrameworkImageBMP, -1, u"FB-1"},
                         {&TImageResourcesForm::FrameworkImageBMP, 188, u"FB188"},
                         {&TImageResourcesForm::ToolbarImagesBMP, 378, u"TB378"},
                         {&TImageResourcesForm::ToolbarImagesBMP, -1, u"TB-1"},
                         {&TImageResourcesForm::ImageCollectionBMP, -1, u"IB-1"}};
  for (const TCase& C : Cases) {
    TBitmap* Empty = (Form.*C.Getter)(C.ID);
    ASSERT_NE(Empty, nullptr) << C.ID;
    EXPECT_TRUE(Empty->Empty()) << C.ID;
    // The second request must return the same object, so even an empty bitmap is made once per
    // key.
    EXPECT_EQ((Form.*C.Getter)(C.ID), Empty);
    EXPECT_EQ(EntriesUnder(Form, C.Key), 1);
  }
  // Its JPEG is empty too and made without fault.
  EXPECT_TRUE(Form.ToolbarImagesJPG(-1)->Empty());
}

TEST_F(ImageResourcesTest, FreeingTheFormFreesEveryPictureAndTheAccessorMakesANewOne) {
  TImageResourcesForm* Form = &ImageResources();
  for (int32_t I = 0; I < 20; ++I) {
    Form->FrameworkImageJPG(I);
    Form->ToolbarImagesJPG(I);
    Form->ImageCollectionJPG(I % 38);
  }
  // Each JPEG getter stores a bitmap and a JPEG, so 20 rounds of three getters give 20 * 3 * 2 =
  // 120 entries. The identities within one getter are all different, so none is served from the
  // store.
  EXPECT_EQ(Form->ResourceList().Count(), 120);
  // The sanitizer's leak check sees any picture left behind.
  Form->Free();
  // The pointer Form is dangling from here on. The accessor has to know that the form is gone and
  // build another, whose store starts empty.
  TImageResourcesForm& Again = ImageResources();
  EXPECT_EQ(Again.ResourceList().Count(), 0);
}

TEST_F(ImageResourcesTest, UnitStartAndEndAreTraced) {
  TTraceCapture Capture;
  // Both functions are called by hand while the capture is running, so their lines arrive in call
  // order.
  ImageResourcesInitialization();
  ImageResourcesFinalization();
  EXPECT_EQ(Capture.Lines(),
            (std::vector<std::u16string>{u"uImageResources Initialization", u"uImageResources Finalization"}));
}

}  // namespace
}  // namespace kvr
