/*
 * Drives AfxMessageBox against real Qt message boxes and checks both what a user would see and the
 * number the call returns. Each test clears m_seen and then calls showAndAct. That starts a
 * polling timer before the modal call. Inside the box's own event loop, the timer copies the
 * title, text, icon, buttons and default button into m_seen, then clicks or presses Escape, which
 * lets the call return. The fixture owns a QApplication built from static argc and argv. The last
 * test has no fixture and runs with no application and then only a QCoreApplication.
 */
#include "portability/AfxMessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

namespace {

using Button = QMessageBox::StandardButton;

// What the box looked like when it came up.
struct SeenBox
{
    // Stays false when no visible modal box was ever found, so a call that returns without showing
    // anything cannot pass unnoticed.
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // NoButton until recorded; it is set from the default push button mapped back to its
    // standard-button value.
    Button defaultButton = QMessageBox::NoButton;
};

// Real message boxes on the offscreen platform. A timer waits for the modal
// box to come up, records it and then acts on it, as a user would.
class AfxMessageBoxTest : public ::testing::Test
{
protected:
    // The timer has to run before show() is called, because show() blocks until the box is closed;
    // its ticks are served by the box's nested event loop. Capturing by reference holds because
    // poll, act and m_seen all outlive show(). Returns whatever show() returns.
    int showAndAct(const std::function<int()>& show,
                   const std::function<void(QMessageBox*)>& act)
    {
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The box only comes into being inside show(), so each tick checks again; until a
            // visible QMessageBox is the active modal widget, the tick does nothing and the timer
            // keeps firing.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before acting so that a later tick cannot record or act on the same box a
            // second time while the click is being processed.
            poll.stop();
            m_seen.shown = true;
            m_seen.title = box->windowTitle();
            m_seen.text = box->text();
            m_seen.icon = box->icon();
            m_seen.buttons = box->standardButtons();
            m_seen.defaultButton = box->standardButton(box->defaultButton());
            // Acting comes last because it closes the box; the fields above must be read while it
            // is still up.
            act(box);
        });
        poll.start();
        return show();
    }

    // Clicking a button the box lacks is a test failure. done(0) then closes the box anyway, so
    // the modal call returns instead of blocking the test.
    static std::function<void(QMessageBox*)> press(Button button)
    {
        return [button](QMessageBox* box) {
            QAbstractButton* widget = box->button(button);
            if (!widget) {
                ADD_FAILURE() << "the box has no such button";
                box->done(0);
                return;
            }
            QTest::mouseClick(widget, Qt::LeftButton);
        };
    }

    static void pressEscape(QMessageBox* box)
    {
        // The tests that use this expect the call to return 0 whatever buttons the box had.
        QTest::keyClick(box, Qt::Key_Escape);
    }

    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // members rather than locals.
    static int argc;
    static char* argv[];
    QApplication m_application{argc, argv};
    SeenBox m_seen;
};

// A writable array, because argv holds char*, not const char*; argv ends with nullptr as a
// program's own would.
char argv0[] = "portability_widgets_tests";
int AfxMessageBoxTest::argc = 1;
char* AfxMessageBoxTest::argv[] = {argv0, nullptr};

// Each row gives a type, the buttons that type must show, the button to click and the number the
// call must return. The low hex digit picks the set, and 0x24 gives Yes/No like 4, since 0x20 only
// adds an icon. Results belong to the button, not to its position: Cancel gives 2 in the Ok/Cancel
// and the Yes/No/Cancel sets, and No gives 7 in both sets that have it. Digits 6 and 7 also give
// Abort/Retry/Ignore, and 8 a plain Ok box.
TEST_F(AfxMessageBoxTest, ButtonSetsAndTheirResults)
{
    struct Case
    {
        unsigned type;
        QMessageBox::StandardButtons buttons;
        Button pressed;
        int result;
    };
    const auto abortRetryIgnore = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    const Case cases[] = {
        {0x0, QMessageBox::Ok, QMessageBox::Ok, 1},
        {0x1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, 1},
        {0x1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, 2},
        {0x2, abortRetryIgnore, QMessageBox::Abort, 3},
        {0x2, abortRetryIgnore, QMessageBox::Retry, 4},
        {0x2, abortRetryIgnore, QMessageBox::Ignore, 5},
        {0x3, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, 2},
        {0x3, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, 7},
        {0x24, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, 6},
        {0x24, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, 7},
        {0x5, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, 4},
        {0x6, abortRetryIgnore, QMessageBox::Ignore, 5},
        {0x7, abortRetryIgnore, QMessageBox::Abort, 3},
        {0x8, QMessageBox::Ok, QMessageBox::Ok, 1},
    };
    for (const Case& c : cases) {
        // std::to_string prints the enum's number, so a failure names the row by type and button
        // value.
        SCOPED_TRACE("type " + std::to_string(c.type) + " pressing " + std::to_string(c.pressed));
        // Reset per row, so a row whose box never appeared cannot pass on the previous row's
        // record.
        m_seen = SeenBox();
        EXPECT_EQ(showAndAct([&] { return AfxMessageBox(L"Save changes?", c.type, 0); },
                             press(c.pressed)),
                  c.result);
        EXPECT_TRUE(m_seen.shown);
        // Compared as a whole flag set, so an extra button fails as much as a missing one.
        EXPECT_EQ(m_seen.buttons, c.buttons);
    }
}

