/*
 * Turns the --build and --qt arguments into a list of builds, then multiplies that list by the
 * chosen axes into ordered runs for X11 and Wayland. findBuilds fills the list and attachOwnQts
 * then edits it in place, so they have to be called in that order. The two checks for traced and
 * load programs belong before matrixOf, which adds those configurations without looking whether
 * the executable is empty. Failures come back as a nonzero exit code, or false, with the message
 * in *error. An empty path stands for a program that the build does not have.
 */
#include "matrix.h"

#include "commandline.h"
#include "companions.h"
#include "ownqt.h"
#include "rootprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace probe {

namespace {

// A program of this machine by its canonical path; one of a root by its
// path as written, found as the root's programs find it (links resolved
// inside the root), so that a link there never leads to a program here.
QString executableIn(const QString &directory, const QString &relative, const QString &root)
{
    // An absolute relative path wins over directory, and an empty directory means the current one;
    // parseBuild relies on both when it passes programs as the user wrote them.
    const QString path = QDir::cleanPath(QDir(directory).absoluteFilePath(relative));
    if (!root.isEmpty())
        return drive::isExecutableInRoot(root, path) ? path : QString();
    const QFileInfo info(path);
    // A directory can carry the executable bit too, hence the test for a file. Callers tell a
    // missing program by the empty string.
    return info.isFile() && info.isExecutable() ? info.canonicalFilePath() : QString();
}

// NAME=BUILD_DIRECTORY, or NAME=PROGRAM[,TWIN[,TRACED[,LOAD]]]. Returns Done, or the exit
// code for a malformed option or a missing program.
int parseBuild(const QString &text, Build *build, QString *error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    // Covers no equals sign (-1), an empty name (0) and nothing after the sign: "a=" has it at 1
    // with size 2, so 1 == 2 - 1 is refused. As the first sign splits the text, a path may contain
    // further ones, but a name may not.
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("--build wants NAME=BUILD_DIRECTORY or NAME=PROGRAM[,TWIN[,TRACED[,LOAD]]], not \"%1\"")
                     .arg(text);
        return cli::BadCommandLine;
    }
    build->name = text.left(equals);
    const QStringList paths = text.mid(equals + 1).split(QLatin1Char(','));
    if (paths.size() > 4) {
        *error = QStringLiteral("--build %1: at most a program, its twin, its traced program and its load variant")
                     .arg(text);
        return cli::BadCommandLine;
    }
    const QFileInfo first(paths.first());
    // The first path decides the root for the whole build; the program form below holds the other
    // paths to it. Empty means the programs are this machine's own.
    build->root = drive::rootHolding(first.absoluteFilePath());
    const QString inRoot = build->root.isEmpty()
        ? QString()
        : QStringLiteral(" of the root %1, where its links lead within the root").arg(build->root);
    // A directory counts as a build directory only when it stands alone. Followed by a comma, it
    // is taken as a program path by the loop below.
    if (first.isDir() && paths.size() == 1) {
        const QString directory = first.absoluteFilePath();
        build->program = executableIn(directory, QStringLiteral("src/loadbed"), build->root);
        build->twin = executableIn(directory, QStringLiteral("src/variants/loadbed-twin"), build->root);
        build->traced = executableIn(directory, QStringLiteral("src/variants/loadbed-traced"), build->root);
        build->load = executableIn(directory, QStringLiteral("src/variants/loadbed-load"), build->root);
        // The test bed itself is the one program a build directory must have. The other three may
        // stay empty, and whether that matters is settled later by what the axes ask for.
        if (build->program.isEmpty()) {
            *error = QStringLiteral("--build %1: no src/loadbed in that build directory%2").arg(text, inRoot);
            return cli::SetupFailed;
        }
        return cli::Done;
    }
    QStringList programs;
    for (int i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        // The first path may not be left out, since a build without its program has nothing to
        // run. An empty later one still takes its place in the list, so that "a=/p,,/t" gives /p,
        // empty, /t and the traced program stays at index 2.
        if (i > 0 && path.isEmpty()) {
            programs << QString();  // none of that one: NAME=PROGRAM,,TRACED has no twin
            continue;
        }
        // Compared before the file is looked up, because executableIn resolves a path against
        // build->root and would search the wrong root for a program from elsewhere.
        if (drive::rootHolding(QFileInfo(path).absoluteFilePath()) != build->root) {
            *error = QStringLiteral("--build %1: the programs of a build must be of one root").arg(text);
            return cli::BadCommandLine;
        }
        programs << executableIn(QString(), path, build->root);
        if (programs.constLast().isEmpty()) {
            *error = QStringLiteral("--build %1: %2 is no executable file%3").arg(text, path, inRoot);
            return cli::SetupFailed;
        }
    }
    // value() gives an empty string past the end of the list, so programs not named at the end of
    // the option count as absent.
    build->program = programs.value(0);
    build->twin = programs.value(1);
    build->traced = programs.value(2);
    build->load = programs.value(3);
    return cli::Done;
}

