#include "qtrace_form_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace {
bool FitsOneScreen(const QList<QRect>& Screens, const QRect& Frame) {
  return std::any_of(Screens.begin(), Screens.end(),
                     [&](const QRect& s) { return s.contains(Frame); });
}

int Clamp(int Value, int Low, int High) {
  return High < Low ? Low : std::clamp(Value, Low, High);
}

constexpr int kTitleBarAllowance = 32;

qint64 SquaredDistance(const QPoint& a, const QPoint& b) {
  const qint64 dx = a.x() - b.x();
  const qint64 dy = a.y() - b.y();
  return dx * dx + dy * dy;
}
}  // namespace

QPoint PlaceApartFrom(const QList<QRect>& Screens, const QRect& Main, const QSize& Size,
                      const QPoint& Wanted) {
  const auto fits = [&](const QPoint& at) {
    const QRect frame(at, Size);
    return FitsOneScreen(Screens, frame) && !frame.intersects(Main);
  };
  if (fits(Wanted)) return Wanted;

  // On each screen: the designed place moved into it, and the four sides of the main window,
  // each as near the designed place as the screen allows.
  QPoint best;
  qint64 bestDistance = std::numeric_limits<qint64>::max();
  for (const QRect& s : Screens) {
    const int x = Clamp(Wanted.x(), s.left(), s.right() + 1 - Size.width());
    const int y = Clamp(Wanted.y(), s.top(), s.bottom() + 1 - Size.height());
    const QPoint candidates[] = {
        {x, y},
        {Main.right() + 1, y},
        {Main.left() - Size.width(), y},
        {x, Main.bottom() + 1},
        {x, Main.top() - Size.height()},
    };
    for (const QPoint& at : candidates) {
      const qint64 d = SquaredDistance(at, Wanted);
      if (d < bestDistance && fits(at)) {
        best = at;
        bestDistance = d;
      }
    }
  }
  if (bestDistance != std::numeric_limits<qint64>::max()) return best;

  // No room: the bottom-right corner of the screen that holds most of the main window.
  QRect screen = Screens.isEmpty() ? QRect(QPoint(0, 0), Size) : Screens.front();
  qint64 most = -1;
  for (const QRect& s : Screens) {
    const QRect common = s.intersected(Main);
    const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    if (area > most) {
      most = area;
      screen = s;
    }
  }
  return {std::max(screen.left(), screen.right() + 1 - Size.width()),
          std::max(screen.top(), screen.bottom() + 1 - Size.height())};
}

QPoint PlaceApartFromWindow(const QWidget* MainWindow, const QSize& Size, const QPoint& Wanted) {
  if (!MainWindow) return Wanted;
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens.push_back(s->availableGeometry());
  if (screens.isEmpty()) return Wanted;
  // The decorations the window manager gave the main window; until it has, room for a
  // title bar is kept, so that a window at the screen's bottom edge stays whole.
  const QRect frame = MainWindow->frameGeometry();
  const QRect client = MainWindow->geometry();
  QSize decorations(frame.width() - client.width(), frame.height() - client.height());
  if (decorations.isNull()) decorations = QSize(0, kTitleBarAllowance);
  QRect main = frame;
  // A maximized window may not have its final size yet: it takes its screen's whole area.
  if (MainWindow->isMaximized() || MainWindow->isFullScreen()) {
    const QScreen* screen = MainWindow->screen();
    main = screen ? (MainWindow->isFullScreen() ? screen->geometry() : screen->availableGeometry())
                  : frame;
  }
  return PlaceApartFrom(screens, main, Size + decorations, Wanted);
}
