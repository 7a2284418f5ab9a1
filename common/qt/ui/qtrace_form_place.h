// Where the trace window opens: at its designed place when that leaves the main window
// uncovered, otherwise beside the main window (right, left, below or above it, on any
// screen) as near the designed place as can be, otherwise, when the main window leaves no
// room (maximized on the only screen), in the bottom-right corner of the main window's screen.
// Rectangles are frames, decorations included; screens are their available areas.
#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left of a frame of Size: Wanted when it fits a screen and misses Main, else the
// nearest place beside Main that fits a screen, else the bottom-right corner of the screen
// that holds most of Main (the first screen when Main is on none).
QPoint PlaceApartFrom(const QList<QRect>& Screens, const QRect& Main, const QSize& Size,
                      const QPoint& Wanted);

// The same for a top-level window about to be shown with client size Size, kept apart from
// MainWindow (its frame, or its screen's available area when it is maximized or full screen).
// Decorations are taken to be those of MainWindow (a title bar's height while it has none
// yet); null MainWindow gives Wanted.
QPoint PlaceApartFromWindow(const QWidget* MainWindow, const QSize& Size, const QPoint& Wanted);
