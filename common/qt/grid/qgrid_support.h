// Helpers shared by the parts of the string grid widget (widget, model, delegate): text
// conversions between the grid's byte strings and Qt, and the guarded call of a handler.
#pragma once
#include <QString>
#include <exception>
#include <string>
#include <utility>

#include "ltrace_unit.h"

namespace qgrid_detail {

inline QString ToQString(const std::string& s) {
  return QString::fromUtf8(s.data(), s.size());
}
inline std::string ToStd(const QString& s) {
  return s.toUtf8().toStdString();
}

// Calls an event handler when it is set; an exception stops at the widget, reported.
template <typename F, typename... A>
void Fire(const F& handler, A&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<A>(args)...);
  } catch (const std::exception& e) {
    M->Warning("TQStringGrid: exception dans un gestionnaire d'evenement :", e.what());
  } catch (...) {
    M->Warning("TQStringGrid: exception dans un gestionnaire d'evenement");
  }
}

}  // namespace qgrid_detail
