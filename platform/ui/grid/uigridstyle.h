// Styles the data grid draws with: a style is a background colour, a text colour and a font, each of
// which may be left unset so that whatever the style stands over shows through; a repository owns a
// set of styles that several grids share. A change to a style repaints the controls that use it. GUI
// thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TControl;
class TStyleRepository;

class TStyle : public TComponent {
 public:
  explicit TStyle(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TStyle"; }

  // Background; clNone while unset.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // Colour of the text; clNone while unset.
  TColor TextColor() const { return FTextColor; }
  void SetTextColor(TColor Value);
  // The style's font; HasFont() turns true at its first change (or SetFont) and stays so.
  const TFont& Font() const { return FFont; }
  TFont& Font() { return FFont; }
  void SetFont(const TFont& Value);
  bool HasFont() const { return FHasFont; }

  // Control is repainted whenever the style changes, until it is freed or calls RemoveUser.
  void AddUser(TControl* Control);
  void RemoveUser(TControl* Control);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void Changed();
  TFont FFont;
  // Each user as the control to repaint and as the component whose end removes it.
  struct TUser {
    TControl* Control;
    TComponent* Component;
  };
  std::vector<TUser> FUsers;
  TColor FColor = clNone;
  TColor FTextColor = clNone;
  bool FHasFont = false;
};

// Owns styles; freeing it frees them, and every grid using one forgets it.
class TStyleRepository : public TComponent {
 public:
  explicit TStyleRepository(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TStyleRepository"; }
  // A new style owned by the repository; Name may be empty.
  TStyle& CreateStyle(const std::u16string& Name = {});
  int32_t StyleCount() const;
  TStyle* Styles(int32_t Index) const;
  // The style named Name ignoring ASCII case, nullptr for none.
  TStyle* StyleByName(std::u16string_view Name) const;
};

}  // namespace kvr
