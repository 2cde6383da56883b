/*
 * Paints where the latency of the traced program's samples went. drawTimeline() first collects the
 * traced runs and measures their captions, because the image needs its full height before a
 * painter can open on it, then paints downwards with one running y. The upper part places a
 * sample's events on a fixed window of ms through drawStrip(); the lower part stacks phaseValues()
 * into bars on an axis scaled to the longest total. Both turn ms into pixels through Axis, and NaN
 * stands for a mark that a sample does not have.
 */
#include "timeline.h"


#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QVector>
#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

namespace {

// Pixels, like the sizes below. drawTimeline() adds them up for the image's height and again to
// move y while painting, so a change in how one is used belongs in both places.
const int width = 1180;
const int margin = 16;
const int labelWidth = 170;
const int captionHeight = 20;
const int stripHeight = 44;
const int stripGap = 14;
const int axisHeight = 34;
const int legendHeight = 26;
const int legendLineHeight = 22;
const int barHeight = 22;
const int sectionGap = 30;

// The strip's axis: ms after the input was sent.
const double stripFromMs = -30;
const double stripToMs = 70;

const QColor slotColor(150, 150, 150);
const QColor sentColor(30, 90, 200);
const QColor xEventColor(140, 60, 170);
const QColor handlingColor(0, 140, 60);
const QColor paintColor(230, 130, 0);
const QColor damageColor(200, 30, 30);
const QColor passColor(20, 20, 20);

// A null onWaylandName leaves name in use on Wayland too.
struct PhaseStyle
{
    QColor color;
    const char *name = nullptr;
    const char *onWaylandName = nullptr;  // where it differs on Wayland
};
// In the order of the phases.
const PhaseStyle phaseStyles[] = {
    {QColor(120, 120, 120), "rest of the running block"},
    {QColor(190, 190, 190), "further load-timer slots"},
    {handlingColor, "handling (key or wheel event)"},
    {paintColor, "paint of the list"},
    {QColor(240, 200, 120), "flush to the DAMAGE report", "flush to the DAMAGE report or the frame"},
};

// One sample that stands for a measure of a run. The pointer comes from the figures and is not
// owned here; where it is null, no strip is made.
struct Representative
{
    QString what;  // "key at p50"
    const Sample *sample = nullptr;
};

// Must match phaseStyles in number and order: the stacked bars use a value's position as the index
// of its style, without a bounds check.
QList<double> phaseValues(const Phases &phases)
{
    return {phases.restOfBlockMs, phases.furtherSlotsMs, phases.handlingMs, phases.paintMs, phases.toDamageMs};
}

// Reads the sample unchecked, so null ones must be dropped before. After the run's label a result
// reads "key at p50, 24.3 ms: sent 3.2 ms into a slot; 1 more whole slot before it was handled at
// 15.0 ms; painted by 18.2 ms".
QString caption(const RunResult &run, const Representative &representative)
{
    const Phases &phases = representative.sample->phases;
    const QString arrival = qIsNaN(phases.sentIntoSlotMs)
        ? QStringLiteral("sent between two slots")
        : QStringLiteral("sent %1 ms into a slot").arg(phases.sentIntoSlotMs, 0, 'f', 1);
    const int wholeSlots = phases.wholeSlotsBeforeHandling;
    QString further = wholeSlots == 0 ? QStringLiteral("no further slot")
        : wholeSlots == 1             ? QStringLiteral("1 more whole slot")
                                      : QStringLiteral("%1 more whole slots").arg(wholeSlots);
    if (!phases.waitCause.isEmpty())
        further += QStringLiteral(" (%1)").arg(phases.waitCause);
    // Each arg() call fills the lowest numbers still open, so the calls must follow the order of
    // the placeholders: %1 and %2 first, then %3, up to %8, which an empty string removes.
    return QStringLiteral("%1, %2, %3 ms: %4; %5 before it was handled at %6 ms; painted by %7 ms%8")
        .arg(run.configuration.label(), representative.what)
        .arg(representative.sample->latencyMs, 0, 'f', 1)
        .arg(arrival, further)
        .arg(phases.handlingEndMs, 0, 'f', 1)
        .arg(phases.paintEndMs, 0, 'f', 1)
        .arg(phases.slotsBetweenHandlingAndPaint > 0
                 ? QStringLiteral(", after %1 more slot(s)").arg(phases.slotsBetweenHandlingAndPaint)
                 : QString());
}

// Needs fromMs below toMs: equal ends would divide by zero, reversed ones break the precondition
// of std::clamp.
class Axis
{
public:
    Axis(double left, double right, double fromMs, double toMs)
        : left(left), right(right), fromMs(fromMs), toMs(toMs)
    {
    }

