#ifndef LOADBED_TOURSTEP_H
#define LOADBED_TOURSTEP_H

#include <QByteArray>
#include <QString>

#include <functional>

// One step of a tour. On failure the detail says why; on success it may say
// what came of it.
struct TourStep
{
    const char *title;
    std::function<bool(QString *detail)> action;
    // Whether it sets up what the tour runs on, so that its failure means
    // that nothing could be run.
    bool setsUp = false;
};

// Prints a line of text on standard output at once.
void printTourLine(const QString &text);

// Takes one step: prints its number, title and what came of it, and on a
// failure (or an interruption) names the step on standard error with the
// program's standard error.
bool takeTourStep(int number, const TourStep &step, const std::function<QByteArray()> &programError);

#endif // LOADBED_TOURSTEP_H
