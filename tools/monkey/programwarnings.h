#ifndef LOADBED_MONKEY_PROGRAMWARNINGS_H
#define LOADBED_MONKEY_PROGRAMWARNINGS_H

#include <QByteArray>
#include <QStringList>

namespace monkey {

struct ProgramWarnings
{
    QStringList added;         // lines a quiet start did not write, but for:
    QStringList toolkitNoise;  // the toolkit's own known messages among them
};

// What the program wrote on its standard error that a quiet start of it,
// with no input, did not: the input brought it out.
ProgramWarnings newWarnings(const QByteArray &quietOutput, const QByteArray &standardError);

} // namespace monkey

#endif // LOADBED_MONKEY_PROGRAMWARNINGS_H
