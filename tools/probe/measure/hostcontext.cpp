/*
 * Collects what a report says about the host: kernel, processor, memory and load from the system,
 * and versions from an X server or a program's own output. contextBefore() fills a fresh context,
 * and finishContext() later adds the closing load to that same one. The lookups are best effort:
 * one that fails leaves an empty string, an untouched default or -1 and reports no error.
 */
#include "hostcontext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <sys/utsname.h>
#include <xcb/xcb.h>

namespace probe {

namespace {

QString kernelName()
{
    utsname name{};
    if (uname(&name) != 0)
        return QString();
    return QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.release));
}

// The value of the first line "KEY : value" of a /proc file.
QString procValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int colon = int(line.indexOf(QLatin1Char(':')));
        // The first match wins, so of the blocks cpuinfo repeats for each processor the first one
        // answers. Trimming drops the tabs that pad the key, and colon > 0 passes over blank
        // lines, where indexOf() gives -1.
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

} // namespace

LoadAverage currentLoadAverage()
{
    LoadAverage load;
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return load;
    // A line such as "0.52 0.58 0.59 1/389 1234" gives five fields, of which the first three are
    // the averages.
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 3)
        return load;
    bool ok[3] = {};
    const double one = fields.at(0).toDouble(&ok[0]);
    const double five = fields.at(1).toDouble(&ok[1]);
    const double fifteen = fields.at(2).toDouble(&ok[2]);
    // All three or none: a field that does not parse leaves the whole load at its defaults.
    if (ok[0] && ok[1] && ok[2]) {
        load.oneMinute = one;
        load.fiveMinutes = five;
        load.fifteenMinutes = fifteen;
    }
    return load;
}

ReportContext contextBefore(const QStringList &commandLine)
{
    ReportContext context;
    context.toolVersion = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
    context.commandLine = commandLine;
    context.startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    context.kernel = kernelName();
    context.cpuModel = procValue(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"));
    context.cores = QThread::idealThreadCount();
    const QString memory = procValue(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal"));
    bool ok = false;
    // "16316412 kB" gives 16316412; an empty value does not parse, so the memory becomes -1.
    const qint64 kib = memory.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    context.memoryKiB = ok ? kib : -1;
    context.loadBefore = currentLoadAverage();
    return context;
}

void finishContext(ReportContext *context)
{
    context->loadAfter = currentLoadAverage();
}

QString xServerVersion(const QString &display)
{
    // xcb_connect() returns an object even when it fails, which is why both outcomes reach the
    // disconnect below.
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    QString version;
    if (!xcb_connection_has_error(connection)) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        // The vendor string has no terminating zero, so its length must be passed. The setup data
        // belongs to the connection and is copied before that closes.
        const QString vendor = QString::fromLatin1(xcb_setup_vendor(setup), xcb_setup_vendor_length(setup));
        const quint32 release = setup->release_number;
        // X.Org packs its version as major, minor, patch and snapshot:
        // 12101007 is 1.21.1.7.
        version = vendor.contains(QLatin1String("X.Org"))
            ? QStringLiteral("%1 %2.%3.%4.%5")
                  .arg(vendor)
                  .arg(release / 10000000)
                  .arg(release / 100000 % 100)
                  .arg(release / 1000 % 100)
                  .arg(release % 1000)
            : QStringLiteral("%1 %2").arg(vendor).arg(release);
    }
    xcb_disconnect(connection);
    return version;
}

QString programVersion(const QString &program)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--version")});
    // Also false when the program could not be started. Otherwise kill() and the unlimited wait
    // make sure the process has ended before its QProcess is destroyed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(-1);
        return QString();
    }
    const QString text = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // A crash gives an empty string, but a nonzero exit code does not: the text still counts.
    return process.exitStatus() == QProcess::NormalExit ? text.section(QLatin1Char('\n'), 0, 0).trimmed() : QString();
}

} // namespace probe
