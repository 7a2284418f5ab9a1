// The string grid widget's keyboard and mouse: Qt's events raised as the grid's events, the
// hint, and the events of the headers, the corner and the editor.
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include "qgrid_header.h"
#include "qgrid_support.h"
#include "qgrid_widget.h"

using qgrid_detail::Fire;
using qgrid_detail::ToQString;

namespace {

// Folds Qt's keyboard modifiers and held mouse buttons into one shift set; buttons defaults to
// none, so key events carry only the modifier flags.
TShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton) {
  TShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Any button other than right or middle reports as left, including the NoButton that a move event
// carries.
TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return TMouseButton::mbRight;
  if (b == Qt::MiddleButton) return TMouseButton::mbMiddle;
  return TMouseButton::mbLeft;
}

// Only the first character is tested; the empty text that arrows or function keys produce counts
// as not printable.
bool IsPrintable(const QString& text) {
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

// Letters, digits and function keys map by their offset from the start of their range; for
// example, Qt::Key_C is two past Qt::Key_A and gives VK_A + 2. The keypad modifier picks the
// numpad codes for digits and operators, and a key with no mapping gives 0.
uint16_t QtKeyToVirtualKey(int key, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers & Qt::KeypadModifier;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>(VK_A + (key - Qt::Key_A));
  // For example, keypad 5 gives VK_NUMPAD0 + 5 and the main-row 5 gives VK_0 + 5.
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return static_cast<uint16_t>((keypad ? VK_NUMPAD0 : VK_0) + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    return static_cast<uint16_t>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return VK_MENU;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Asterisk:
      return keypad ? VK_MULTIPLY : 0;
    case Qt::Key_Plus:
      return keypad ? VK_ADD : 187;
    case Qt::Key_Minus:
      return keypad ? VK_SUBTRACT : 189;
    case Qt::Key_Period:
      return keypad ? VK_DECIMAL : 190;
    case Qt::Key_Comma:
      return keypad ? VK_DECIMAL : 188;
    case Qt::Key_Slash:
      return keypad ? VK_DIVIDE : 191;
    case Qt::Key_Semicolon:
      return 186;
    case Qt::Key_Equal:
      return 187;
    case Qt::Key_QuoteLeft:
      return 192;
    case Qt::Key_BracketLeft:
      return 219;
    case Qt::Key_Backslash:
      return 220;
    case Qt::Key_BracketRight:
      return 221;
    case Qt::Key_Apostrophe:
      return 222;
    default:
      return 0;
  }
}

// --- keyboard ---------------------------------------------------------------------------------

bool TQStringGrid::RaiseKeyDown(QKeyEvent* event, uint16_t& key) {
  // A key that maps to 0 cannot be cancelled, because the result is false only when the handler
  // turned a nonzero key into 0; for example, VK_RETURN set to 0 by OnKeyDown returns false.
  key = QtKeyToVirtualKey(event->key(), event->modifiers());
  const uint16_t before = key;
  Fire(fEvents.OnKeyDown, key, ShiftOf(event->modifiers()));
  return !(before != 0 && key == 0);
}

// The handler sees only the first byte of the UTF-8 text. Setting it to '\0' swallows the key,
// changing it replaces the text with that one Latin-1 character, and leaving it unchanged keeps
// the full original text. With no handler, the text passes untouched.
bool TQStringGrid::RaiseKeyPress(QKeyEvent* event, QString& text) {
  text = event->text();
  if (text.isEmpty() || !fEvents.OnKeyPress) return true;
  const QByteArray bytes = text.toUtf8();
  char ch = bytes.at(0);
  const char before = ch;
  Fire(fEvents.OnKeyPress, ch);
  if (ch == '\0') {
    text.clear();
    return false;
  }
  if (ch != before) text = QString(QChar::fromLatin1(ch));
  return true;
}

// Key up carries only the modifiers in its shift set, the same as key down.
void TQStringGrid::RaiseKeyUp(QKeyEvent* event) {
  uint16_t key = QtKeyToVirtualKey(event->key(), event->modifiers());
  Fire(fEvents.OnKeyUp, key, ShiftOf(event->modifiers()));
}

void TQStringGrid::keyPressEvent(QKeyEvent* event) {
  uint16_t key = 0;
  QString text;
  // Key down fires before key press, and a cancel by either consumes the event before Qt's
  // navigation sees it. The key-down handler may open the editor, so fEditor is tested only after
  // both have run.
  if (!RaiseKeyDown(event, key) || !RaiseKeyPress(event, text)) {
    event->accept();
    return;
  }
  const bool ctrlAlt = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (fEditor) {
    // The key-down handler opened the editor: the character goes into it.
    if (IsPrintable(text)) fEditor->insert(text);
    event->accept();
    return;
  }
  // On a grid that is not editable, a plain printable character is still consumed and does
  // nothing.
  if (IsPrintable(text) && !ctrlAlt) {
    // A character typed on a cell replaces its text in a new editor.
    if (fEditing) OpenEditor(&text);
    event->accept();
    return;
  }
  // Return opens the editor on the cell's current text, where a typed character would replace it.
  if (key == VK_RETURN && fEditing) {
    OpenEditor(nullptr);
    event->accept();
    return;
  }
  // Anything not taken above, such as arrows, page keys and Ctrl or Alt combinations, goes to
  // QTableView's cell navigation.
  QTableView::keyPressEvent(event);
}

void TQStringGrid::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeated releases are skipped, so each physical release raises one key up even though key
  // downs repeat.
  if (!event->isAutoRepeat()) RaiseKeyUp(event);
  QTableView::keyReleaseEvent(event);
}

