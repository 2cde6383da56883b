/*
 * Turns configurations into names, labels and JSON, reads the JSON back, and derives the
 * configurations by which runs are pooled and paired. One table for each axis pairs values with
 * names; nameOf(), fromName(), namesOf() and the JSON reader all go through these tables, so
 * writing and reading share one spelling. fromJson() reads through FieldReader into a copy, which
 * replaces the caller's configuration only once the checks have passed. Equality and order share
 * one tuple of axes, so they cannot disagree about what tells two configurations apart.
 */
#include "configuration.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <tuple>
#include <utility>

namespace probe {

namespace {

template<typename Axis>
using NameTable = std::pair<Axis, QLatin1String>;

// The order here is the order namesOf() and the "unknown" message list the names in. The names are
// also what toJson() writes, so changing one makes fromJson() refuse reports saved under the old
// name.
const NameTable<Program> programNames[] = {
    {Program::TestBed, QLatin1String("loadbed")},
    {Program::Twin, QLatin1String("twin")},
    {Program::Traced, QLatin1String("traced")},
    {Program::Load, QLatin1String("load")},
};
const NameTable<Dispatcher> dispatcherNames[] = {
    {Dispatcher::Default, QLatin1String("default")},
    {Dispatcher::NoGlib, QLatin1String("no-glib")},
};
const NameTable<Platform> platformNames[] = {
    {Platform::Xcb, QLatin1String("xcb")},
    {Platform::Wayland, QLatin1String("wayland")},
};
const NameTable<Keys> keysNames[] = {
    {Keys::Arrows, QLatin1String("arrows")},
    {Keys::Pages, QLatin1String("pages")},
    {Keys::HomeEnd, QLatin1String("home-end")},
    {Keys::Digits, QLatin1String("digits")},
    {Keys::ScrollArrows, QLatin1String("scroll-arrows")},
    {Keys::HandleDrag, QLatin1String("handle-drag")},
};

// Taking the table by reference to an array lets the compiler deduce its size, so a new entry
// needs no count changed elsewhere.
template<typename Axis, std::size_t size>
QString nameIn(const NameTable<Axis> (&table)[size], Axis value)
{
    for (const NameTable<Axis> &entry : table) {
        if (entry.first == value)
            return entry.second;
    }
    return QString();
}

// The match is exact, case included: "XCB" finds nothing. Without a match *value stays as it was.
template<typename Axis, std::size_t size>
bool valueIn(const NameTable<Axis> (&table)[size], const QString &name, Axis *value)
{
    for (const NameTable<Axis> &entry : table) {
        if (entry.second == name) {
            *value = entry.first;
            return true;
        }
    }
    return false;
}

template<typename Axis, std::size_t size>
QStringList namesIn(const NameTable<Axis> (&table)[size])
{
    QStringList names;
    for (const NameTable<Axis> &entry : table)
        names << entry.second;
    return names;
}

QJsonValue ownQtJson(const OwnQt &qt)
{
    // An unset Qt is written as null rather than left out, because ownQt() tells the two apart:
    // null resets the field, a missing key leaves it alone.
    if (!qt.isSet())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{
        {QStringLiteral("path"), qt.path},
        {QStringLiteral("version"), qt.version},
        {QStringLiteral("suite"), qt.suite},
        {QStringLiteral("debianVersion"), qt.debianVersion},
        {QStringLiteral("patches"), QJsonArray::fromStringList(qt.patches)},
        {QStringLiteral("patchesChecksum"), qt.patchesChecksum},
    };
}

// The fields of one JSON object, read each into its value where present;
// the first problem, naming its key, ends the reading.
class FieldReader
{
public:
    FieldReader(const QJsonObject &object, const QString &path)
        : object(object), path(path)
    {
    }

    bool has(const char *key) const { return object.contains(QLatin1String(key)); }
    // Returns false in every case, so that a reader can record the problem and give up in one
    // return statement.
    bool fail(const QString &key, const QString &problem)
    {
        error = QStringLiteral("%1: %2").arg(key, problem);
        return false;
    }
    // The key with the path of its object before it: "build" at the top, "qt.path" within the
    // object read for "qt".
    QString at(const char *key) const
    {
        return path.isEmpty() ? QLatin1String(key) : path + QLatin1Char('.') + QLatin1String(key);
    }

