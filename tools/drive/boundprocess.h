#ifndef LOADBED_DRIVE_BOUNDPROCESS_H
#define LOADBED_DRIVE_BOUNDPROCESS_H

#include <QProcess>

#include <sys/types.h>

namespace drive {

// A QProcess whose program dies with this process, as a ChildProcess does:
// a tool that runs copies of itself, each with a desktop of its own, leaves
// none of them running when it is killed outright.
class BoundProcess : public QProcess
{
    Q_OBJECT

public:
    explicit BoundProcess(QObject *parent = nullptr);

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override;
#endif

private:
    pid_t starter;
};

} // namespace drive

#endif // LOADBED_DRIVE_BOUNDPROCESS_H
