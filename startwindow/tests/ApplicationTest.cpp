// Application::notify: an exception thrown while an event is delivered stays
// inside the delivery.

#include "startwindow/Application.h"

#include "StartWindowTestSupport.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Receives only QEvent::User events for itself and either returns true or throws, depending on the
// What it was built with; any other event goes to QObject::event.
class Thrower : public QObject
{
public:
    enum class What { Nothing, Text, Exception };
    explicit Thrower(What what) : m_what(what) {}

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        // Counted before any throw, so the test can see that delivery reached the handler even
        // when it then throws.
        ++handled;
        if (m_what == What::Text)
            throw "a thrown text";
        if (m_what == What::Exception)
            throw std::runtime_error("an exception");
        return true;
    }

    int handled = 0;

private:
    What m_what;
};

TEST(Application, NotifyAnswersFalseForAThrowingDeliveryAndGoesOn)
{
    startwindowtest::PrivateSettings settings;
    int argc = 1;
    char name[] = "application_test";
    char* argv[] = {name, nullptr};
    Application app(QStringLiteral("ApplicationTest"), argc, argv);
    EXPECT_STREQ(app.metaObject()->className(), "Application");

    struct Case
    {
        Thrower::What what;
        bool result;
    };
    const Case cases[] = {
        {Thrower::What::Nothing, true},
        {Thrower::What::Text, false},
        {Thrower::What::Exception, false},
    };
    // Each case builds a fresh receiver on the same app, so a case that throws must leave the app
    // able to deliver the next case's event.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        Thrower receiver(c.what);
        QEvent event(QEvent::User);
        EXPECT_EQ(app.notify(&receiver, &event), c.result);
        EXPECT_EQ(receiver.handled, 1);
    }
}

}  // namespace