    // A missing optional key succeeds and leaves *out alone. A null is not a missing key: it fails
    // as "not a string", even where the key is optional.
    bool string(const char *key, bool required, QString *out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return !required || fail(at(key), QStringLiteral("missing"));
        if (!value.isString())
            return fail(at(key), QStringLiteral("not a string"));
        *out = value.toString();
        return true;
    }
    bool boolean(const char *key, bool *out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return fail(at(key), QStringLiteral("not true or false"));
        *out = value.toBool();
        return true;
    }
    bool wholeNumber(const char *key, int minimum, int maximum, int *out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isDouble())
            return fail(at(key), QStringLiteral("not a number"));
        const double number = value.toDouble();
        // The range is checked before the conversion below, since converting a double that does
        // not fit an int is undefined. For "repeat", 2.5 fails because its floor is 2, and 0
        // because the minimum is 1. The message prints 17 digits, so that a number just off a
        // whole one does not appear rounded to it.
        if (number < minimum || number > maximum || std::floor(number) != number)
            return fail(at(key), QStringLiteral("%1 is no whole number from %2 to %3")
                                             .arg(number, 0, 'g', 17)
                                             .arg(minimum)
                                             .arg(maximum));
        *out = int(number);
        return true;
    }
    template<typename Axis, std::size_t size>
    bool name(const char *key, bool required, const NameTable<Axis> (&table)[size], Axis *out)
    {
        QString text;
        if (!string(key, required, &text))
            return false;
        // Still null means that an optional key was absent, as a required one would have failed
        // above; *out then keeps its value.
        if (text.isNull())
            return true;
        return valueIn(table, text, out)
            || fail(at(key), QStringLiteral("unknown \"%1\" (%2)").arg(text, namesIn(table).join(QLatin1String(", "))));
    }
    // Three outcomes without an error: a missing key leaves *out alone, null resets it to an unset
    // Qt, and an object replaces it whole. Since the object is read into a fresh OwnQt, an
    // optional field it lacks ends up empty instead of keeping what *out held.
    bool ownQt(const char *key, OwnQt *out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        if (value.isNull()) {
            *out = OwnQt();  // the Qt the build was linked with
            return true;
        }
        if (!value.isObject())
            return fail(at(key), QStringLiteral("not an object"));
        // The nested reader starts from this key's path, so its messages already read "qt.version:
        // missing" and are passed on without another prefix.
        FieldReader qt(value.toObject(), at(key));
        OwnQt read;
        // toArray() gives an empty array for a value of another type, so the isArray() check below
        // is what tells a wrong type from an empty list.
        QJsonArray patches = qt.object.value(QLatin1String("patches")).toArray();
        if (!qt.string("path", true, &read.path) || !qt.string("version", true, &read.version)
            || !qt.string("suite", false, &read.suite) || !qt.string("debianVersion", false, &read.debianVersion)
            || !qt.string("patchesChecksum", false, &read.patchesChecksum))
            return fail(qt.error);
        if (qt.has("patches") && !qt.object.value(QLatin1String("patches")).isArray())
            return fail(qt.at("patches"), QStringLiteral("not an array"));
        // An empty path would make isSet() false, and the object would then pass for the build's
        // own Qt; null is the way to say that.
        if (read.path.isEmpty())
            return fail(qt.at("path"), QStringLiteral("empty"));
        for (int i = 0; i < patches.size(); ++i) {
            // For ["a", 3] the message is "qt.patches[1]: not a string", counting from 0.
            if (!patches.at(i).isString())
                return fail(QStringLiteral("%1[%2]").arg(qt.at("patches")).arg(i), QStringLiteral("not a string"));
            read.patches << patches.at(i).toString();
        }
        *out = read;
        return true;
    }

