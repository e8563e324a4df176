#ifndef NORVO_LOCALISATION_QSTRINGSTRANSLATOR_H
#define NORVO_LOCALISATION_QSTRINGSTRANSLATOR_H

// Qt's tr() answered from the suite's ".strings" files, through the resource
// manager factory. A text is looked up by its source text alone: the context,
// the disambiguation and the count are ignored. GUI thread only (Qt calls
// translate on the thread that calls tr()).

#include <QString>
#include <QTranslator>

class QStringsTranslator : public QTranslator
{
public:
    explicit QStringsTranslator(QObject* parent = nullptr) : QTranslator(parent) {}
    ~QStringsTranslator() override = default;

    // Loads <folder>/<locale of the language id>/<project>.strings, where the
    // folder gets "Languages/" appended unless it names one already (any
    // letter case). A language text that is not hexadecimal gives the id 0.
    // The last two texts are ignored. Always true.
    bool load(QString language, const QString& project, const QString& folder,
              const QString& ignored1, const QString& ignored2);

    // The translation, or a null QString when there is none, so that Qt falls
    // back to the source text (and to any other translator).
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// The bridge to the resource manager: the translation of key, or key itself.
// The comment is not passed on.
QString GetTranslatedString(const char* key, const char* comment);

#endif
