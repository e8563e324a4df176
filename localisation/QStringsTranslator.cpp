/*
 * Answers Qt's tr() from the resource manager set up by load. Every translate call turns the
 * source text into a lookup key, fetches the translation through GetTranslatedString, and converts
 * it from the manager's 32-bit string to a QString. A result equal to the source counts as "no
 * translation", because the manager hands back the key itself when it has no entry.
 */
#include "localisation/QStringsTranslator.h"

#include "localisation/LinuxLanguageTools.h"
#include "localisation/ResourceManagerFactory.h"

#include "portability/norvofileutils.h"

namespace {

// Whether text is the UTF-8 source, without building a second QString for
// the common ASCII case (this runs for every tr()).
bool sameAsSource(const QString& text, const char* source)
{
    // Walks source byte by byte against the UTF-16 units, so plain ASCII needs no conversion at
    // all.
    const QChar* unit = text.constData();
    const int length = text.size();
    int i = 0;
    for (; source[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        // The first byte of 0x80 or above means a multi-byte UTF-8 sequence, so a unit-by-unit
        // match no longer holds and the whole text is converted once.
        if (byte >= 0x80)
            return text == QString::fromUtf8(source);
        if (i >= length || unit[i].unicode() != byte)
            return false;
    }
    // Catches a text that is longer than the source, such as "Opening" against "Open".
    return i == length;
}

// UTF-32 to UTF-16 in one pass; QString::fromWCharArray goes through Qt's
// general codec, which costs more than the lookup itself.
QString toQString(const CAtlString& text)
{
    const wchar_t* units = text.GetString();
    const int length = text.GetLength();
    // Exact output size first: each code point above U+FFFF needs two UTF-16 units, so "a"
    // followed by U+1F600 (two source units) gives size 3.
    int size = length;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<std::uint32_t>(units[i]);
        size += c > 0xFFFF && c <= 0x10FFFF ? 1 : 0;
    }
    // Uninitialized is enough because every one of the size units is written below.
    QString result(size, Qt::Uninitialized);
    QChar* out = result.data();
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<std::uint32_t>(units[i]);
        // A value beyond U+10FFFF has no UTF-16 form and becomes one U+FFFD, which matches the
        // single unit counted for it above.
        if (c > 0x10FFFF) {
            *out++ = QChar(QChar::ReplacementCharacter);
        } else if (c > 0xFFFF) {
            *out++ = QChar(QChar::highSurrogate(c));
            *out++ = QChar(QChar::lowSurrogate(c));
        } else {
            *out++ = QChar(static_cast<char16_t>(c));
        }
    }
    return result;
}

}  // namespace

bool QStringsTranslator::load(QString language, const QString& project, const QString& folder,
                              const QString&, const QString&)
{
    // The language text becomes a numeric id; that id picks the locale folder and decides whether
    // earlier files are kept.
    const std::uint32_t id = CLanguageTools::GetLangId(CAtlString(language));
    QString files = folder;
    // "/opt/x" names /opt/x/Languages, not /opt/xLanguages.
    if (!files.contains(QLatin1String("Languages"), Qt::CaseInsensitive))
        files += files.endsWith(QLatin1Char('/')) ? QStringLiteral("Languages/")
                                                  : QStringLiteral("/Languages/");
    // With the same id as the last call, the factory loads this project into the existing manager,
    // so several projects add up.
    CResourceManagerFactory::Initialize(id, CNorvoDirectoryPath(CAtlString(files)),
                                        CAtlString(project));
    return true;
}

QString QStringsTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    if (!sourceText)
        return QString();
    const QString text = GetTranslatedString(sourceText, nullptr);
    // Returning a null QString here lets Qt use the source text or ask the next installed
    // translator.
    if (sameAsSource(text, sourceText))
        return QString();
    return text;
}

QString GetTranslatedString(const char* key, const char*)
{
    return toQString(CResourceManagerFactory::GetResourceManager()->GetTranslatedString(key, nullptr));
}