    QString error;

private:
    // For a message that already names its key, as a nested reader's does.
    bool fail(const QString &message)
    {
        error = message;
        return false;
    }

    QJsonObject object;
    QString path;
};

// Equality and order take the axes, not where the program lies.
auto axesOf(const Configuration &configuration)
{
    // The tuple holds references into configuration, so it must not outlive it; the operators
    // below use it up within one expression. The order of the members is the sort order.
    return std::tie(configuration.build, configuration.qt.path, configuration.program, configuration.dispatcher,
                    configuration.platform, configuration.accessibility, configuration.keys, configuration.load,
                    configuration.repeat);
}

} // namespace

QString nameOf(Program program)
{
    return nameIn(programNames, program);
}

QString nameOf(Dispatcher dispatcher)
{
    return nameIn(dispatcherNames, dispatcher);
}

QString nameOf(Platform platform)
{
    return nameIn(platformNames, platform);
}

QString nameOf(Keys keys)
{
    return nameIn(keysNames, keys);
}

bool fromName(const QString &name, Program *program)
{
    return valueIn(programNames, name, program);
}

bool fromName(const QString &name, Dispatcher *dispatcher)
{
    return valueIn(dispatcherNames, name, dispatcher);
}

bool fromName(const QString &name, Platform *platform)
{
    return valueIn(platformNames, name, platform);
}

QString descriptionOf(Keys keys)
{
    switch (keys) {
    case Keys::Arrows:
        return QStringLiteral("Up and Down");
    case Keys::Pages:
        return QStringLiteral("Page Up and Page Down");
    case Keys::HomeEnd:
        return QStringLiteral("Home and End");
    case Keys::Digits:
        return QStringLiteral("digit pairs that jump to an entry");
    case Keys::ScrollArrows:
        return QStringLiteral("clicks on the scroll bar's arrows");
    case Keys::HandleDrag:
        return QStringLiteral("drags of the scroll bar's handle");
    }
    // Reached only by a value outside the enumeration. With no default above, a compiler can warn
    // when a new value lacks its case.
    return QString();
}

bool fromName(const QString &name, Keys *keys)
{
    return valueIn(keysNames, name, keys);
}

template<>
QStringList namesOf<Program>()
{
    return namesIn(programNames);
}

template<>
QStringList namesOf<Dispatcher>()
{
    return namesIn(dispatcherNames);
}

template<>
QStringList namesOf<Platform>()
{
    return namesIn(platformNames);
}

template<>
QStringList namesOf<Keys>()
{
    return namesIn(keysNames);
}

// Compares every field, whereas two configurations are equal as soon as their Qt paths match,
// whatever the version or patches.
bool operator==(const OwnQt &one, const OwnQt &other)
{
    return std::tie(one.path, one.version, one.suite, one.debianVersion, one.patches, one.patchesChecksum)
        == std::tie(other.path, other.version, other.suite, other.debianVersion, other.patches, other.patchesChecksum);
}

BlockLoad Configuration::defaultLoadOf(Program program)
{
    return program == Program::Twin ? BlockLoad::none() : BlockLoad::testBed();
}

// Repeats 1, 2 and 3 of a configuration all become the same value. fromJson() takes no repeat
// below 1, so 0 cannot be mistaken for a measurement read from a report.
Configuration Configuration::withoutRepeat() const
{
    Configuration all = *this;
    all.repeat = 0;
    return all;
}

// The load has to change along with the program, since equality compares it too. The executable
// stays that of the original, which does not matter to a lookup by equality.
Configuration Configuration::twin() const
{
    Configuration twin = *this;
    twin.program = Program::Twin;
    twin.load = BlockLoad::none();
    return twin;
}

// The load is kept: the traced program and the test bed have the same default, so the result
// equals the test bed's own configuration.
Configuration Configuration::untraced() const
{
    Configuration untraced = *this;
    untraced.program = Program::TestBed;
    return untraced;
}

Configuration Configuration::acrossReports(bool withBuild) const
{
    Configuration paired = withoutRepeat();
    // The Qt's path is part of equality, so without this a build run on two different Qts would
    // find no partner. The root and the executable are not.
    paired.qt = OwnQt();
    paired.root.clear();
    paired.executable.clear();
    if (!withBuild)
        paired.build.clear();
    return paired;
}

