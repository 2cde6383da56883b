/*
 * Holds back each input of a replay until its logged gap has passed, and keeps count of how well
 * the replay followed the log. The caller waits with waitUntilDue, reports the gap it got through
 * noteSent, and closes the event with noteEventDone; fidelity and describe then sum up. Event
 * number and input index together find the logged counterpart.
 */
#include "replaypacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace monkey {

namespace {

// Caps the list of differing events in the report; the counters beside it go on past this number.
constexpr int divergedShown = 5;

// Nearest-rank percentile, on a copy so that the caller's order stays. With four values, 0.5 gives
// rank 2 and so index 1, while 0.95 gives ceil(3.8) = 4 and index 3. An empty list gives 0.
double percentile(std::vector<double> sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    return sorted.at(std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1));
}

QString ms(double value)
{
    return QString::number(value, 'f', 2) + QStringLiteral(" ms");
}

} // namespace

ReplayPacer::ReplayPacer(const RecordedRun &run)
{
    for (const RecordedEvent &event : run.events)
        logged.insert(event.number, event.inputs);
}

// The pointer leads into the hash, which stays unchanged after the constructor; null means that
// the log has no such event.
const QList<RecordedInput> *ReplayPacer::inputsOf(int event) const
{
    const auto found = logged.constFind(event);
    return found == logged.cend() ? nullptr : &*found;
}

void ReplayPacer::waitUntilDue(int event, int index, double answerMs, const std::function<double()> &now) const
{
    const QList<RecordedInput> *inputs = inputsOf(event);
    if (!inputs || index >= inputs->size())
        return;
    const RecordedInput &input = inputs->at(index);
    // An input logged at 120 ms after an answer at 100 ms has a gap of 20 ms; if the answer now
    // comes at 150 ms, it is due at 170 ms.
    const double due = answerMs + (input.sentMs - input.answerBeforeMs);
    // A sleep ends no sooner than asked, and often a little later; the last
    // stretch is looked at again so that nothing goes early.
    while (now() < due)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(due - now()));
}

void ReplayPacer::noteSent(int event, int index, double gapMs)
{
    const QList<RecordedInput> *inputs = inputsOf(event);
    if (!inputs || index >= inputs->size()) {
        ++counts.unmatched;
        return;
    }
    const RecordedInput &input = inputs->at(index);
    // The log keeps microseconds: a gap within one of the logged one is that gap.
    const double late = gapMs - (input.sentMs - input.answerBeforeMs);
    // An input 0.0005 ms short of its gap is rounding and not early. An early one still counts as
    // paced, and its negative lateness enters the figures.
    if (late < -0.001)
        ++counts.early;
    ++counts.paced;
    lateMs.push_back(late);
}

void ReplayPacer::noteEventDone(int event, int inputsSent)
{
    const QList<RecordedInput> *inputs = inputsOf(event);
    const int expected = inputs ? int(inputs->size()) : 0;
    // Only a shortfall is added here: 1 input sent of 3 logged adds 2. Surplus inputs were already
    // counted as unmatched by noteSent.
    if (inputsSent < expected)
        counts.notSent += expected - inputsSent;
    if (inputsSent != expected && counts.diverged.size() < divergedShown)
        counts.diverged.append(QStringLiteral("#%1: %2 inputs, logged %3").arg(event).arg(inputsSent).arg(expected));
}

ReplayPacer::Fidelity ReplayPacer::fidelity() const
{
    // The counters are kept as the replay goes; the three lateness figures are worked out in this
    // copy on each call.
    Fidelity result = counts;
    result.medianLateMs = percentile(lateMs, 0.5);
    result.p95LateMs = percentile(lateMs, 0.95);
    result.maxLateMs = lateMs.empty() ? 0 : *std::max_element(lateMs.cbegin(), lateMs.cend());
    return result;
}

QString ReplayPacer::describe() const
{
    const Fidelity figures = fidelity();
    QString text = QStringLiteral("%1 inputs at their logged gap after the program's answer: later than logged by "
                                  "median %2, 95th percentile %3, at most %4; %5 sooner")
                       .arg(figures.paced)
                       .arg(ms(figures.medianLateMs), ms(figures.p95LateMs), ms(figures.maxLateMs))
                       .arg(figures.early);
    if (figures.unmatched > 0 || figures.notSent > 0) {
        text += QStringLiteral("; the program led the replay elsewhere: %1 inputs not in the log, %2 of the log not "
                               "sent (%3)")
                    .arg(figures.unmatched)
                    .arg(figures.notSent)
                    .arg(figures.diverged.join(QStringLiteral(", ")));
    }
    return text;
}

} // namespace monkey
