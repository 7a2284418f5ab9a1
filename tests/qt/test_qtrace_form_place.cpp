// Where the trace window opens: its designed place when that leaves the main window
// uncovered, else beside the main window, else the bottom-right corner of the screen.
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "qt_test_main.h"
#include "qtrace_form.h"
#include "qtrace_form_place.h"

namespace {

const QRect kScreen(0, 0, 1280, 1024);
const QSize kTrace(363, 206);  // the designed client area and a 30-pixel title bar
const QPoint kDesigned(911, 570);

TEST(TraceFormPlace, DesignedPlaceBesideOrScreenCorner) {
  const QPoint corner(1280 - 363, 1024 - 206);
  const struct {
    const char* what;
    QList<QRect> screens;
    QRect main;
    QPoint expected;
  } cases[] = {
      {"main window clear of the designed place", {kScreen}, {0, 0, 800, 500}, kDesigned},
      {"designed main window: below it", {kScreen}, {0, 0, 1125, 747}, {911, 747}},
      {"main window on the right half: left of it", {kScreen}, {640, 0, 640, 1024}, {277, 570}},
      {"room on the right, exactly", {kScreen}, {0, 0, 917, 1024}, {917, 570}},
      {"one pixel short on the right: no room", {kScreen}, {0, 0, 918, 1024}, corner},
      {"room below, exactly", {kScreen}, {0, 0, 1280, 818}, {911, 818}},
      {"one pixel short below: no room", {kScreen}, {0, 0, 1280, 819}, corner},
      {"maximized: no room", {kScreen}, kScreen, corner},
      {"maximized, a second screen on the right",
       {kScreen, {1280, 0, 1920, 1080}},
       kScreen,
       {1280, 570}},
      {"maximized on the second screen: the corner of that one",
       {kScreen, {1280, 0, 1920, 1080}},
       {1280, 0, 1920, 1080},
       {911, 570}},
      {"no room on either screen: the corner of the main window's",
       {{0, 0, 800, 600}, {800, 0, 800, 600}},
       {0, 0, 1600, 600},
       {800 - 363, 600 - 206}},
  };
  for (const auto& c : cases) {
    const QPoint at = PlaceApartFrom(c.screens, c.main, kTrace, kDesigned);
    EXPECT_EQ(at, c.expected) << c.what;
  }
}

TEST(TraceFormPlace, TraceWindowKeepsClearOfTheMainWindow) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_FALSE(screens.isEmpty());
  const QRect screen = screens.front()->availableGeometry();
  // Without a main window: the designed size, at the designed place moved as little as keeps
  // the window whole on its screen (decorations included).
  {
    TTrace_Form trace;
    EXPECT_EQ(trace.size(), QSize(363, 176));
    const QRect frame = trace.frameGeometry();
    const QPoint inset = trace.geometry().topLeft() - frame.topLeft();
    const QPoint designedFrame = kDesigned - inset;
    const QPoint expected(
        std::max(screen.left(), std::min(designedFrame.x(), screen.right() + 1 - frame.width())),
        std::max(screen.top(), std::min(designedFrame.y(), screen.bottom() + 1 - frame.height())));
    EXPECT_EQ(frame.topLeft(), expected);
    EXPECT_TRUE(screen.contains(frame));
    // Its text area follows its size, with the designed margins.
    EXPECT_EQ(trace.Trace_Memo->geometry(), QRect(6, 24, 345, 142));
    trace.resize(600, 400);
    EXPECT_EQ(trace.Trace_Memo->geometry(), QRect(6, 24, 582, 366));
  }
  // A main window over the designed place moved into the screen: the trace goes beside it.
  QWidget main;
  main.setGeometry(screen.left() + screen.width() / 2, screen.top() + screen.height() / 2,
                   screen.width() / 3, screen.height() / 4);
  main.show();
  // The trace window's frame: its client area and the main window's decorations (room for a
  // title bar while it has none).
  QSize decorations = main.frameGeometry().size() - main.geometry().size();
  if (decorations.isNull()) decorations = QSize(0, 32);
  const QSize frameSize = QSize(363, 176) + decorations;
  {
    TTrace_Form trace(nullptr, &main);
    EXPECT_EQ(trace.size(), QSize(363, 176));
    const QRect frame(trace.pos(), frameSize);
    EXPECT_FALSE(frame.intersects(main.frameGeometry()));
    EXPECT_TRUE(screen.contains(frame));
    QList<QRect> available;
    for (const QScreen* s : screens) available.push_back(s->availableGeometry());
    EXPECT_EQ(trace.pos(), PlaceApartFrom(available, main.frameGeometry(), frameSize, kDesigned));
  }
  // Maximized, the main window leaves no room: the bottom-right corner of its screen.
  main.showMaximized();
  {
    TTrace_Form trace(nullptr, &main);
    EXPECT_EQ(trace.pos(), QPoint(screen.right() + 1 - frameSize.width(),
                                  screen.bottom() + 1 - frameSize.height()));
  }
}

}  // namespace

TAVELO_QT_TEST_MAIN()