// Adding 0x100 makes the second button of the set the default and 0x200 the third, counted as Yes,
// No, Cancel and Abort, Retry, Ignore. 0x101 on the Ok/Cancel pair gives Cancel; with neither bit
// set the first button is default, Ok for the plain box.
TEST_F(AfxMessageBoxTest, DefaultButtonIsTheFirstSecondOrThird)
{
    struct Case
    {
        unsigned type;
        Button defaultButton;
    };
    const Case cases[] = {
        {0x3, QMessageBox::Yes},    {0x103, QMessageBox::No},    {0x203, QMessageBox::Cancel},
        {0x2, QMessageBox::Abort},  {0x102, QMessageBox::Retry}, {0x202, QMessageBox::Ignore},
        {0x101, QMessageBox::Cancel}, {0x0, QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        m_seen = SeenBox();
        // Escape only closes the box here; the returned number is not checked.
        showAndAct([&] { return AfxMessageBox(L"text", c.type, 0); }, pressEscape);
        EXPECT_EQ(m_seen.defaultButton, c.defaultButton);
    }
}

// A box without icon bits, the plain OK box, is shown like any other.
TEST_F(AfxMessageBoxTest, IconFollowsTheIconBits)
{
    struct Case
    {
        unsigned type;
        QMessageBox::Icon icon;
    };
    // The digit 0x10 to 0x40 picks one icon each; 0x50 and 0x70, outside those four, come out as
    // Information and Warning.
    const Case cases[] = {
        {0x00, QMessageBox::NoIcon},      {0x10, QMessageBox::Critical},
        {0x20, QMessageBox::Question},    {0x30, QMessageBox::Warning},
        {0x40, QMessageBox::Information}, {0x50, QMessageBox::Information},
        {0x70, QMessageBox::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        m_seen = SeenBox();
        // Every type here has a low digit of 0, so the box is a plain Ok box and clicking Ok
        // returns 1.
        EXPECT_EQ(showAndAct([&] { return AfxMessageBox(L"text", c.type, 0); },
                             press(QMessageBox::Ok)),
                  1);
        EXPECT_TRUE(m_seen.shown);
        EXPECT_EQ(m_seen.icon, c.icon);
    }
}

// Escape gives 0 for each of these sets, even for those that hold Cancel or No, whose clicks would
// return 2 or 7.
TEST_F(AfxMessageBoxTest, EscapePressesNoButton)
{
    for (unsigned type : {0x0u, 0x1u, 0x3u, 0x4u, 0x5u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        m_seen = SeenBox();
        EXPECT_EQ(showAndAct([&] { return AfxMessageBox(L"text", type, 0); }, pressEscape), 0);
        EXPECT_TRUE(m_seen.shown);
    }
}

TEST_F(AfxMessageBoxTest, ShowsTheTextUnderTheSuiteTitle)
{
    // The type passes no caption, so the title is always the suite's own; the text carries a
    // character beyond 16 bits to show it arrives unchanged through the wide-to-QString
    // conversion.
    EXPECT_EQ(showAndAct([] { return AfxMessageBox(L"Ünïcode \U0001F600 text", 0x40, 0); },
                         press(QMessageBox::Ok)),
              1);
    EXPECT_EQ(m_seen.title, QStringLiteral("Quillo"));
    EXPECT_EQ(m_seen.text, QString::fromWCharArray(L"Ünïcode \U0001F600 text"));
}

// The number form shows the same texts AfxLoadString gives for these ids, including "Unknown
// error" for an id without its own text. Type 4 gives Yes/No, and clicking No returns 7.
TEST_F(AfxMessageBoxTest, TheIdFormShowsTheResourceText)
{
    struct Case
    {
        unsigned id;
        const wchar_t* text;
    };
    const Case cases[] = {{0xF023, L"Out of memory"}, {0x1234, L"Unknown error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_seen = SeenBox();
        EXPECT_EQ(showAndAct([&] { return AfxMessageBox(c.id, 0x4u, 0xFFFFFFFFu); },
                             press(QMessageBox::No)),
                  7);
        EXPECT_EQ(m_seen.text, QString::fromWCharArray(c.text));
    }
}

// Without a QApplication a widget would abort the program.
TEST(AfxMessageBoxWithoutApplication, AnswersZero)
{
    // This test has no fixture, so no application exists unless another test left one behind.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // With no application at all, the call shows nothing and answers 0.
    EXPECT_EQ(AfxMessageBox(L"text", 0x24, 0), 0);
    // Static for the same reason as the fixture's: QCoreApplication keeps references to them.
    static int argc = 1;
    static char name[] = "portability_widgets_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication core(argc, argv);
    // A QCoreApplication does not make widgets possible, so the text form and the id form both
    // still answer 0.
    EXPECT_EQ(AfxMessageBox(L"text", 0x24, 0), 0);
    EXPECT_EQ(AfxMessageBox(0xF023u), 0);
}

} // namespace
