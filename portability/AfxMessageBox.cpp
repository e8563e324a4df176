/*
 * Shows a modal Qt message box described by a Windows-style type word and returns the Windows
 * number of the button pressed. The text overload turns the type into a button list (buttonsFor)
 * and an icon (iconFor), and picks the default button by indexing that same list. It then runs the
 * box and maps the clicked standard button back through windowsResult. The id overload loads its
 * text with AfxLoadString first.
 */
#include "portability/AfxMessageBox.h"

#include "portability/AfxServices.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVector>

namespace {

// Escape closes the box without pressing a button, whatever buttons it has.
class EscapeRejectingMessageBox : public QMessageBox
{
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Matching the Cancel sequence closes the box through reject() without any button being
        // clicked, so the result becomes 0 as the header states.
        if (event->matches(QKeySequence::Cancel)) {
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

// The buttons in the order "second" and "third" default refer to.
QVector<QMessageBox::StandardButton> buttonsFor(unsigned type)
{
    // The low four bits are tested whole first because 3 and 5 share bits with the single-bit
    // tests below: 3 has both 0x1 and 0x2, so without the switch it would give Abort/Retry/Ignore.
    switch (type & 0xF) {
    case 3: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case 5: return {QMessageBox::Retry, QMessageBox::Cancel};
    default: break;
    }
    if (type & 0x2)
        return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    if (type & 0x1)
        return {QMessageBox::Ok, QMessageBox::Cancel};
    if (type & 0x4)
        return {QMessageBox::Yes, QMessageBox::No};
    return {QMessageBox::Ok};
}

QMessageBox::Icon iconFor(unsigned type)
{
    // The combined 0x30 is tested first because 0x30 would otherwise fall to the 0x20 test and
    // give Question.
    if ((type & 0x30) == 0x30)
        return QMessageBox::Warning;
    if (type & 0x40)
        return QMessageBox::Information;
    if (type & 0x20)
        return QMessageBox::Question;
    if (type & 0x10)
        return QMessageBox::Critical;
    return QMessageBox::NoIcon;
}

// Any button not among the seven listed, including no button at all, maps to 0.
int windowsResult(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok: return 1;
    case QMessageBox::Cancel: return 2;
    case QMessageBox::Abort: return 3;
    case QMessageBox::Retry: return 4;
    case QMessageBox::Ignore: return 5;
    case QMessageBox::Yes: return 6;
    case QMessageBox::No: return 7;
    default: return 0;
    }
}

} // namespace

int AfxMessageBox(const wchar_t* text, unsigned type, unsigned)
{
    // A widget made without a QApplication aborts the program.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 0;

    EscapeRejectingMessageBox box;
    box.setWindowTitle(QStringLiteral("Quillo"));
    box.setText(text ? QString::fromWCharArray(text) : QString());
    box.setIcon(iconFor(type));

    const QVector<QMessageBox::StandardButton> buttons = buttonsFor(type);
    for (QMessageBox::StandardButton button : buttons)
        box.addButton(button);
    // The bounds check below drops a flag that names a button the list lacks: 0x200 on a
    // two-button box sets no default here.
    int defaultIndex = 0;
    if (type & 0x100)
        defaultIndex = 1;
    else if (type & 0x200)
        defaultIndex = 2;
    if (defaultIndex < buttons.size())
        box.setDefaultButton(buttons[defaultIndex]);

    box.exec();
    return windowsResult(box.standardButton(box.clickedButton()));
}

int AfxMessageBox(unsigned id, unsigned type, unsigned helpId)
{
    // AfxLoadString cuts longer texts to 254 characters and terminates them, so the buffer is
    // always a valid string.
    wchar_t text[255];
    AfxLoadString(id, text, 255);
    if (helpId == 0xFFFFFFFF)
        helpId = id;
    return AfxMessageBox(text, type, helpId);
}