    double x(double ms) const
    {
        // On the strips' axis, x 16 to 1164 for -30 to 70 ms, 0 ms gives 16 + 30 / 100 * 1148 =
        // 360.4. A time beyond the range lands on the nearer edge, 90 ms at 1164. NaN passes
        // through the clamp, so callers test for it first.
        return left + (std::clamp(ms, fromMs, toMs) - fromMs) / (toMs - fromMs) * (right - left);
    }

    void draw(QPainter &painter, double top, double bottom, double step, const QString &unit) const
    {
        // Ticks are whole numbers times the step, so no rounding error adds up. From -30 to 70 in
        // steps of 10 they run from -3 to 7, eleven lines. The small allowance keeps a last tick
        // that comes out a hair above toMs.
        for (int tick = int(std::ceil(fromMs / step)); tick * step <= toMs + 1e-9; ++tick) {
            const double ms = tick * step;
            painter.setPen(QPen(QColor(225, 225, 225), 1));
            painter.drawLine(QPointF(x(ms), top), QPointF(x(ms), bottom));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(x(ms) - 30, bottom + 2, 60, 16), Qt::AlignHCenter, QString::number(ms, 'f', 0));
        }
        painter.drawText(QRectF(left, bottom + 16, right - left, 16), Qt::AlignHCenter, unit);
    }

private:
    double left;
    double right;
    double fromMs;
    double toMs;
};

// A time off the axis still shows, as a line on its edge. The parameter width is the pen's and
// hides the picture's width in here.
void drawMark(QPainter &painter, const Axis &axis, double ms, double top, double height, const QColor &color,
              int width)
{
    if (qIsNaN(ms))
        return;
    painter.setPen(QPen(color, width));
    painter.drawLine(QPointF(axis.x(ms), top), QPointF(axis.x(ms), top + height));
}

void drawStrip(QPainter &painter, const Axis &axis, const Phases &phases, double top)
{
    painter.fillRect(QRectF(axis.x(stripFromMs), top, axis.x(stripToMs) - axis.x(stripFromMs), stripHeight),
                     QColor(248, 248, 248));
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(slotColor);
    for (const TimelineSpan &slot : phases.loadSlots) {
        // Axis::x() would clamp both ends of a slot outside the window to the same edge and leave
        // an outline there. A slot that crosses the edge is cut: one from -35 to -25 ms shows from
        // -30.
        if (slot.endMs < stripFromMs || slot.beginMs > stripToMs)
            continue;
        painter.drawRect(QRectF(QPointF(axis.x(slot.beginMs), top + 14), QPointF(axis.x(slot.endMs), top + 30)));
    }
    painter.setPen(QPen(passColor, 1));
    for (double begin : phases.passBeginsMs) {
        if (begin >= stripFromMs && begin <= stripToMs)
            painter.drawLine(QPointF(axis.x(begin), top + 10), QPointF(axis.x(begin), top + 34));
    }
    drawMark(painter, axis, 0, top, stripHeight, sentColor, 2);
    // The X event as a triangle above the bars, the key or wheel event's
    // delivery and the paint's as bars below them.
    if (!qIsNaN(phases.xEventMs)) {
        const double x = axis.x(phases.xEventMs);
        painter.setPen(Qt::NoPen);
        painter.setBrush(xEventColor);
        painter.drawPolygon(
            QPolygonF(QVector<QPointF>{QPointF(x - 5, top + 2), QPointF(x + 5, top + 2), QPointF(x, top + 12)}));
    }
    const auto drawSpan = [&](double beginMs, double endMs, const QColor &color) {
        if (qIsNaN(beginMs) || qIsNaN(endMs))
            return;
        const double left = axis.x(beginMs);
        // At least 3 px, about 0.26 ms at 11.48 px per ms: a delivery of 0.1 ms would be just 1.15
        // px wide. The width of a very short bar is therefore not its time.
        painter.fillRect(QRectF(left, top + 32, std::max(3.0, axis.x(endMs) - left), 10), color);
    };
    drawSpan(phases.handlingBeginMs, phases.handlingEndMs, handlingColor);
    drawSpan(phases.paintBeginMs, phases.paintEndMs, paintColor);
    drawMark(painter, axis, phases.damageMs, top, stripHeight, damageColor, 2);
}

} // namespace

