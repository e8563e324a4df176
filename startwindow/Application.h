#pragma once

// The single-instance application with an event delivery that lets no
// exception escape into Qt's event loop. main uses QtSingleApplication itself;
// nothing in the program creates an Application.

#include "startwindow/QtSingleApplication.h"

class Application : public QtSingleApplication
{
    Q_OBJECT

public:
    using QtSingleApplication::QtSingleApplication;

    // QApplication::notify; an exception thrown during the delivery is caught
    // and the event counts as not handled (false).
    bool notify(QObject* receiver, QEvent* event) override;
};
