#ifndef LOADBED_CLI_ATOMICFILE_H
#define LOADBED_CLI_ATOMICFILE_H

// How every tool writes an output file: whole or not at all, and only ever
// as a regular file. A full file system, a cut write or a signal leaves the
// file as it was before, never a report cut in the middle; a device, a FIFO,
// a socket or a directory in an output's place is refused, never replaced.

#include <QByteArray>
#include <QString>

class QImage;

namespace cli {

// Whether path may take an output: nothing is there yet, or a regular file
// is. False, with "PATH: a FIFO, not a regular file" in error, for anything
// else, a symbolic link too: a tool that runs as root would otherwise
// replace /dev/null or what a link in a shared directory names. The tools
// refuse such a path as a wrong command line, before anything runs.
bool isOutputPath(const QString &path, QString *error);

// Writes contents to a new temporary file beside path, made in its
// directory's descriptor (O_EXCL, O_NOFOLLOW), flushes it to the disk,
// renames it over path and flushes the directory. False, with "cannot write
// PATH: reason" in error, when any of that failed or path is no output
// (isOutputPath()); path is untouched then. What is to be written is made
// whole in memory first: an encoder that meets a full disk half-way may not
// clean up after itself.
//
// With Existing::Keep, a file already at path is kept and the write fails
// ("File exists"): the rename itself refuses to replace (RENAME_NOREPLACE),
// so a report that appeared while a run measured is not lost either.
enum class Existing { Replace, Keep };
bool writeAtomically(const QString &path, const QByteArray &contents, QString *error,
                     Existing existing = Existing::Replace);
// The image as a PNG, encoded in memory and then written as above.
bool writeAtomically(const QString &path, const QImage &image, QString *error,
                     Existing existing = Existing::Replace);

// Where a text output goes: "-" is standard output, anything else a file
// written as above.
bool isStandardOutput(const QString &path);
bool writeOutput(const QString &path, const QByteArray &contents, QString *error,
                 Existing existing = Existing::Replace);

// Whether writeAtomically() could create its file in path's directory: it
// creates and removes one, so a name too long, a directory missing or not
// writable shows before a run of a minute, with the same reason.
bool canWriteAtomically(const QString &path, QString *error);

} // namespace cli

#endif // LOADBED_CLI_ATOMICFILE_H
