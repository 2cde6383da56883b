#ifndef LOADBED_CLI_ATOMICFILE_H
#define LOADBED_CLI_ATOMICFILE_H

// How every tool writes an output file: whole or not at all. A full file
// system, a cut write or a signal leaves the file as it was before, never a
// report cut in the middle.

#include <QByteArray>
#include <QString>

class QImage;

namespace cli {

// Writes contents to a temporary file beside path, flushes it to the disk
// and renames it over path. False, with "cannot write PATH: reason" in
// error, when any of that failed; path is untouched then. What is to be
// written is made whole in memory first: an encoder that meets a full disk
// half-way may not clean up after itself.
bool writeAtomically(const QString &path, const QByteArray &contents, QString *error);
// The image as a PNG, encoded in memory and then written as above.
bool writeAtomically(const QString &path, const QImage &image, QString *error);

// Whether writeAtomically() could create its file in path's directory: it
// creates and removes one, so a name too long, a directory missing or not
// writable shows before a run of a minute, with the same reason.
bool canWriteAtomically(const QString &path, QString *error);

} // namespace cli

#endif // LOADBED_CLI_ATOMICFILE_H
