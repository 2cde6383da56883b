/*
 * Reads typed fields out of parsed JSON, checking kind and range, and reports a bad one through
 * fail() with its path. *out is written only once the checks have passed. An absent optional field
 * leaves it untouched, so the caller's initial value serves as the default; number() differs and
 * sets NaN.
 */
#include "jsonfields.h"

#include <QtNumeric>

#include <cmath>

namespace probe {

bool JsonFieldReader::number(const QJsonValue &value, const QString &path, Need need, double minimum, double maximum,
                             double *out)
{
    // Null counts as absent here and in objectOf(). The string, boolean and array readers reject
    // it as the wrong kind.
    if ((value.isUndefined() || value.isNull()) && need == Need::Optional) {
        *out = qQNaN();
        return true;
    }
    if (value.isUndefined())
        return fail(path, QStringLiteral("missing"));
    if (!value.isDouble())
        return fail(path, QStringLiteral("not a number"));
    const double number = value.toDouble();
    // Both bounds are allowed values. A NaN would pass the two comparisons, so finiteness is
    // tested by itself.
    if (!std::isfinite(number) || number < minimum || number > maximum)
        return fail(path, QStringLiteral("%1 is out of range (%2 to %3)").arg(number).arg(minimum).arg(maximum));
    *out = number;
    return true;
}

bool JsonFieldReader::string(const QJsonObject &object, const QString &path, const char *key, Need need, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() && need == Need::Optional)
        return true;
    if (value.isUndefined())
        return fail(field(path, key), QStringLiteral("missing"));
    if (!value.isString())
        return fail(field(path, key), QStringLiteral("not a string"));
    *out = value.toString();
    return true;
}

bool JsonFieldReader::boolean(const QJsonObject &object, const QString &path, const char *key, bool *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // There is no Need parameter: a flag may always be left out.
    if (value.isUndefined())
        return true;
    if (!value.isBool())
        return fail(field(path, key), QStringLiteral("not true or false"));
    *out = value.toBool();
    return true;
}

bool JsonFieldReader::objectOf(const QJsonObject &parent, const QString &path, const char *key, Need need,
                             QJsonObject *out)
{
    const QJsonValue value = parent.value(QLatin1String(key));
    if ((value.isUndefined() || value.isNull()) && need == Need::Optional)
        return true;
    if (!value.isObject())
        return fail(field(path, key), value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not an object"));
    *out = value.toObject();
    return true;
}

bool JsonFieldReader::arrayOf(const QJsonObject &parent, const QString &path, const char *key, Need need, QJsonArray *out)
{
    const QJsonValue value = parent.value(QLatin1String(key));
    if (value.isUndefined() && need == Need::Optional)
        return true;
    if (!value.isArray())
        return fail(field(path, key), value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not an array"));
    *out = value.toArray();
    return true;
}

// The range given has to fit a qint64, as the final cast has no check of its own.
bool JsonFieldReader::wholeNumber(const QJsonObject &object, const QString &path, const char *key, double minimum,
                                  double maximum, qint64 *out)
{
    // Read into a local, because an absent field comes back as NaN, which a qint64 cannot hold.
    double value = 0;
    if (!number(object, path, key, Need::Optional, minimum, maximum, &value))
        return false;
    if (qIsNaN(value))
        return true;
    // 17 digits keep the fraction visible: with the default 6, 1234567.5 would be shown as
    // 1.23457e+06.
    if (std::floor(value) != value)
        return fail(field(path, key), QStringLiteral("%1 is no whole number").arg(value, 0, 'g', 17));
    *out = qint64(value);
    return true;
}

} // namespace probe
