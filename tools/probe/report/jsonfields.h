#ifndef LOADBED_PROBE_JSONFIELDS_H
#define LOADBED_PROBE_JSONFIELDS_H

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace probe {

// The checked reading of JSON that may come from anywhere: a field is taken
// only where it is of its type and within its range; otherwise the read is
// false and error names the field by its path and says what is wrong with
// it ("runs[3].keyToPaint.samples[12].latencyMs: not a number").
class JsonFieldReader
{
public:
    QString error;

protected:
    enum class Need { Required, Optional };

    bool fail(const QString &path, const QString &problem)
    {
        error = QStringLiteral("%1: %2").arg(path, problem);
        return false;
    }
    static QString field(const QString &path, const char *key)
    {
        return path.isEmpty() ? QLatin1String(key) : path + QLatin1Char('.') + QLatin1String(key);
    }

    // Absent or null where optional: NaN.
    bool number(const QJsonValue &value, const QString &path, Need need, double minimum, double maximum, double *out);
    bool number(const QJsonObject &object, const QString &path, const char *key, Need need, double minimum,
                double maximum, double *out)
    {
        return number(object.value(QLatin1String(key)), field(path, key), need, minimum, maximum, out);
    }
    bool wholeNumber(const QJsonObject &object, const QString &path, const char *key, double minimum, double maximum,
                     qint64 *out);
    bool wholeNumber(const QJsonObject &object, const QString &path, const char *key, double minimum, double maximum,
                     int *out)
    {
        qint64 wide = *out;
        const bool taken = wholeNumber(object, path, key, minimum, maximum, &wide);
        *out = int(wide);
        return taken;
    }
    bool string(const QJsonObject &object, const QString &path, const char *key, Need need, QString *out);
    bool boolean(const QJsonObject &object, const QString &path, const char *key, bool *out);
    bool objectOf(const QJsonObject &parent, const QString &path, const char *key, Need need, QJsonObject *out);
    bool arrayOf(const QJsonObject &parent, const QString &path, const char *key, Need need, QJsonArray *out);
};

} // namespace probe

#endif // LOADBED_PROBE_JSONFIELDS_H
