/*
 * Passes every event to QApplication::notify, reporting any thrown exception as unhandled.
 */
#include "startwindow/Application.h"

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        return false;
    }
}