// --- mouse ------------------------------------------------------------------------------------

void TQStringGrid::RaiseMouse(QEvent::Type type, QMouseEvent* event, const QPoint& client) {
  // buttons() holds the state after the event, so on a release the button just released is no
  // longer in the shift set.
  const TShiftState shift = ShiftOf(event->modifiers(), event->buttons());
  switch (type) {
    case QEvent::MouseButtonPress:
      // Records a left press made on the grid, so that the matching release can count as a click.
      if (event->button() == Qt::LeftButton) fPressInside = true;
      Fire(fEvents.OnMouseDown, ButtonOf(event->button()), shift, client.x(), client.y());
      break;
    case QEvent::MouseButtonDblClick:
      Fire(fEvents.OnDblClick);
      // A double click raises OnDblClick and then a mouse down flagged ssDouble; its release
      // arrives later through mouseReleaseEvent.
      Fire(fEvents.OnMouseDown, ButtonOf(event->button()),
           static_cast<TShiftState>(shift | ssDouble), client.x(), client.y());
      break;
    case QEvent::MouseButtonRelease: {
      // A click needs a left press seen here and a release whose point lies within rect().
      // Pressing, dragging out and releasing outside raises OnMouseUp without OnClick.
      const bool click =
          event->button() == Qt::LeftButton && fPressInside && rect().contains(client);
      // Cleared on every left release, so that a later release with no press of its own is not
      // taken as a click.
      if (event->button() == Qt::LeftButton) fPressInside = false;
      if (click) Fire(fEvents.OnClick);
      Fire(fEvents.OnMouseUp, ButtonOf(event->button()), shift, client.x(), client.y());
      break;
    }
    case QEvent::MouseMove:
      Fire(fEvents.OnMouseMove, shift, client.x(), client.y());
      break;
    default:
      break;
  }
}

// The sign of the vertical delta picks the event. A purely horizontal wheel (dy of 0) raises
// nothing and returns false, so Qt scrolls. A handler sets handled to true to stop the default
// scrolling.
bool TQStringGrid::RaiseWheel(QWheelEvent* event, const QPoint& client) {
  bool handled = false;
  const int dy = event->angleDelta().y();
  const TShiftState shift = ShiftOf(event->modifiers(), event->buttons());
  if (dy < 0) Fire(fEvents.OnMouseWheelDown, shift, client.x(), client.y(), handled);
  if (dy > 0) Fire(fEvents.OnMouseWheelUp, shift, client.x(), client.y(), handled);
  return handled;
}

void TQStringGrid::mousePressEvent(QMouseEvent* event) {
  // QTableView handles the press first, so the current cell and the selection are already updated
  // when the grid's OnMouseDown runs.
  const QPoint client = ToClient(viewport(), event->position().toPoint());
  QTableView::mousePressEvent(event);
  RaiseMouse(QEvent::MouseButtonPress, event, client);
}

void TQStringGrid::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint client = ToClient(viewport(), event->position().toPoint());
  QTableView::mouseReleaseEvent(event);
  RaiseMouse(QEvent::MouseButtonRelease, event, client);
}

void TQStringGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint client = ToClient(viewport(), event->position().toPoint());
  QTableView::mouseMoveEvent(event);
  RaiseMouse(QEvent::MouseMove, event, client);
}

void TQStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint client = ToClient(viewport(), event->position().toPoint());
  QTableView::mouseDoubleClickEvent(event);
  RaiseMouse(QEvent::MouseButtonDblClick, event, client);
}

void TQStringGrid::wheelEvent(QWheelEvent* event) {
  const QPoint client = ToClient(viewport(), event->position().toPoint());
  // A wheel that a handler took skips QTableView's scrolling entirely.
  if (RaiseWheel(event, client)) {
    event->accept();
    return;
  }
  QTableView::wheelEvent(event);
}

void TQStringGrid::ShowHintAt(const QPoint& globalPos) {
  // With the hint off or empty, any tooltip already showing is hidden, so a stale hint does not
  // stay.
  if (fShowHint && !fHint.empty()) {
    QToolTip::showText(globalPos, ToQString(fHint), this);
  } else {
    QToolTip::hideText();
  }
}

bool TQStringGrid::viewportEvent(QEvent* event) {
  // Tooltip events are always consumed, so QTableView never shows a per-item tooltip of its own.
  if (event->type() == QEvent::ToolTip) {
    ShowHintAt(static_cast<QHelpEvent*>(event)->globalPos());
    return true;
  }
  return QTableView::viewportEvent(event);
}

// Headers and corner: the fixed cells. Their mouse events are the grid's own, in client
// coordinates; the corner is painted here. The editor's keys are the grid's keys too.
bool TQStringGrid::eventFilter(QObject* watched, QEvent* event) {
  // The editor's keys go through the same down-then-press sequence as the grid's keys. fEditor is
  // checked after each handler because that handler may have closed the editor.
  if (fEditor && watched == fEditor.data()) {
    if (event->type() == QEvent::KeyPress) {
      auto* ke = static_cast<QKeyEvent*>(event);
      uint16_t key = 0;
      QString text;
      if (!RaiseKeyDown(ke, key)) return true;
      if (!fEditor) return true;  // the handler closed the editor
      if (!RaiseKeyPress(ke, text)) return true;
      if (!fEditor) return true;
      // A character the handler changed is inserted in place of the original keystroke, which is
      // swallowed. Unchanged text reaches the line edit through the base filter.
      if (!text.isEmpty() && text != ke->text()) {
        fEditor->insert(text);
        return true;
      }
    } else if (event->type() == QEvent::KeyRelease) {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (!ke->isAutoRepeat()) RaiseKeyUp(ke);
    }
    return QTableView::eventFilter(watched, event);
  }
  if (watched == viewport() && event->type() == QEvent::KeyPress) {
    // A key the editor left unused (arrows, page keys), already raised: navigation only.
    QTableView::keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  auto* w = qobject_cast<QWidget*>(watched);
  // The fixed area is the two header viewports or the corner; fCorner may be null, and is then
  // never matched.
  const bool fixedArea = w && (w == fTopHeader->viewport() || w == fLeftHeader->viewport() ||
                               (fCorner && w == fCorner));
  if (!fixedArea) return QTableView::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Paint:
      if (w == fCorner) {
        QPainter painter(fCorner);
        int y = 0;
        // Paints fixed rows by fixed columns, with columns capped at the store's count. For
        // example, one fixed row and fixed columns of widths 64 and 80 give the rectangles
        // (0,0,64,h) and (64,0,80,h).
        for (int32_t r = 0; r < fFixedRows; ++r, y += fRowHeight) {
          int x = 0;
          for (int32_t c = 0; c < fFixedCols && c < fStore.ColCount(); ++c) {
            PaintCell(&painter, QRect(x, y, fStore.ColWidth(c), fRowHeight), c, r, true);
            x += fStore.ColWidth(c);
          }
        }
        return true;
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      // A press on a header or the corner would not otherwise focus the grid; focusing it lets the
      // following keys reach the grid unless its policy is NoFocus.
      if (event->type() == QEvent::MouseButtonPress && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
      // Coordinates come from the header or corner widget. Returning true stops the event there,
      // so the header's own mouse handling never runs.
      RaiseMouse(event->type(), me, ToClient(w, me->position().toPoint()));
      return true;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(event);
      // An unhandled wheel falls through to the base filter and then to the watched widget.
      if (RaiseWheel(we, ToClient(w, we->position().toPoint()))) return true;
      break;
    }
    case QEvent::ToolTip:
      ShowHintAt(static_cast<QHelpEvent*>(event)->globalPos());
      return true;
    default:
      break;
  }
  return QTableView::eventFilter(watched, event);
}