// The test bed and twin that came with this probe: installed, those
// installed with it; in a build tree, those of its own build, and beside it
// those of the other of the two preset builds, build/qt6 and build/qt5,
// where it has been built.
QList<Build> defaultBuilds()
{
    QList<Build> builds;
    const Build own{QStringLiteral("qt%1").arg(QT_VERSION_MAJOR), cli::companionPath(cli::Companion::TestBed),
                    cli::companionPath(cli::Companion::Twin), cli::companionPath(cli::Companion::Traced),
                    cli::companionPath(cli::Companion::Load), QString()};
    if (!own.program.isEmpty())
        builds << own;
    if (!cli::runsFromBuildTree())
        return builds;
    // Two levels up from the probe's own directory: a probe in build/qt6/tools/probe has the root
    // build/qt6, and the other build is then sought in build/qt5 beside it.
    const QString ownRoot = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath();
    for (const QString &other : {QStringLiteral("qt6"), QStringLiteral("qt5")}) {
        if (other == own.name)
            continue;
        const QString root = QDir(ownRoot + QStringLiteral("/../") + other).absolutePath();
        const Build build{other, executableIn(root, QStringLiteral("src/loadbed"), QString()),
                          executableIn(root, QStringLiteral("src/variants/loadbed-twin"), QString()),
                          executableIn(root, QStringLiteral("src/variants/loadbed-traced"), QString()),
                          executableIn(root, QStringLiteral("src/variants/loadbed-load"), QString()), QString()};
        // The build tree's directory need not match the Qt it was built with. Without the
        // comparison of roots, a Qt 6 build lying in build/qt5 would be listed a second time as
        // qt5.
        if (root != ownRoot && !build.program.isEmpty())
            builds << build;
    }
    return builds;
}

} // namespace

int findBuilds(const QStringList &arguments, const QString &enterRoot, QList<Build> *builds, QString *error)
{
    for (const QString &text : arguments) {
        Build build;
        if (const int code = parseBuild(text, &build, error))
            return code;
        // Names must be unique because configurations carry the build's name, and attachOwnQts
        // finds a build by it.
        for (const Build &named : std::as_const(*builds)) {
            if (named.name == build.name) {
                *error = QStringLiteral("--build names %1 twice").arg(build.name);
                return cli::BadCommandLine;
            }
        }
        *builds << build;
    }
    if (arguments.isEmpty())
        *builds = defaultBuilds();
    if (builds->isEmpty()) {
        *error = QStringLiteral("no build of loadbed found; name one with --build");
        return cli::SetupFailed;
    }
    // Builds of a root need the helper at enterRoot, and a sandbox that can really be made.
    // Checking here fails before any run is started; builds of this machine pass without the
    // helper.
    for (const Build &build : std::as_const(*builds)) {
        if (!build.root.isEmpty() && !QFileInfo(enterRoot).isExecutable()) {
            *error = QStringLiteral("--build %1 is of the root %2, and %3 is missing").arg(build.name, build.root, enterRoot);
            return cli::SetupFailed;
        }
        if (!build.root.isEmpty() && !drive::canMakeSandbox(enterRoot, error))
            return cli::SetupFailed;
    }
    return cli::Done;
}

