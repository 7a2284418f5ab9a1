// Reading what the X server shows: the screen as an image, a widget's place on it, and the
// share of an area's pixels that have one colour.
#pragma once
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace xvfb {

// What the X server shows, as it shows it.
inline QImage Screen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
}

// Local, a rectangle of W, in screen coordinates; W whole when Local is not given.
inline QRect OnScreen(const QWidget* W, const QRect& Local) {
  return QRect(W->mapToGlobal(Local.topLeft()), Local.size());
}
inline QRect OnScreen(const QWidget* W) {
  return OnScreen(W, QRect(QPoint(0, 0), W->size()));
}

// The share (0 to 1) of the pixels of Area that have exactly Colour.
inline double Share(const QImage& Image, const QRect& Area, QRgb Colour) {
  const QRect r = Area.intersected(Image.rect());
  if (r.isEmpty()) return 0;
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((Image.pixel(x, y) & 0xFFFFFF) == (Colour & 0xFFFFFF)) ++n;
  return static_cast<double>(n) / (r.width() * r.height());
}

}  // namespace xvfb
