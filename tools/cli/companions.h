#ifndef LOADBED_CLI_COMPANIONS_H
#define LOADBED_CLI_COMPANIONS_H

#include <QString>

namespace cli {

// The programs that come with the tools. Installed, the test bed is beside
// the tools in bin/ and the helpers that nobody starts by hand are in
// libexec/loadbed/; both are found from the running tool's own directory,
// so any prefix and a DESTDIR staging work. A tool in the build tree finds
// the programs of its own build.
enum class Companion {
    TestBed,  // loadbed
    Twin,     // loadbed-twin, the test bed with the load timer stopped
    Traced,   // loadbed-traced, the test bed recording its GUI thread
    Load,     // loadbed-load, the test bed with a load of the caller's choice
};

// Its absolute path; empty where it is not there.
QString companionPath(Companion companion);

// The test bed a tool drives: the given path, or the companion test bed
// when none is given. False, with a message, when it is no executable.
bool findTestBed(const QString &given, QString *path, QString *error);

// Whether the running tool is one of a build tree, not an installed one.
bool runsFromBuildTree();

} // namespace cli

#endif // LOADBED_CLI_COMPANIONS_H
