// The window-system side of a control, seen only by the widget layer's own sources and its test
// harness: the Qt widget that shows a control, the map back from a widget to its control, the key
// dispatch the application's event filter calls and text conversions. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

namespace kvr {

inline QString ToQString(std::u16string_view Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}
inline std::u16string FromQString(const QString& Text) { return Text.toStdU16String(); }

struct TControlPeer {
  // Takes Widget (no parent yet) for Control; the peer deletes it unless Qt deleted it first.
  TControlPeer(TControl* Control, QWidget* Widget);
  ~TControlPeer();
  TControlPeer(const TControlPeer&) = delete;
  TControlPeer& operator=(const TControlPeer&) = delete;

  TControl* Control;
  QPointer<QWidget> Widget;
  // Where the children's widgets go (a scroll box's inner widget); Widget when unset.
  QPointer<QWidget> Client;
  // Set while the model itself moves the widget, so that the resize Qt reports back is not taken for
  // one the user made.
  bool Pushing = false;
};

// The Qt widget of Control (nullptr for none).
QWidget* WidgetOf(const TControl* Control);
enum TCursor : int16_t;
// The window system's shape of a cursor (the arrow for crDefault and any it has no shape for).
Qt::CursorShape CursorShapeOf(TCursor Cursor);
// The widget of Control as its own Qt class (which the caller knows).
template <class W>
W* WidgetAs(const TControl* Control) {
  return static_cast<W*>(WidgetOf(Control));
}
// A colour as the window system paints it.
inline QColor QColorOf(TColor Color) {
  int32_t C = ColorToRGB(Color);
  return QColor(GetRValue(C), GetGValue(C), GetBValue(C));
}
// The control a widget shows, looking through its parents for the nearest one; nullptr for none.
TControl* ControlOfWidget(const QWidget* Widget);
// A key pressed on Target's widget: runs OnKeyDown and the form's navigation (Tab, Enter, Escape,
// Alt+letter). True when the key was consumed.
bool DispatchKeyDown(TControl* Target, uint16_t& Key, TShiftState Shift);
// A typed character: OnKeyPress, which may consume it (Key = 0).
bool DispatchKeyPress(TControl* Target, char16_t& Key);
// Focus came to Control's widget from the window system.
void NoteFocusIn(TControl* Control);
// The window system resized a form's window.
void NoteWindowResized(TControl* Control, int Width, int Height);
// Virtual-key code of a Qt key (Keypad: it came from the numeric keypad), and back; 0 / Qt::Key_unknown
// when there is none. A keypad key's Qt event carries the keypad modifier.
uint16_t VirtualKeyOf(int QtKey, bool Keypad = false);
int QtKeyOf(uint16_t Key);

}  // namespace kvr
