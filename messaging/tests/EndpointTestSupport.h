#ifndef MESSAGING_TESTS_ENDPOINTTESTSUPPORT_H
#define MESSAGING_TESTS_ENDPOINTTESTSUPPORT_H

// What the endpoint tests share: a port registry in a temporary folder (for
// this process through SetPreferenceFolder, for child peers through
// XDG_CONFIG_HOME), endpoint ids of the test's own, and waits with a deadline.

#include "messaging/libParlon.h"
#include "portability/Preference.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

// Ids no other test process (and no program of the suite) uses.
inline HWND OwnEndpointId(int k)
{
    return static_cast<HWND>(100000000u + (static_cast<unsigned>(::getpid()) % 1000000u) * 10u
                             + static_cast<unsigned>(k));
}

inline CIPCHandshakeText HandshakeOf(HWND id)
{
    CIPCHandshakeText text;
    ConvertHWNDToHandshake(id, text.data());
    return text;
}

// Polls a condition until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RegistryFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        SetPreferenceFolder(QSettings::UserScope, m_folder.path());
        ::setenv("XDG_CONFIG_HOME", m_folder.path().toLocal8Bit().constData(), 1);
    }

    QString RegistryFile() const { return m_folder.path() + "/NORVO Technologies/IPCServerPort.conf"; }

    // The entry as the file holds it, read past the library.
    QVariant FileEntry(HWND id) const
    {
        QSettings file(RegistryFile(), QSettings::IniFormat);
        const CIPCHandshakeText text = HandshakeOf(id);
        return file.value("libParlon/" + QString::fromLatin1(reinterpret_cast<const char*>(text.data()), 15));
    }

    QTemporaryDir m_folder;
};

#endif // MESSAGING_TESTS_ENDPOINTTESTSUPPORT_H