// Leaves out what is usual: no accessibility, xcb, a program's default load, the arrows. The Qt
// and the repeat are never named, so different configurations can share a label. With
// accessibility, wayland and pages, a "qt6" test bed reads "qt6 default a11y wayland loadbed
// pages".
QString Configuration::label() const
{
    QStringList parts;
    if (!build.isEmpty())
        parts << build;
    parts << nameOf(dispatcher);
    if (accessibility)
        parts << QStringLiteral("a11y");
    if (platform != Platform::Xcb)
        parts << nameOf(platform);
    parts << nameOf(program);
    if (program == Program::Load || load != defaultLoadOf(program))
        parts << load.text();
    if (keys != Keys::Arrows)
        parts << nameOf(keys);
    return parts.join(QLatin1Char(' '));
}

// Here repeats is how often the matrix measures each configuration, not this one's number: with 3
// repeats the second reads "#2", with 1 there is no suffix.
QString Configuration::runLabel(int repeats) const
{
    return repeats > 1 ? label() + QStringLiteral(" #%1").arg(repeat) : label();
}

QJsonObject Configuration::toJson() const
{
    return QJsonObject{
        {QStringLiteral("build"), build},
        {QStringLiteral("qt"), ownQtJson(qt)},
        {QStringLiteral("program"), nameOf(program)},
        {QStringLiteral("dispatcher"), nameOf(dispatcher)},
        {QStringLiteral("platform"), nameOf(platform)},
        {QStringLiteral("accessibility"), accessibility},
        {QStringLiteral("keys"), nameOf(keys)},
        {QStringLiteral("load"), load.text()},
        {QStringLiteral("repeat"), repeat},
        {QStringLiteral("executable"), executable},
        {QStringLiteral("root"), root},
    };
}

bool Configuration::fromJson(const QJsonObject &json, Configuration *configuration, QString *error)
{
    // Starting from the caller's values lets missing optional keys keep them, and working on a
    // copy leaves *configuration untouched on failure.
    Configuration read = *configuration;
    FieldReader fields(json, QString());
    QString loadText;
    if (!fields.string("build", true, &read.build) || !fields.ownQt("qt", &read.qt)
        || !fields.name("program", true, programNames, &read.program)
        || !fields.name("dispatcher", true, dispatcherNames, &read.dispatcher)
        || !fields.name("platform", false, platformNames, &read.platform)
        || !fields.boolean("accessibility", &read.accessibility) || !fields.name("keys", false, keysNames, &read.keys)
        || !fields.string("load", false, &loadText) || !fields.wholeNumber("repeat", 1, 1000000, &read.repeat)
        || !fields.string("executable", false, &read.executable) || !fields.string("root", false, &read.root)) {
        *error = fields.error;
        return false;
    }
    // This has to wait until the program is known. A twin without a "load" key gets none here,
    // whatever load the caller's configuration had.
    read.load = defaultLoadOf(read.program);
    if (!loadText.isNull() && !BlockLoad::parse(loadText, &read.load, error)) {
        *error = QStringLiteral("load: %1").arg(*error);
        return false;
    }
    // Only the load variant takes a load of one's choosing.
    if (read.program != Program::Load && read.load != defaultLoadOf(read.program)) {
        *error = QStringLiteral("load: %1 runs %2 only, not %3")
                     .arg(nameOf(read.program), defaultLoadOf(read.program).text(), read.load.text());
        return false;
    }
    *configuration = read;
    return true;
}

bool operator==(const Configuration &one, const Configuration &other)
{
    return axesOf(one) == axesOf(other);
}

// Compares axis by axis and stops at the first difference; enumerations go by their declared
// order, so Twin comes before Traced. The repeat is last, which puts the repeats of one
// configuration side by side in a sorted list.
bool operator<(const Configuration &one, const Configuration &other)
{
    return axesOf(one) < axesOf(other);
}

} // namespace probe
