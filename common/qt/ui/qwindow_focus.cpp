#include "qwindow_focus.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      Connection, xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name),
      nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

}  // namespace

void TakeKeyboardFocus(QWidget* Window) {
  if (!Window) return;
  QWidget* top = Window->window();
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) {
    top->activateWindow();
    return;
  }
  xcb_connection_t* c = x11->connection();
  const auto window = static_cast<xcb_window_t>(top->winId());
  static const xcb_atom_t activeWindow = Atom(c, "_NET_ACTIVE_WINDOW");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  // The window manager raises and focuses the window: source 2 is a pager's request, which a
  // window manager's focus-stealing prevention lets through.
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = activeWindow;
  ev.data.data32[0] = 2;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  // Without a window manager (or before it acts) the server gives the focus itself, at its
  // own current time, which no earlier focus change can outdate.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(c);
}