int attachOwnQts(const QStringList &arguments, const QList<Platform> &platforms, QList<Build> *builds,
                 QString *error)
{
    // readOwnQt gets the platforms by name, to look for their plugins in the Qt.
    QStringList platformNames;
    for (Platform platform : platforms)
        platformNames << nameOf(platform);
    QStringList attached;
    for (const QString &text : arguments) {
        // Without an equals sign the index is -1, so mid(0) takes the whole text as the directory;
        // "a=/q" has it at 1 and mid(2) gives "/q". The sign of equals tells the two forms apart
        // from here on: above 0 a name was given, below 0 it was not.
        const int equals = text.indexOf(QLatin1Char('='));
        const QString directory = text.mid(equals + 1);
        if (equals == 0 || directory.isEmpty()) {
            *error = QStringLiteral("--qt wants [NAME=]QT_DIRECTORY, not \"%1\"").arg(text);
            return cli::BadCommandLine;
        }
        // A library directory of several Qts gives the one of the build it
        // is named for.
        const auto named = std::find_if(builds->cbegin(), builds->cend(),
                                        [&](const Build &each) { return equals > 0 && each.name == text.left(equals); });
        // Stays empty, leaving readOwnQt without a preference, when no name was given, when the
        // named build does not exist yet, or when it belongs to a root.
        const QString wanted = named == builds->cend() || !named->root.isEmpty() ? QString()
                                                                                  : linkedQtVersion(named->program);
        OwnQt qt;
        if (const int code = readOwnQt(directory, platformNames, &qt, error, wanted)) {
            *error = QStringLiteral("--qt %1: %2").arg(text, *error);
            return code;
        }
        const QString name = equals > 0 ? text.left(equals) : QFileInfo(qt.path).fileName();
        // A build holds one Qt, so a second --qt for the same name would replace the first.
        if (attached.contains(name)) {
            *error = QStringLiteral("--qt names the build %1 twice").arg(name);
            return cli::BadCommandLine;
        }
        attached << name;
        auto build = std::find_if(builds->begin(), builds->end(), [&](const Build &each) { return each.name == name; });
        // A name taken from the directory may match a build by chance, so attaching to an existing
        // build requires the name to be written out.
        if (build != builds->end() && equals < 0) {
            *error = QStringLiteral("--qt %1: a build is named %2 already; give this one a name, NAME=%1")
                         .arg(text, name);
            return cli::BadCommandLine;
        }
        if (build == builds->end()) {
            // "6.5.2" gives "6", which selects the default build named qt6. The defaults are
            // looked up afresh because *builds may hold only what --build named.
            const QString major = qt.version.section(QLatin1Char('.'), 0, 0);
            const QList<Build> defaults = defaultBuilds();
            const auto own = std::find_if(defaults.begin(), defaults.end(), [&](const Build &each) {
                return each.name == QLatin1String("qt") + major;
            });
            if (own == defaults.end()) {
                *error = QStringLiteral("--qt %1: Qt %2, and there is no default build of the test bed for "
                                        "Qt %3; name one with --build %4=BUILD_DIRECTORY")
                             .arg(text, qt.version, major, name);
                return cli::SetupFailed;
            }
            // A copy under the new name: a default build already in the list stays there with its
            // own Qt, so the two can be measured side by side.
            Build added = *own;
            added.name = name;
            *builds << added;
            // Appending can move the list's storage and invalidates build, which is therefore
            // pointed at the new last element before it is used below.
            build = builds->end() - 1;
        }
        // The root's sandbox is shown the Qt's directory alone: a
        // distribution's library directory holds the libraries above it.
        const QtDirectories inRoot = build->root.isEmpty() ? QtDirectories() : directoriesOf(qt, build->root);
        if (!build->root.isEmpty() && (inRoot.libraries.isEmpty() || inRoot.plugins.isEmpty())) {
            *error = QStringLiteral("--qt %1: the build %2 runs in the root %3, which is shown %4 alone; give a Qt "
                                    "prefix or build tree, with lib/ and plugins/ in it")
                         .arg(text, name, build->root, qt.path);
            return cli::SetupFailed;
        }
        // The row is to show what the Qt changes under one program: built
        // with another version, the program would be a second change (and
        // one built with a newer Qt does not start on an older one).
        const QString linked = linkedQtVersion(build->program, build->root, qt.version);
        // The versions must match in full, so 6.5.1 against 6.5.2 is refused. An empty linked,
        // where the version could not be found out, differs as well and is refused with the
        // placeholder text.
        if (linked != qt.version) {
            *error = QStringLiteral("--qt %1: that is Qt %2, and %3 was built with Qt %4")
                         .arg(text, qt.version, build->program,
                              linked.isEmpty() ? QStringLiteral("(a version ldd cannot tell)") : linked);
            return cli::SetupFailed;
        }
        // Set last, once the checks above have passed. A failure on a later argument leaves the
        // earlier ones attached, so the list is of use only after Done.
        build->qt = qt;
    }
    return cli::Done;
}

