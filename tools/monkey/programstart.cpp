/*
 * Builds the command line that starts the program and runs the program without planned input to
 * see how it behaves by itself. A shared helper starts it on a given desktop, attaches a Session
 * and hands both to a callback; quietOutput and learnBlockedClose differ in what their callback
 * does and which result it stores. Failures come back as false with a text in error.
 */
#include "programstart.h"

#include "interruption.h"
#include "monkeysession.h"
#include "rootprogram.h"

#include <QStandardPaths>

#include <functional>

namespace monkey {

namespace {

// Starts the program plainly, without input, attaches a session to it and
// lets act use it; a failure is told as what, with the program's output.
bool withPlainProgram(const Options &options, drive::AbstractDesktop &desktop, const QString &what,
                      const std::function<bool(Session &, drive::Program &)> &act, QString *error)
{
    // With an empty launcher, programCommand takes one of the branches that leave error alone, so
    // there is nothing to check before the start.
    const drive::ProgramCommand command = programCommand(options, {}, error);
    drive::Program program;
    if (!program.start(command, desktop.environment(), error))
        return false;
    cli::setProgramUnderTest(program.pid());
    Session session(desktop, program, options.patience);
    // The callback runs only on an attached session; whichever of the two fails, session.failure()
    // holds the reason.
    if (!session.attach() || !act(session, program)) {
        *error = what + QStringLiteral(": ") + session.failure() + QStringLiteral("; its standard error: ")
            + QString::fromLocal8Bit(program.standardError());
        return false;
    }
    return true;
}

bool learnBlockedCloseOn(const Options &options, drive::AbstractDesktop &desktop, bool *closes, QString *error)
{
    return withPlainProgram(
        options, desktop, QStringLiteral("a close request to the window while the dialog is open"),
        [closes](Session &session, drive::Program &) {
            if (!session.learnBlockedClose())
                return false;
            *closes = session.blockedWindowClosesHere();
            return true;
        },
        error);
}

} // namespace

drive::ProgramCommand programCommand(const Options &options, const QStringList &launcher, QString *error)
{
    // A root wins over the launcher, which is then not used at all.
    if (!options.root.isEmpty())
        return drive::commandInRoot(options.root, options.enterRoot, options.program, options.programArguments);
    if (launcher.isEmpty())
        return {options.program, options.programArguments, QString()};
    const QString executable = QStandardPaths::findExecutable(launcher.first());
    if (executable.isEmpty())
        *error = QStringLiteral("launcher not found: ") + launcher.first();
    // A launcher "env A=1" with program "app" and argument "-x" becomes the found env with the
    // arguments A=1, app, -x. If the launcher was not found, the command has an empty executable
    // and error tells why.
    return {executable, launcher.mid(1) + QStringList(options.program) + options.programArguments, QString()};
}

bool quietOutput(const Options &options, drive::AbstractDesktop &desktop, QByteArray *output, QString *error)
{
    return withPlainProgram(
        options, desktop, QStringLiteral("quiet start"),
        [output](Session &session, drive::Program &program) {
            // The output is read after the window has closed, so that messages written while
            // closing count as normal too.
            if (!session.closeMainWindow())
                return false;
            *output = program.standardError();
            return true;
        },
        error);
}

bool learnBlockedClose(const Options &options, drive::AbstractDesktop &desktop, bool *closes, QString *error)
{
    const bool learned = learnBlockedCloseOn(options, desktop, closes, error);
    // The desktop is stopped whether or not the learning succeeded. Leftover programs make the
    // result false, but they replace the error text only if there was no earlier failure.
    const QStringList left = desktop.stop();
    if (learned && !left.isEmpty())
        *error = QStringLiteral("left running on the desktop, now stopped: ") + left.join(QLatin1String(", "));
    return learned && left.isEmpty();
}

} // namespace monkey
