// Gives the keyboard to a window of the station however the focus went away: a click, a key,
// the window manager or another program. Under X the toolkit asks with the time of the last
// event the station saw, which the server refuses once the focus has changed later; here the
// window manager is asked as a pager asks (granted whatever the user time) and the server is
// asked at its own current time.
#pragma once

class QWidget;

// Asks for the keyboard for Window's top-level window; the focus arrives with the server's
// focus event. Without X (offscreen) the toolkit's own activation.
void TakeKeyboardFocus(QWidget* Window);