// Stops at the first build without one and names it. Needed only when axes.traced is set, as
// matrixOf then adds the traced program of each build.
bool haveTracedPrograms(const QList<Build> &builds, QString *error)
{
    for (const Build &build : builds) {
        if (build.traced.isEmpty()) {
            *error = QStringLiteral("--trace: build %1 has no loadbed-traced").arg(build.name);
            return false;
        }
    }
    return true;
}

// The same check for the load variant, needed when axes.loads is not empty.
bool haveLoadPrograms(const QList<Build> &builds, QString *error)
{
    for (const Build &build : builds) {
        if (build.load.isEmpty()) {
            *error = QStringLiteral("--block: build %1 has no loadbed-load").arg(build.name);
            return false;
        }
    }
    return true;
}

Matrix matrixOf(const QList<Build> &builds, const MatrixAxes &axes)
{
    // Runs without the bridge come first: starting the accessibility bus
    // is the one change between the two groups on the same desktop, so the
    // repeats are interleaved within each group.
    Matrix matrix;
    // The groups follow the order of the list, so false has to stand before true in it. With two
    // builds A and B that have no twin, both values, three repeats and otherwise default axes,
    // each group is A B A B A B, twelve runs in all.
    for (const bool accessibility : axes.accessibility) {
        QList<Configuration> group;
        for (const Build &build : builds) {
            for (const Dispatcher dispatcher : axes.dispatchers) {
                for (const Keys keys : axes.keys) {
                    Configuration configuration;
                    configuration.build = build.name;
                    configuration.qt = build.qt;
                    configuration.dispatcher = dispatcher;
                    configuration.accessibility = accessibility;
                    configuration.keys = keys;
                    configuration.root = build.root;
                    // Reuses the one configuration of this build, dispatcher and keys. Each call
                    // sets program, executable and load together, so nothing is carried over from
                    // the program added before.
                    const auto add = [&](Program program, const QString &executable, const BlockLoad &load) {
                        configuration.program = program;
                        configuration.executable = executable;
                        configuration.load = load;
                        group << configuration;
                    };
                    add(Program::TestBed, build.program, BlockLoad::testBed());
                    // A missing twin is skipped silently, unlike the traced and load programs
                    // below, which are added because the axes asked for them.
                    if (!build.twin.isEmpty())
                        add(Program::Twin, build.twin, BlockLoad::none());
                    if (axes.traced)
                        add(Program::Traced, build.traced, BlockLoad::testBed());
                    for (const BlockLoad &load : axes.loads)
                        add(Program::Load, build.load, load);
                }
            }
        }
        // Repeats are the outer loop, which is what interleaves them: the whole group runs once
        // before any configuration runs again. They count from 1.
        for (int repeat = 1; repeat <= axes.repeats; ++repeat) {
            for (Configuration configuration : std::as_const(group)) {
                configuration.repeat = repeat;
                matrix.x11 << configuration;
            }
        }
    }
    // The Wayland runs are copied from the X11 list, in the same order, so that list is built even
    // when X11 was not asked for and may be cleared only after this.
    if (axes.platforms.contains(Platform::Wayland)) {
        for (Configuration configuration : std::as_const(matrix.x11)) {
            configuration.platform = Platform::Wayland;
            matrix.wayland << configuration;
        }
    }
    if (!axes.platforms.contains(Platform::Xcb))
        matrix.x11.clear();
    return matrix;
}

Matrix matrixOf(const Configuration &configuration)
{
    // The configuration is taken as it stands, its repeat number included, so the matrix holds a
    // single run and the other platform's list stays empty.
    Matrix matrix;
    (configuration.platform == Platform::Wayland ? matrix.wayland : matrix.x11) << configuration;
    return matrix;
}

} // namespace probe
