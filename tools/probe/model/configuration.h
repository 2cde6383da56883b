#ifndef LOADBED_PROBE_CONFIGURATION_H
#define LOADBED_PROBE_CONFIGURATION_H

#include "blockload.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace probe {

// The programs a build has: the test bed, its twin with the load timer
// stopped, the test bed recording its GUI thread, and the variant that runs
// a load it is given.
enum class Program { TestBed, Twin, Traced, Load };
// Qt's event dispatcher: the GLib one where Qt has it, or its own
// (QT_NO_GLIB=1).
enum class Dispatcher { Default, NoGlib };
// The Qt platform: "xcb" on Xvfb, "wayland" on the headless compositor.
enum class Platform { Xcb, Wayland };
// What the key samples send to the list, each input a configuration of its
// own, from the list's last entry (measure/listinputs.h): Up and Down; Page
// Up and Page Down, which move the current entry a page and back within
// the last page; Home and End, which scroll from end to end; digits typed in
// pairs, which jump to an entry by its text; a click on the scroll bar's up
// and down arrows; a drag of its handle, a motion up and down with the
// button held. The pointer's are here, not beside the wheel, because they
// too replace the keys of one measure.
enum class Keys { Arrows, Pages, HomeEnd, Digits, ScrollArrows, HandleDrag };

// Each value's name, as the command line, the JSON and the labels spell it:
// "loadbed", "twin", "traced", "load"; "default", "no-glib"; "xcb",
// "wayland"; "arrows", "pages", "home-end", "digits", "scroll-arrows",
// "handle-drag".
QString nameOf(Program program);
QString nameOf(Dispatcher dispatcher);
QString nameOf(Platform platform);
QString nameOf(Keys keys);
// What a reader is told the key samples were: "Page Up and Page Down".
QString descriptionOf(Keys keys);
// The value a name stands for; false for a name of none.
bool fromName(const QString &name, Program *program);
bool fromName(const QString &name, Dispatcher *dispatcher);
bool fromName(const QString &name, Platform *platform);
bool fromName(const QString &name, Keys *keys);
// Every name of the type, in the order of its values.
template<typename Axis>
QStringList namesOf();
template<>
QStringList namesOf<Program>();
template<>
QStringList namesOf<Dispatcher>();
template<>
QStringList namesOf<Platform>();
template<>
QStringList namesOf<Keys>();

// A Qt of one's own that a build runs on instead of the one it was linked
// with: a prefix or a Qt build tree, with what its qt.info says of it
// (tools/qt/qt.sh writes one; a tree of the user's own has none).
struct OwnQt
{
    QString path;  // canonical; empty: the build's own Qt
    QString version;
    QString suite;
    QString debianVersion;
    QStringList patches;
    QString patchesChecksum;

    bool isSet() const { return !path.isEmpty(); }

    friend bool operator==(const OwnQt &one, const OwnQt &other);
    friend bool operator!=(const OwnQt &one, const OwnQt &other) { return !(one == other); }
};

// One cell of the matrix: every axis the runs vary along is a field here,
// and runs are pooled, paired and compared by equality of configurations
// (or of the configurations derived from them below), never by their labels.
struct Configuration
{
    QString build;  // e.g. "qt6"
    // The Qt the program runs on, where not the one it was linked with.
    OwnQt qt = OwnQt();
    Program program = Program::TestBed;
    Dispatcher dispatcher = Dispatcher::Default;
    Platform platform = Platform::Xcb;
    // With the accessibility bus and registry running and Qt's bridge
    // active in the program, as under a screen reader.
    bool accessibility = false;
    Keys keys = Keys::Arrows;
    // What keeps the program's GUI thread busy: the test bed's own load for
    // the test bed and the traced program, none for the twin, the one it
    // is given for the load variant.
    BlockLoad load = BlockLoad::testBed();
    // Which measurement of the configuration this is, from 1; a matrix with
    // --repeats takes each configuration that many times. 0 stands for all
    // of them (withoutRepeat()).
    int repeat = 1;

    // Where the program is, which follows from the build and the program:
    // they take no part in equality or order.
    QString executable = QString();
    // A root of another Debian release (tools/roots/roots.sh) that holds the
    // executable: the program is started in the root's sandbox. Empty for a
    // program of this machine's own.
    QString root = QString();

    // The load a program runs when nothing else is said: the test bed's for
    // the test bed and the traced program (which cannot take another), none
    // for the twin, and for the load variant the test bed's too.
    static BlockLoad defaultLoadOf(Program program);

    // The same configuration standing for all its repeats: the key that
    // pools them.
    Configuration withoutRepeat() const;
    // The unloaded partner of the same repeat, whose latencies are the
    // floor's: the build's twin, its load none.
    Configuration twin() const;
    // The untraced partner of a traced run: the test bed, otherwise alike.
    Configuration untraced() const;
    // The configuration as runs of two reports are paired: all its repeats,
    // whatever Qt and root its build ran on there and, unless withBuild,
    // whatever build.
    Configuration acrossReports(bool withBuild) const;

    // "qt6 default loadbed", "qt6 default a11y wayland loadbed"; the load
    // variant's load, as any load other than a program's own, follows the
    // program ("qt6 default load sleep:5"), and the keys follow where they
    // are not the arrows ("qt6 default loadbed pages").
    // Without a build (acrossReports(false)) the label starts with the
    // dispatcher.
    QString label() const;
    // The label and, where the configuration is measured more than once,
    // the repeat: "qt6 default loadbed #2".
    QString runLabel(int repeats) const;

    // Every field, its values by name: the run objects of the report and the
    // run a probe of --jobs hands to another.
    QJsonObject toJson() const;
    // Reads toJson(). A key that an older report lacks leaves the field as
    // configuration has it, except the load, which is then the program's
    // default. False, with a message naming the key ("qt.path: missing"),
    // for a field of the wrong type, an unknown name, or a load for a
    // program other than the load variant that is not the program's own.
    static bool fromJson(const QJsonObject &json, Configuration *configuration, QString *error);

    // Equal in every axis; the Qt by its path.
    friend bool operator==(const Configuration &one, const Configuration &other);
    friend bool operator!=(const Configuration &one, const Configuration &other) { return !(one == other); }
    // By build, Qt (its path), program, dispatcher, platform, accessibility,
    // keys, load and repeat.
    friend bool operator<(const Configuration &one, const Configuration &other);
};

} // namespace probe

#endif // LOADBED_PROBE_CONFIGURATION_H
