#ifndef LOADBED_MONKEY_REPLAYPACER_H
#define LOADBED_MONKEY_REPLAYPACER_H

// Sends a logged run's inputs when they came in it: each one as long after
// the program's last answer as it was then. A program that answers later
// than it did moves the rest later with it; the gap after an answer, what a
// race in the program depends on, stays. Measures how closely that held.

#include "eventlog.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace monkey {

class ReplayPacer
{
public:
    explicit ReplayPacer(const RecordedRun &run);

    // Waits, before input index of event, until its recorded gap after the
    // answer at answerMs has passed on now's clock (in ms).
    void waitUntilDue(int event, int index, double answerMs, const std::function<double()> &now) const;
    // The gap the input actually got after that answer.
    void noteSent(int event, int index, double gapMs);
    // An event played to its end: the inputs it sent, against those logged.
    void noteEventDone(int event, int inputsSent);

    struct Fidelity
    {
        int paced = 0;       // inputs sent against a logged one
        int unmatched = 0;   // inputs sent that the log has no counterpart for
        int notSent = 0;     // logged inputs that the replay did not send
        int early = 0;       // sent sooner after the answer than logged: never, by construction
        double medianLateMs = 0;
        double p95LateMs = 0;
        double maxLateMs = 0;
        QStringList diverged;  // the first events whose inputs differed
    };
    Fidelity fidelity() const;
    // "412 inputs at their logged gap after the program's answer: ..."
    QString describe() const;

private:
    const QList<RecordedInput> *inputsOf(int event) const;

    QHash<int, QList<RecordedInput>> logged;
    std::vector<double> lateMs;
    Fidelity counts;
};

} // namespace monkey

#endif // LOADBED_MONKEY_REPLAYPACER_H
