#ifndef PORTABILITY_TESTS_LOCALEGUARD_H
#define PORTABILITY_TESTS_LOCALEGUARD_H

#include <clocale>
#include <string>

// Sets LC_CTYPE for the life of the guard; the library itself never calls
// setlocale, so tests choose the locale they run under.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name)
        : m_previous(std::setlocale(LC_CTYPE, nullptr)), m_ok(std::setlocale(LC_CTYPE, name) != nullptr)
    {
    }
    ~LocaleGuard() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok;
};

#endif // PORTABILITY_TESTS_LOCALEGUARD_H