QImage drawTimeline(const ReportFigures &figures)
{
    const Report &report = figures.report;
    QList<const RunFigures *> traced;
    for (const RunFigures &run : figures.runs) {
        if (run.run->configuration.program == Program::Traced)
            traced << &run;
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    // In pixels like the layout, so the text does not grow with the dpi. Captions and legend items
    // are measured with this font's metrics and must be drawn in it, not in the bold one.
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    struct Strip
    {
        Representative representative;
        QString caption;
        int captionHeight;
    };
    // A caption longer than the picture is wide goes on over more lines, all
    // inside it.
    const QRect captionRoom(0, 0, width - 2 * margin, captionHeight);
    const int captionFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    QList<Strip> strips;
    for (const RunFigures *run : traced) {
        for (const Representative &representative :
             {Representative{QStringLiteral("key at p50"), run->key.splitAtP50},
              Representative{QStringLiteral("key at p98"), run->key.splitAtP98},
              Representative{QStringLiteral("wheel at p50"), run->wheel.splitAtP50}}) {
            if (!representative.sample)
                continue;
            const QString text = caption(*run->run, representative);
            // Measured with the width and flags it is later drawn with, so the lines break at the
            // same places. A text 28 px tall gets 32 px, one of 14 px the minimum of 20.
            strips << Strip{representative, text,
                            std::max(captionHeight, metrics.boundingRect(captionRoom, captionFlags, text).height() + 4)};
        }
    }
    // A row for key and one for wheel, also where a run has no split sample and the row only says
    // so.
    const int bars = int(traced.size()) * 2;

    int stripsHeight = 0;
    for (const Strip &strip : std::as_const(strips))
        stripsHeight += strip.captionHeight + stripHeight + stripGap;
    // Follows the moves of y below, with one legend line more for the wrap. One traced run with
    // three one-line strips has 234 px of strips and 56 of bars, 546 in all; with no traced run
    // one row stays reserved and it is 284.
    const int height = margin + 28 + stripsHeight + axisHeight + legendHeight + legendLineHeight + sectionGap + 24
        + std::max(bars, 1) * (barHeight + 6) + axisHeight + legendHeight + margin;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(14);

    double y = margin;
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(margin, y, width - 2 * margin, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("The GUI thread around one input: traced test bed, representative samples "
                                    "(display %1)")
                         .arg(report.display));
    painter.setFont(font);
    y += 28;

    const Axis stripAxis(margin, width - margin, stripFromMs, stripToMs);
    if (strips.isEmpty()) {
        painter.drawText(QRectF(margin, y, width - 2 * margin, 20), Qt::AlignLeft,
                         QStringLiteral("No traced sample could be split."));
    }
    const double stripsTop = y;
    for (const Strip &strip : strips) {
        painter.setPen(Qt::black);
        painter.drawText(QRectF(margin, y, width - 2 * margin, strip.captionHeight), captionFlags, strip.caption);
        y += strip.captionHeight;
        drawStrip(painter, stripAxis, strip.representative.sample->phases, y);
        y += stripHeight + stripGap;
    }
    // Comes after the strips because their opaque ground would hide the grid lines. y already
    // includes the gap after the last strip, which is taken off to end the lines at its lower
    // edge.
    stripAxis.draw(painter, stripsTop + (strips.isEmpty() ? captionHeight : strips.constFirst().captionHeight), y - stripGap, 10,
                   QStringLiteral("ms after the probe sent the input"));
    y += axisHeight - stripGap;

    double x = margin;
    // Items that do not fit the line go on to a second one, which the
    // image's height leaves room for.
    const auto legendItem = [&](const QColor &color, const QString &text, int shape) {
        if (x + 18 + metrics.horizontalAdvance(text) > width - margin) {
            x = margin;
            y += legendLineHeight;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        if (shape == 0)
            painter.drawRect(QRectF(x, y + 5, 14, 10));
        else if (shape == 1)
            painter.fillRect(QRectF(x + 6, y + 1, 2, 18), color);
        else
            painter.drawPolygon(
                QPolygonF(QVector<QPointF>{QPointF(x + 2, y + 5), QPointF(x + 12, y + 5), QPointF(x + 7, y + 15)}));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x + 18, y, 400, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += 18 + metrics.horizontalAdvance(text) + 22;
    };
    legendItem(slotColor, QStringLiteral("load-timer slot (10 ms sleep)"), 0);
    legendItem(passColor, QStringLiteral("event-loop pass begins"), 1);
    legendItem(sentColor, QStringLiteral("input sent (probe)"), 1);
    // A Wayland sample's mark is the dispatch of its events, its end the
    // compositor's frame.
    const bool onWayland = std::any_of(traced.cbegin(), traced.cend(), [](const RunFigures *run) {
        // One legend serves the whole picture, so a single traced Wayland run switches its
        // wording.
        return run->run->configuration.platform == Platform::Wayland;
    });
    legendItem(xEventColor,
               onWayland ? QStringLiteral("X event taken, or Wayland events dispatched, by the GUI thread")
                         : QStringLiteral("X event taken by the GUI thread"),
               2);
    legendItem(handlingColor, QStringLiteral("key or wheel event delivered"), 0);
    legendItem(paintColor, QStringLiteral("list's viewport painted"), 0);
    legendItem(damageColor, onWayland ? QStringLiteral("damage or frame seen (probe)") : QStringLiteral("damage seen (probe)"),
               1);
    y += legendHeight + sectionGap;

    painter.setFont(bold);
    painter.drawText(QRectF(margin, y, width - 2 * margin, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Where the time of the median sample went, per configuration"));
    painter.setFont(font);
    y += 24;
    // Starting at 10 gives the axis a length even when no run has a median sample. A NaN total
    // changes nothing, since std::max then returns its first argument.
    double maximum = 10;
    for (const RunFigures *run : traced) {
        for (const MeasureFigures *measured : {&run->key, &run->wheel}) {
            if (const Sample *median = measured->splitAtP50)
                maximum = std::max(maximum, median->phases.totalMs());
        }
    }
    // Up to a multiple of 5: 23.4 / 5 = 4.68 becomes 5, so the axis ends at 25.
    maximum = std::ceil(maximum / 5.0) * 5.0;
    const Axis barAxis(margin + labelWidth, width - margin, 0, maximum);
    const double barsTop = y;
    for (const RunFigures *run : traced) {
        for (const MeasureFigures *measured : {&run->key, &run->wheel}) {
            const bool key = measured == &run->key;
            painter.setPen(Qt::black);
            painter.drawText(QRectF(margin, y, labelWidth, barHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             run->run->configuration.runLabel(figures.report.repeats)
                                 + (key ? QStringLiteral(", key") : QStringLiteral(", wheel")));
            if (const Sample *median = measured->splitAtP50) {
                // The end of the bar so far, in ms: phases of 4, 10, 0.5, 3 and 2 end at 4, 14,
                // 14.5, 17.5 and 19.5.
                double at = 0;
                const QList<double> values = phaseValues(median->phases);
                for (int i = 0; i < values.size(); ++i) {
                    const double left = barAxis.x(at);
                    // A negative or NaN phase counts as zero instead of pulling the next piece
                    // back. For NaN this depends on 0.0 being the first argument.
                    at += std::max(0.0, values.at(i));
                    painter.fillRect(QRectF(left, y + 2, barAxis.x(at) - left, barHeight - 4), phaseStyles[i].color);
                }
                // The figure is the sample's measured latency, not the sum of the pieces.
                painter.drawText(QRectF(barAxis.x(at) + 4, y, 80, barHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 QStringLiteral("%1 ms").arg(median->latencyMs, 0, 'f', 1));
            } else {
                painter.drawText(QRectF(barAxis.x(0), y, 300, barHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 QStringLiteral("no sample split"));
            }
            y += barHeight + 6;
        }
    }
    // The tick labels have boxes 60 px wide on an axis of 978 px. At 30 ms a step of 2 is 65 px,
    // at 35 ms it would be 56 and the boxes would overlap.
    barAxis.draw(painter, barsTop, y, maximum > 30 ? 5 : 2, QStringLiteral("ms after the probe sent the input"));
    y += axisHeight;
    x = margin;
    for (const PhaseStyle &style : phaseStyles)
        legendItem(style.color,
                   QString::fromLatin1(onWayland && style.onWaylandName ? style.onWaylandName : style.name),
                   0);
    // The return value is made before the locals are destroyed, so the painter has to let go of
    // the image here.
    painter.end();
    return image;
}

TimelineWriter::TimelineWriter(const QString &path, cli::Existing existing)
    : ImageWriter(QStringLiteral("timeline"), path, existing)
{
}

QImage TimelineWriter::paint(const ReportFigures &figures) const
{
    return drawTimeline(figures);
}

} // namespace probe
