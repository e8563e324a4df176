// Reads a settings file from a process of its own, so a test sees what is on
// disk rather than what its own process has cached.
//
//   preference_probe <file> <key>   prints the value ("bytes:" and hex digits
//                                   for a byte array); exit 1 when absent
//   preference_probe <file>         prints every key, one a line
//   preference_probe --write <file> <key> <value>
//                                   stores the text value through QSettings,
//                                   as another program of the suite would

#include <QSettings>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc == 5 && QLatin1String(argv[1]) == QLatin1String("--write")) {
        QSettings settings(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
        settings.setValue(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 3;
    }
    if (argc != 2 && argc != 3)
        return 2;
    QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
    QTextStream out(stdout);
    if (argc == 2) {
        for (const QString& key : settings.allKeys())
            out << key << '\n';
        return 0;
    }
    const QString key = QString::fromLocal8Bit(argv[2]);
    if (!settings.contains(key))
        return 1;
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::ByteArray)
        out << "bytes:" << value.toByteArray().toHex();
    else
        out << value.toString();
    return 0;
}
