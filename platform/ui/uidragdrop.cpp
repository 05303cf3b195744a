/*
 * Carries a drag between controls from the first mouse press to the end event, and takes files
 * dropped from elsewhere. A starter object on the control's widget watches the press and the move
 * and calls BeginDrag, which opens a session and blocks in the drag loop. Meanwhile the
 * application-wide filter turns the window system's drag events into questions to the controls and
 * notes the answers in that session. When the loop returns, BeginDrag reads the session to report
 * the leave and the end. The session is a local of BeginDrag reached through GSession, so it is
 * valid only during that call; file drops use no session.
 */
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uidragpeer.h"
#include "platform/ui/uipeer.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kvr {

// Empty until someone assigns a runner through the returned reference; BeginDrag tests for that
// and then runs the drag itself.
TDragRunner& DragRunner() {
  static TDragRunner Runner;
  return Runner;
}

namespace {

// A handle shares a slot that holds the control's address, so there are two ways to be gone: the
// slot has expired or it holds null. Event handlers may delete controls, so handles are resolved
// again after they ran.
TControl* Alive(const std::weak_ptr<TControl*>& Handle) {
  auto P = Handle.lock();
  return P && *P != nullptr ? *P : nullptr;
}

// The drag this process runs now (one at a time).
struct TDragSession {
  QByteArray Token;
  std::weak_ptr<TControl*> Source;
  // The control the mouse is over and whether it took the drag there.
  std::weak_ptr<TControl*> Over;
  // The answer to the latest enter or move. A drop relies on it and does not ask again.
  bool OverAccepts = false;
  // Set only by a drop that was taken; after a refused or abandoned drag it stays empty and
  // OnEndDrag gets a null target.
  std::weak_ptr<TControl*> Target;
  TPoint DropPoint;
};
TDragSession* GSession = nullptr;
// Raised for each drag, so that two drags of the same control carry different tokens.
uint64_t GDragNumber = 0;

// The widget the window system shows at At of W, and At in its coordinates.
QWidget* DeepestAt(QWidget* W, QPoint At, QPoint& Local) {
  QWidget* Deep = W->childAt(At);
  if (Deep == nullptr) Deep = W;
  Local = Deep->mapFrom(W, At);
  return Deep;
}

// Point Local of widget From in the coordinates of Control's widget (an ancestor of From or From).
TPoint PointIn(const TControl* Control, QWidget* From, QPoint Local) {
  QWidget* CW = WidgetOf(Control);
  QPoint P = CW == From ? Local : From->mapTo(CW, Local);
  return TPoint{P.x(), P.y()};
}

// Drag events go first to the nearest widget that takes drops, then up to its parents while refused:
// only that first widget acts on them, so that a control is asked once per event.
bool FirstReceiver(QWidget* W, QWidget* Deep) {
  // With a form W and a panel inside it that takes drops, a drag over the panel stops the climb at
  // the panel: the event is acted on when it is sent to the panel, and skipped when it is sent to
  // the form.
  QWidget* First = Deep;
  while (First != nullptr && First != W && !First->acceptDrops() && !First->isWindow()) First = First->parentWidget();
  return First == W;
}

std::vector<std::u16string> ExistingFiles(const QMimeData* Data, bool CheckExists) {
  std::vector<std::u16string> Files;
  for (const QUrl& Url : Data->urls()) {
    if (!Url.isLocalFile()) continue;
    QString Path = Url.toLocalFile();
    if (Path.isEmpty()) continue;
    std::error_code Error;
    // The error_code form reports failure as false instead of throwing, so a path that cannot be
    // examined is left out like a missing one.
    if (CheckExists && !std::filesystem::exists(std::filesystem::path(Path.toStdString()), Error)) continue;
    Files.push_back(FromQString(Path));
  }
  return Files;
}

class TDropFilter : public QObject {
 public:
  bool eventFilter(QObject* Object, QEvent* Event) override {
    QEvent::Type Type = Event->type();
    // Handled before the cast below, because a leave event is not a QDropEvent while the other
    // three types are.
    if (Type == QEvent::DragLeave) {
      if (GSession != nullptr) Leave();
      return false;
    }
    if (Type != QEvent::DragEnter && Type != QEvent::DragMove && Type != QEvent::Drop) return false;
    auto* W = qobject_cast<QWidget*>(Object);
    if (W == nullptr) return false;
    auto* E = static_cast<QDropEvent*>(Event);
    QPoint Local;
    QWidget* Deep = DeepestAt(W, E->position().toPoint(), Local);
    if (!FirstReceiver(W, Deep)) return false;
    const QMimeData* Data = E->mimeData();
    // The control format is tested first, so a drag that carried both formats would be treated as
    // a control drag.
    if (Data->hasFormat(KvrControlMime)) return ControlDrag(Type, E, Deep, Local);
    if (Data->hasUrls()) return FileDrop(Type, E, Deep, Local);
    return false;
  }

