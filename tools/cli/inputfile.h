#ifndef LOADBED_CLI_INPUTFILE_H
#define LOADBED_CLI_INPUTFILE_H

// How a tool reads a file it is given: a regular file only, and no more of
// it than the tool can use. A device (/dev/zero, /dev/urandom), a FIFO, a
// socket or a directory is refused at once, without waiting on a FIFO that
// no one writes to; a file that grows past the limit while it is read is
// refused as one that was larger from the start.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace cli {

// What is there instead of a regular file: "a FIFO, not a regular file".
QString notARegularFile(mode_t mode);

struct InputFile
{
    QByteArray contents;
    // Which file it was, whatever the name: two names of one file read
    // alike.
    dev_t device = 0;
    ino_t inode = 0;

    bool isSameFileAs(const InputFile &other) const { return device == other.device && inode == other.inode; }
};

// Reads the regular file path names (a link to one is followed), at most
// limit bytes. Returns Done; BadCommandLine, with "PATH: a FIFO, not a
// regular file" or "PATH: N bytes, larger than DESCRIPTION (at most LIMIT
// bytes)" in error, for what is no input; SetupFailed, with "cannot read
// PATH: reason", when it cannot be opened or read.
int readInputFile(const QString &path, qint64 limit, const QString &description, InputFile *file, QString *error);

} // namespace cli

#endif // LOADBED_CLI_INPUTFILE_H
