#ifndef STARTWINDOW_TESTS_STARTWINDOWTESTSUPPORT_H
#define STARTWINDOW_TESTS_STARTWINDOWTESTSUPPORT_H

// What the start window's tests share: private settings folders for this
// process (SetPreferenceFolder) and for children (the XDG variables), a private
// runtime folder for the single-instance files, reads of the settings files
// past the store, and waits with a deadline.

#include "portability/Preference.h"
#include "portability/tests/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace startwindowtest {

inline const char kQuilloSoftwareGroup[] = "Software/NORVO Technologies/Quillo Software";
inline const char kEntravoGroup[] = "SOFTWARE/NORVO Technologies/Quillo Software/Entravo";
inline const char kInstallGroup[] = "Software/NORVO Technologies/Quillo Software/Install Information";

// Per-user settings under <tmp>/user, machine-wide under <tmp>/machine, the
// runtime folder <tmp>/runtime (mode 0700), all removed afterwards.
class PrivateSettings
{
public:
    PrivateSettings()
    {
        for (const char* name : {"user", "machine", "runtime"})
            ::mkdir(m_folder.file(name).c_str(), 0700);
        SetPreferenceFolder(QSettings::UserScope, user());
        SetPreferenceFolder(QSettings::SystemScope, machine());
        ::setenv("XDG_CONFIG_HOME", m_folder.file("user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", m_folder.file("machine").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_folder.file("runtime").c_str(), 1);
        // The start window's online page: a refused local port, never the
        // maker's server.
        setMachineValue(kEntravoGroup, "OnlinePageAddress", QStringLiteral("http://127.0.0.1:9/QuilloEV/default.htm"));
    }

    QString root() const { return QString::fromStdString(m_folder.path()); }
    QString user() const { return QString::fromStdString(m_folder.file("user")); }
    QString machine() const { return QString::fromStdString(m_folder.file("machine")); }
    QString runtime() const { return QString::fromStdString(m_folder.file("runtime")); }
    std::string file(const std::string& name) const { return m_folder.file(name); }

    QString userFile() const { return user() + "/NORVO Technologies.conf"; }
    QString machineFile() const { return machine() + "/NORVO Technologies.conf"; }

    // The raw text of a value as the file holds it (a null QVariant when absent).
    QVariant userValue(const QString& group, const QString& name) const
    {
        QSettings file(userFile(), QSettings::IniFormat);
        return file.value(group + "/" + name);
    }
    void setUserValue(const QString& group, const QString& name, const QVariant& value) const
    {
        QSettings file(userFile(), QSettings::IniFormat);
        file.setValue(group + "/" + name, value);
    }
    void setMachineValue(const QString& group, const QString& name, const QVariant& value) const
    {
        QSettings file(machineFile(), QSettings::IniFormat);
        file.setValue(group + "/" + name, value);
    }

private:
    norvotest::TempDir m_folder;
};

// Runs the event loop until condition holds or timeoutMs passes.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace startwindowtest

#endif