 private:
  static void Leave() {
    TControl* Over = Alive(GSession->Over);
    TControl* Source = Alive(GSession->Source);
    // Cleared before the handler runs, so a second leave event for the same control finds nothing
    // to report.
    GSession->Over.reset();
    GSession->OverAccepts = false;
    if (Over != nullptr && Over->OnDragOver) {
      bool Accept = false;
      Over->CallEvent([&] { Over->OnDragOver(Over, Source, 0, 0, dsDragLeave, Accept); });
    }
  }

  static bool ControlDrag(QEvent::Type Type, QDropEvent* E, QWidget* Deep, QPoint Local) {
    if (GSession == nullptr || E->mimeData()->data(KvrControlMime) != GSession->Token) {
      E->ignore();
      return true;
    }
    TControl* Source = Alive(GSession->Source);
    TControl* Target = ControlOfWidget(Deep);
    TPoint At = Target != nullptr ? PointIn(Target, Deep, Local) : TPoint{};
    if (Type == QEvent::Drop) {
      // A drop counts only on the control that accepted the last move. Over is then cleared either
      // way, otherwise BeginDrag would send a leave after the drop.
      bool Taken = Target != nullptr && GSession->OverAccepts && Alive(GSession->Over) == Target;
      GSession->Over.reset();
      if (!Taken) {
        E->ignore();
        return true;
      }
      // Recorded as a handle before OnDragDrop runs: when that handler deletes the target,
      // OnEndDrag gets null and not a dead pointer.
      GSession->Target = Target->Handle();
      GSession->DropPoint = At;
      E->acceptProposedAction();
      if (Target->OnDragDrop) Target->CallEvent([&] { Target->OnDragDrop(Target, Source, At.X, At.Y); });
      return true;
    }
    TDragState State = dsDragMove;
    // On a change of control the old one hears its leave before the new one hears its enter.
    // Between two points without a control both sides are null and nothing is sent.
    if (Alive(GSession->Over) != Target) {
      Leave();
      State = dsDragEnter;
    }
    // Starts as a refusal, so a control without an OnDragOver handler takes no drops.
    bool Accept = false;
    if (Target != nullptr && Target->OnDragOver) {
      Target->CallEvent([&] { Target->OnDragOver(Target, Source, At.X, At.Y, State, Accept); });
    }
    GSession->Over = Target != nullptr ? Target->Handle() : std::weak_ptr<TControl*>();
    GSession->OverAccepts = Accept;
    // Entering is always taken, so that the moves that follow are asked point by point.
    if (Accept || Type == QEvent::DragEnter) E->acceptProposedAction();
    else E->ignore();
    return true;
  }

  static bool FileDrop(QEvent::Type Type, QDropEvent* E, QWidget* Deep, QPoint Local) {
    TControl* Target = ControlOfWidget(Deep);
    while (Target != nullptr && !Target->AcceptFiles()) Target = Target->Parent();
    // No control up the parents takes files: the event goes on to the widget's own handling.
    if (Target == nullptr) return false;
    if (Type != QEvent::Drop) {
      // During moves one local file is enough, and the file system is not touched for every mouse
      // step.
      if (!ExistingFiles(E->mimeData(), false).empty()) E->acceptProposedAction();
      else E->ignore();
      return true;
    }
    // The files are looked at when dropped: those gone since the drag began are left out.
    std::vector<std::u16string> Files = ExistingFiles(E->mimeData(), true);
    if (Files.empty()) {
      E->ignore();
      return true;
    }
    E->acceptProposedAction();
    TPoint At = PointIn(Target, Deep, Local);
    if (Target->OnDropFiles) Target->CallEvent([&] { Target->OnDropFiles(Target, Files, At); });
    return true;
  }
};

void EnsureDropFilter() {
  static TDropFilter* Filter = nullptr;
  // Without an application nothing is made, so a later call can still install the filter.
  if (Filter != nullptr || QCoreApplication::instance() == nullptr) return;
  Filter = new TDropFilter();
  Filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(Filter);
}

// Starts a control's drag from the mouse: a press, then a move of the drag distance with the button
// held, when the control drags automatically or BeginDrag(false) asked for it.
class TDragStarter : public QObject {
 public:
  explicit TDragStarter(TControl* Control) : FHandle(Control->Handle()) { setObjectName(QStringLiteral("kvr-drag-starter")); }
  // When no press was seen, the present cursor position stands for it; a press already seen keeps
  // its point, so the distance counts from there.
  void Arm() {
    FArmed = true;
    if (!FPressed) {
      FPressed = true;
      FPress = QCursor::pos();
    }
  }
  bool eventFilter(QObject*, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::MouseButtonPress: {
        auto* M = static_cast<QMouseEvent*>(Event);
        if (M->button() == Qt::LeftButton) {
          FPressed = true;
          FPress = M->globalPosition().toPoint();
        }
        return false;
      }
      case QEvent::MouseMove: {
        auto* M = static_cast<QMouseEvent*>(Event);
        TControl* Control = Alive(FHandle);
        if (Control == nullptr || !FPressed || !(M->buttons() & Qt::LeftButton)) return false;
        if (Control->DragMode() != dmAutomatic && !FArmed) return false;
        // The distance is the sum of both axes: with a start distance of 10, a move of 6 and 4
        // starts the drag and one of 5 and 4 does not.
        if ((M->globalPosition().toPoint() - FPress).manhattanLength() < QApplication::startDragDistance()) return false;
        // Reset before the call, because BeginDrag blocks until the drag is over and the button's
        // release may go to the drag loop instead of this filter.
        FPressed = FArmed = false;
        Control->BeginDrag(true);
        return true;
      }
      case QEvent::MouseButtonRelease:
        FPressed = FArmed = false;
        return false;
      default: return false;
    }
  }

