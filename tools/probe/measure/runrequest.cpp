/*
 * Writes a RunRequest as one compact JSON object and reads it back under strict checks. The two
 * directions share no table of fields: a session key is spelled once in sessionJson() and again in
 * readSession(), so a new option has to go into both. Reading takes the outer object first, then
 * configuration, session and windowManager in turn, and stops at the first field refused. The
 * caller's request is assigned only after the last check, so a failed read leaves it as it was.
 */
#include "runrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace probe {

namespace {

// Returns false in every case, so that a reader can set the message and give up in one return
// statement.
bool fail(const QString &key, const QString &problem, QString *error)
{
    *error = QStringLiteral("%1: %2").arg(key, problem);
    return false;
}

// A whole number from minimum to maximum under key.
template<typename Number>
bool readNumber(const QJsonObject &object, const char *key, qint64 minimum, qint64 maximum, Number *out,
                QString *error)
{
    const QString path = QStringLiteral("session.") + QLatin1String(key);
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key yields an undefined value, which is no double either: an absent field is
    // refused, not defaulted.
    if (!value.isDouble())
        return fail(path, QStringLiteral("not a number"), error);
    const double number = value.toDouble();
    // The range comes first, since converting a double that qint64 cannot hold is undefined. The
    // conversion then drops any fraction: 2.5 becomes 2, which differs from 2.5 and is refused.
    // The bounds must also fit Number, as the cast that follows does not check. Seventeen digits
    // keep a value just beside a whole number from being printed as that number.
    if (number < double(minimum) || number > double(maximum) || qint64(number) != number)
        return fail(path, QStringLiteral("%1 is out of range").arg(number, 0, 'g', 17), error);
    *out = Number(qint64(number));
    return true;
}

bool readString(const QJsonObject &object, const char *key, QString *out, QString *error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return fail(QStringLiteral("session.") + QLatin1String(key), QStringLiteral("not a string"), error);
    *out = value.toString();
    return true;
}

// Durations travel as counts of milliseconds. The seed is widened to qint64 because QJsonValue has
// no constructor for an unsigned number, and the call would be ambiguous.
QJsonObject sessionJson(const SessionOptions &session)
{
    return QJsonObject{
        {QStringLiteral("samples"), session.samples},
        {QStringLiteral("seed"), qint64(session.seed)},
        {QStringLiteral("stepTimeoutMs"), qint64(session.stepTimeout.count())},
        {QStringLiteral("paintTimeoutMs"), qint64(session.paintTimeout.count())},
        {QStringLiteral("loadWindowMs"), qint64(session.loadWindow.count())},
        {QStringLiteral("behaviours"), QJsonArray::fromStringList(session.behaviours)},
        {QStringLiteral("behaviourTrials"), session.behaviourTrials},
        {QStringLiteral("programArguments"), QJsonArray::fromStringList(session.programArguments)},
        {QStringLiteral("programEnvironment"), QJsonArray::fromStringList(session.programEnvironment)},
        {QStringLiteral("enterRoot"), session.enterRoot},
        {QStringLiteral("traceDirectory"), session.traceDirectory},
    };
}

bool readStrings(const QJsonObject &object, const char *key, QStringList *out, QString *error)
{
    const QString path = QStringLiteral("session.") + QLatin1String(key);
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return fail(path, QStringLiteral("not an array"), error);
    // Entries are appended below, so whatever the list held must go first. A bad entry leaves
    // those before it in the list.
    out->clear();
    const QJsonArray strings = value.toArray();
    // The index in the message counts from zero: a bad third behaviour is named
    // session.behaviours[2].
    for (int i = 0; i < strings.size(); ++i) {
        if (!strings.at(i).isString())
            return fail(QStringLiteral("%1[%2]").arg(path).arg(i), QStringLiteral("not a string"), error);
        *out << strings.at(i).toString();
    }
    return true;
}

bool readSession(const QJsonObject &json, SessionOptions *session, QString *error)
{
    constexpr qint64 longestMs = std::numeric_limits<int>::max();
    qint64 stepTimeout = 0;
    qint64 paintTimeout = 0;
    qint64 loadWindow = 0;
    // The chain stops at the first field that fails, so error names that one; fields read before
    // it stay written in session. A seed of 0 passes, while 0 samples or a timeout of 0 does not.
    if (!readNumber(json, "samples", 1, std::numeric_limits<int>::max(), &session->samples, error)
        || !readNumber(json, "seed", 0, std::numeric_limits<quint32>::max(), &session->seed, error)
        || !readNumber(json, "stepTimeoutMs", 1, longestMs, &stepTimeout, error)
        || !readNumber(json, "paintTimeoutMs", 1, longestMs, &paintTimeout, error)
        || !readNumber(json, "loadWindowMs", 1, longestMs, &loadWindow, error)
        || !readNumber(json, "behaviourTrials", 1, std::numeric_limits<int>::max(), &session->behaviourTrials, error)
        || !readString(json, "enterRoot", &session->enterRoot, error)
        || !readString(json, "traceDirectory", &session->traceDirectory, error))
        return false;
    if (!readStrings(json, "behaviours", &session->behaviours, error)
        || !readStrings(json, "programArguments", &session->programArguments, error)
        || !readStrings(json, "programEnvironment", &session->programEnvironment, error))
        return false;
    session->stepTimeout = std::chrono::milliseconds(stepTimeout);
    session->paintTimeout = std::chrono::milliseconds(paintTimeout);
    session->loadWindow = std::chrono::milliseconds(loadWindow);
    return true;
}

} // namespace

QByteArray RunRequest::toJson() const
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("configuration"), configuration.toJson()},
                             {QStringLiteral("session"), sessionJson(session)},
                             {QStringLiteral("windowManager"), windowManager},
                         })
        .toJson(QJsonDocument::Compact);
}

bool RunRequest::fromJson(const QByteArray &text, RunRequest *request, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // Text that does not parse gives a null document and the parser's message; text such as []
    // parses well but is still refused as not an object.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject json = document.object();
    const QJsonValue configuration = json.value(QLatin1String("configuration"));
    const QJsonValue session = json.value(QLatin1String("session"));
    const QJsonValue windowManager = json.value(QLatin1String("windowManager"));
    RunRequest read;
    if (!configuration.isObject())
        return fail(QStringLiteral("configuration"), QStringLiteral("not an object"), error);
    // Configuration's own message gets its prefix here, whereas readSession() already puts
    // "session." before its keys.
    if (!Configuration::fromJson(configuration.toObject(), &read.configuration, error)) {
        *error = QStringLiteral("configuration.") + *error;
        return false;
    }
    if (!session.isObject())
        return fail(QStringLiteral("session"), QStringLiteral("not an object"), error);
    if (!readSession(session.toObject(), &read.session, error))
        return false;
    // Checked strictly because toBool() would turn a missing value, or a 1, into false without a
    // word.
    if (!windowManager.isBool())
        return fail(QStringLiteral("windowManager"), QStringLiteral("not true or false"), error);
    read.windowManager = windowManager.toBool();
    *request = read;
    return true;
}

} // namespace probe