 private:
  std::weak_ptr<TControl*> FHandle;
  QPoint FPress;
  bool FPressed = false;
  bool FArmed = false;
};

// One starter per widget, found again by its object name and freed with the widget as its child.
// Null when the control has no widget.
TDragStarter* StarterOf(TControl* Control) {
  QWidget* W = WidgetOf(Control);
  if (W == nullptr) return nullptr;
  auto* Starter = W->findChild<TDragStarter*>(QStringLiteral("kvr-drag-starter"), Qt::FindDirectChildrenOnly);
  if (Starter != nullptr) return Starter;
  Starter = new TDragStarter(Control);
  Starter->setParent(W);
  W->installEventFilter(Starter);
  // A scrolled view takes the mouse on its viewport.
  if (auto* Area = qobject_cast<QAbstractScrollArea*>(W)) Area->viewport()->installEventFilter(Starter);
  return Starter;
}

}  // namespace

void TControl::SetDragMode(TDragMode Value) {
  FDragMode = Value;
  // Going back to manual leaves the starter in place; it checks the mode at each move.
  if (Value == dmAutomatic) StarterOf(this);
}

void TControl::SetAcceptFiles(bool Value) {
  if (FAcceptFiles == Value) return;
  FAcceptFiles = Value;
  EnsureDropFilter();
  if (QWidget* W = WidgetOf(this)) W->setAcceptDrops(Value);
}

void TControl::BeginDrag(bool Immediate) {
  QWidget* W = WidgetOf(this);
  if (W == nullptr || GSession != nullptr) return;
  if (!Immediate) {
    StarterOf(this)->Arm();
    return;
  }
  EnsureDropFilter();
  TDragSession Session;
  Session.Source = Handle();
  // For the third drag of process 4711 from a control named Edit1 this gives "4711:3:Edit1".
  Session.Token = QByteArray::number(static_cast<qint64>(getpid())) + ':' +
                  QByteArray::number(static_cast<qulonglong>(++GDragNumber)) + ':' +
                  QByteArray::fromStdString(Utf16ToUtf8(Name()));
  GSession = &Session;
  // Clears the session on every way out, the early return below included. Declared after Session,
  // it is destroyed first, so GSession does not outlive what it points to.
  struct TEnd {
    ~TEnd() { GSession = nullptr; }
  } End;
  if (OnStartDrag) CallEvent([this] { OnStartDrag(this); });
  // OnStartDrag may have deleted the control, and W with it.
  if (Alive(Session.Source) == nullptr) return;
  auto* Data = new QMimeData();
  Data->setData(KvrControlMime, Session.Token);
  // Guarded, since the drag is a child of W and goes with it if the control is deleted while the
  // loop runs.
  QPointer<QDrag> Drag = new QDrag(W);
  Drag->setMimeData(Data);
  // While the drag runs every form takes drops, so that each control under the mouse is asked.
  std::vector<QPointer<QWidget>> Opened;
  for (QWidget* Top : QApplication::topLevelWidgets()) {
    // Only forms that refused drops are changed and remembered, so those that took them before
    // keep doing so afterwards.
    if (!Top->acceptDrops() && ControlOfWidget(Top) != nullptr) {
      Top->setAcceptDrops(true);
      Opened.emplace_back(Top);
    }
  }
  if (DragRunner()) DragRunner()(*Drag);
  else Drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  for (const QPointer<QWidget>& Top : Opened) {
    if (Top) Top->setAcceptDrops(false);
  }
  if (Drag) Drag->deleteLater();
  // Still set when the drag ended over a control without a drop or a leave, as when it is
  // cancelled by key.
  if (Alive(Session.Over) != nullptr) {
    TControl* Over = Alive(Session.Over);
    TControl* Source = Alive(Session.Source);
    bool Accept = false;
    if (Over->OnDragOver) Over->CallEvent([&] { Over->OnDragOver(Over, Source, 0, 0, dsDragLeave, Accept); });
  }
  TControl* Self = Alive(Session.Source);
  TControl* Target = Alive(Session.Target);
  if (Self != nullptr && Self->OnEndDrag) {
    TPoint At = Target != nullptr ? Session.DropPoint : TPoint{};
    Self->CallEvent([&] { Self->OnEndDrag(Self, Target, At.X, At.Y); });
  }
}

}  // namespace kvr
