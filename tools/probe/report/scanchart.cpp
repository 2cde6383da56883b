/*
 * Draws the scan of block lengths as one image of four panels and hands it to the atomic image
 * writer. stylesOf gives each line its look, two LogAxis objects turn milliseconds into fractions,
 * and ScanPanelPainter maps these into one panel's rectangle. The panels share both axes, so
 * heights compare across them, and a line's index picks its style, its sideways shift and its
 * place in the legend. Axes and styles must therefore be reckoned over all the lines before the
 * first panel is drawn.
 */
#include "scanchart.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <functional>

namespace probe {

namespace {

const int panelWidth = 600;
const int panelHeight = 330;
const int panelGap = 70;
const int leftMargin = 64;
const int margin = 16;
const int titleHeight = 60;
const int panelTitleHeight = 24;
const int axisHeight = 44;
const int legendRowHeight = 22;

// Distinct at a glance and in print, one per mechanism; more mechanisms
// than colours take them again.
const QColor mechanismColors[] = {QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),
                                  QColor(148, 103, 189), QColor(255, 127, 14), QColor(23, 190, 207),
                                  QColor(140, 86, 75),   QColor(227, 119, 194)};

struct LineStyle
{
    QColor color;
    bool hollow = false;  // the dots of a build other than the first
};

// One hue per mechanism (the line's configuration but its build), one shade
// of it per build, so that the builds of one mechanism read as one family
// and lie on one another where they agree.
QList<LineStyle> stylesOf(const QList<ScanLine> &lines)
{
    QList<Configuration> mechanisms;
    QStringList builds;
    QList<LineStyle> styles;
    for (const ScanLine &line : lines) {
        // The mechanism is the configuration with what only tells repeats, builds or lengths apart
        // set to one value, so that lines of one mechanism compare equal. The load keeps its kind
        // and interval, but its block length, which the scan varies, is set to the shortest.
        Configuration mechanism = line.configuration.withoutRepeat();
        mechanism.build.clear();
        mechanism.qt = OwnQt();
        const BlockLoad &load = mechanism.load;
        mechanism.load = BlockLoad(load.kind(), BlockLoad::shortestBlockMs, load.intervalMs());
        if (!mechanisms.contains(mechanism))
            mechanisms << mechanism;
        // The path is part of the key, so one build name run on two Qts counts as two builds and
        // gets two shades.
        const QString build = line.configuration.build + line.configuration.qt.path;
        if (!builds.contains(build))
            builds << build;
        // Both indices follow first appearance, and builds are counted across all mechanisms, so a
        // build keeps its shade under every hue. With eight colours the ninth mechanism, index 8,
        // takes colour 0 again.
        const int hue = int(mechanisms.indexOf(mechanism));
        const int shade = int(builds.indexOf(build));
        QColor color = mechanismColors[hue % int(std::size(mechanismColors))];
        // Shades repeat in threes: plain, paler, darker. A fourth build, index 3, is plain again
        // and differs from the first by its hollow dots alone. The brightness is capped because
        // fromHsvF takes no value above 1.
        if (shade % 3 == 1)
            color = QColor::fromHsvF(color.hsvHueF(), color.hsvSaturationF() * 0.5, std::min(1.0, color.valueF() * 1.15));
        else if (shade % 3 == 2)
            color = color.darker(160);
        styles << LineStyle{color, shade > 0};
    }
    return styles;
}

// Round values of a logarithmic millisecond axis, the block's or the
// latency's.
const double logTicks[] = {0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

// From low to high on a logarithmic scale, a little beyond either end so
// that no point sits on the frame.
class LogAxis
{
public:
    // Both ends must be above zero. The factor 1.25 also keeps the span from being zero when low
    // equals high; that one value then lands at 0.5. For 1 to 100 the axis runs from 0.8 to 125,
    // where 10 lands at 0.5 and 1 itself at about 0.04.
    LogAxis(double low, double high)
        : logLow(std::log(low / 1.25)), logHigh(std::log(high * 1.25))
    {
    }
    // 0 at low, 1 at high.
    double at(double ms) const { return (std::log(ms) - logLow) / (logHigh - logLow); }

private:
    double logLow;
    double logHigh;
};

// What one panel shows, as pointers to members so that one loop can draw them all. figure and
// range must name the same percentile, or the bars would not belong to the dots.
struct Panel
{
    Measure measure;
    double LatencySummary::*figure;
    Interval ScanPoint::*range;
    QString title;
};

// Draws inside one panel's rectangle with a borrowed painter, which must outlive it. The methods
// leave pen and brush changed, so code that draws after them must set its own.
class ScanPanelPainter
{
public:
    ScanPanelPainter(QPainter &painter, const QRectF &area, const LogAxis &blockAxis, const LogAxis &latencyAxis)
        : painter(painter), area(area), blockScale(blockAxis), latencyScale(latencyAxis)
    {
    }

    double x(double blockMs) const { return area.left() + blockScale.at(blockMs) * area.width(); }
    double y(double ms) const { return area.bottom() - latencyScale.at(ms) * area.height(); }

    void drawFrame(const QString &title)
    {
        // One list of ticks serves both axes, and a tick outside the frame on one may lie inside
        // it on the other, so each direction is tested by itself. An axis from 0.8 to 125 shows
        // the ticks 1 to 100.
        for (double tick : logTicks) {
            if (y(tick) >= area.top() && y(tick) <= area.bottom()) {
                painter.setPen(QPen(QColor(225, 225, 225), 1));
                painter.drawLine(QPointF(area.left(), y(tick)), QPointF(area.right(), y(tick)));
                painter.setPen(Qt::black);
                painter.drawText(QRectF(area.left() - 48, y(tick) - 8, 42, 16), Qt::AlignRight | Qt::AlignVCenter,
                                 QString::number(tick));
            }
            if (x(tick) >= area.left() && x(tick) <= area.right()) {
                painter.setPen(QPen(QColor(225, 225, 225), 1));
                painter.drawLine(QPointF(x(tick), area.top()), QPointF(x(tick), area.bottom()));
                painter.setPen(Qt::black);
                painter.drawText(QRectF(x(tick) - 30, area.bottom() + 4, 60, 16), Qt::AlignHCenter,
                                 QString::number(tick));
            }
        }
        painter.drawText(QRectF(area.left(), area.bottom() + 22, area.width(), 16), Qt::AlignHCenter,
                         QStringLiteral("block, ms (logarithmic)"));
        // The origin is moved left of the frame's middle and turned a quarter anticlockwise, so
        // the title reads upward; restore undoes both before the frame is drawn.
        painter.save();
        painter.translate(area.left() - 52, area.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-80, -16, 160, 16), Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("ms (logarithmic)"));
        painter.restore();
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);

        QFont bold = painter.font();
        bold.setBold(true);
        painter.save();
        painter.setFont(bold);
        painter.drawText(QRectF(area.left(), area.top() - panelTitleHeight, area.width(), panelTitleHeight - 4),
                         Qt::AlignLeft | Qt::AlignBottom, title);
        painter.restore();
    }

    // A line through the values that are known, each point shifted a little
    // sideways by its line so that bars of several lines at one length stay
    // apart.
    void drawCurve(const QList<ScanPoint> &points, const std::function<double(const ScanPoint &)> &value,
                   const QPen &pen, double shift, bool dots, bool hollow = false)
    {
        // The line is drawn first and the dots in a second pass, so that the white of a hollow dot
        // covers the line beneath it.
        QPainterPath path;
        for (const ScanPoint &point : points) {
            const double ms = value(point);
            // Written as a negation so that NaN is skipped along with zero and negative values,
            // which have no place on a logarithmic axis. The line then runs straight from the last
            // known point to the next, without a gap.
            if (!(ms > 0))
                continue;
            const QPointF at(x(point.blockMs) + shift, y(ms));
            if (path.elementCount() == 0)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        if (!dots)
            return;
        painter.setPen(hollow ? QPen(pen.color(), 1.5) : QPen(Qt::NoPen));
        painter.setBrush(hollow ? QBrush(Qt::white) : QBrush(pen.color()));
        for (const ScanPoint &point : points) {
            const double ms = value(point);
            if (ms > 0)
                painter.drawEllipse(QPointF(x(point.blockMs) + shift, y(ms)), 3.5, 3.5);
        }
    }

    void drawRanges(const QList<ScanPoint> &points, Interval ScanPoint::*range, const QColor &color, double shift)
    {
        painter.setPen(QPen(color, 1.5));
        for (const ScanPoint &point : points) {
            const Interval &interval = point.*range;
            // A low end of zero or less cannot be placed on the logarithmic axis, so the whole bar
            // is left out.
            if (!interval.isKnown() || !(interval.low > 0))
                continue;
            const double at = x(point.blockMs) + shift;
            painter.drawLine(QPointF(at, y(interval.low)), QPointF(at, y(interval.high)));
            painter.drawLine(QPointF(at - 3, y(interval.low)), QPointF(at + 3, y(interval.low)));
            painter.drawLine(QPointF(at - 3, y(interval.high)), QPointF(at + 3, y(interval.high)));
        }
    }

private:
    QPainter &painter;
    QRectF area;
    LogAxis blockScale;
    LogAxis latencyScale;
};

// From the smallest to the largest figure any panel draws, measured,
// ranged or predicted.
LogAxis latencyAxisOf(const QList<ScanLine> &lines)
{
    // Starting from 1 and 10, the axis covers at least 0.8 to 12.5 ms, even with no line at all.
    // Figures of 0.6 and 180 widen it to 0.48 to 225.
    double smallest = 1;
    double largest = 10;
    for (const ScanLine &line : lines) {
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            for (const ScanPoint &point : line.of(measure).points) {
                // Only the outer ends of the two ranges are needed, since no repeat's p98 lies
                // below its own p50. A NaN or zero fails the comparison below and leaves the axis
                // as it is.
                for (double value : {point.latency.p50, point.latency.p98, point.p50Range.low, point.p98Range.high,
                                     point.predictedP50Ms}) {
                    if (value > 0) {
                        smallest = std::min(smallest, value);
                        largest = std::max(largest, value);
                    }
                }
            }
        }
    }
    return LogAxis(smallest, largest);
}

} // namespace

QImage drawScanChart(const ReportFigures &figures)
{
    const QList<ScanLine> &lines = figures.scan;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);

    // Each extreme starts at the opposite limit so that the lines' own lengths replace it. A
    // line's key points must not be empty and must rise in block length, as only the first and
    // last are read; the wheel's points are taken to span the same lengths.
    double shortest = BlockLoad::longestBlockMs;
    double longest = BlockLoad::shortestBlockMs;
    for (const ScanLine &line : lines) {
        shortest = std::min(shortest, line.key.points.constFirst().blockMs);
        longest = std::max(longest, line.key.points.constLast().blockMs);
    }
    // With no line the two starting values would still be the wrong way round and would reverse
    // the axis.
    if (lines.isEmpty()) {
        shortest = BlockLoad::shortestBlockMs;
        longest = BlockLoad::longestBlockMs;
    }
    const LogAxis blockAxis(shortest, longest);
    const LogAxis msAxis = latencyAxisOf(lines);
    const QList<LineStyle> styles = stylesOf(lines);

    const int width = leftMargin + 2 * panelWidth + panelGap + margin;
    const int panelsHeight = 2 * (panelTitleHeight + panelHeight + axisHeight);
    // The lines' names in two columns under the two columns of panels.
    const int legendRows = (int(lines.size()) + 1) / 2 + 1;
    // The last legend row is the note's. Five lines make three rows and the note, four rows of 22
    // pixels, so the height is 60 + 796 + 88 + 16 = 960.
    const int height = titleHeight + panelsHeight + legendRows * legendRowHeight + margin;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const Report &report = figures.report;
    painter.drawText(QRectF(margin, 4, width - 2 * margin, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Input to next paint of the dialog against the block's length (%1 samples per "
                                    "point and repeat, %2 repeats)")
                         .arg(report.samplesPerMeasure)
                         .arg(report.repeats));
    painter.drawText(QRectF(margin, 26, width - 2 * margin, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Bars: the smallest to the largest of the repeats' own figure. Dashed: the p50 "
                                    "the mechanism predicts on the twin's p50."));

    const QList<Panel> panels{
        {Measure::Key, &LatencySummary::p50, &ScanPoint::p50Range, QStringLiteral("key press to paint, p50")},
        {Measure::Key, &LatencySummary::p98, &ScanPoint::p98Range, QStringLiteral("key press to paint, p98")},
        {Measure::Wheel, &LatencySummary::p50, &ScanPoint::p50Range, QStringLiteral("wheel step to paint, p50")},
        {Measure::Wheel, &LatencySummary::p98, &ScanPoint::p98Range, QStringLiteral("wheel step to paint, p98")},
    };
    // p50 lies left and p98 right, key above and wheel below. Panel 2 is row 1, column 0, with its
    // frame starting 64 across and 60 + 398 + 24 = 482 down.
    for (int i = 0; i < int(panels.size()); ++i) {
        const Panel &panel = panels.at(i);
        const int row = i / 2;
        const int column = i % 2;
        const int left = leftMargin + column * (panelWidth + panelGap);
        const int top = titleHeight + row * (panelTitleHeight + panelHeight + axisHeight) + panelTitleHeight;
        ScanPanelPainter painterOfPanel(painter, QRectF(left, top, panelWidth, panelHeight), blockAxis, msAxis);
        painterOfPanel.drawFrame(panel.title);
        for (int l = 0; l < int(lines.size()); ++l) {
            const QList<ScanPoint> &points = lines.at(l).of(panel.measure).points;
            const QColor color = styles.at(l).color;
            // Centres the lines on the true length, 3 pixels apart: three lines take -3, 0 and 3,
            // four take -4.5, -1.5, 1.5 and 4.5.
            const double shift = (l - (lines.size() - 1) / 2.0) * 3.0;
            // Bars come first, then the prediction, then the measured curve, so that a line's
            // measured dots end up on top of its other marks.
            painterOfPanel.drawRanges(points, panel.range, color, shift);
            if (panel.figure == &LatencySummary::p50)
                painterOfPanel.drawCurve(points, [](const ScanPoint &point) { return point.predictedP50Ms; },
                                         QPen(color, 1.5, Qt::DashLine), shift, false);
            const auto figure = panel.figure;
            painterOfPanel.drawCurve(points, [figure](const ScanPoint &point) { return point.latency.*figure; },
                                     QPen(color, 2), shift, true, styles.at(l).hollow);
        }
    }

    const double legendTop = titleHeight + panelsHeight;
    for (int l = 0; l < int(lines.size()); ++l) {
        const int row = l / 2;
        const int column = l % 2;
        const int left = leftMargin + column * (panelWidth + panelGap);
        const double top = legendTop + row * legendRowHeight;
        painter.setPen(QPen(styles.at(l).color, 2));
        painter.drawLine(QPointF(left, top + 11), QPointF(left + 28, top + 11));
        painter.setBrush(styles.at(l).hollow ? QBrush(Qt::white) : QBrush(styles.at(l).color));
        painter.drawEllipse(QPointF(left + 14, top + 11), 3.5, 3.5);
        painter.setPen(QPen(styles.at(l).color, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(left + 36, top + 11), QPointF(left + 64, top + 11));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(left + 74, top, panelWidth - 74, legendRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         lines.at(l).name);
    }
    const double noteTop = legendTop + (legendRows - 1) * legendRowHeight;
    painter.setPen(Qt::black);
    painter.drawText(QRectF(leftMargin, noteTop, width - leftMargin - margin, legendRowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     lines.isEmpty() ? QStringLiteral("No configuration was measured at more than one block length.")
                                     : QStringLiteral("Solid: measured; dashed: predicted (X11, Qt's dispatcher: the "
                                                      "running block's rest; GLib's: one block more for the late "
                                                      "share; Wayland: two blocks more)."));
    painter.end();
    return image;
}

ScanChartWriter::ScanChartWriter(const QString &path, cli::Existing existing)
    : ImageWriter(QStringLiteral("scan chart"), path, existing)
{
}

bool ScanChartWriter::write(const ReportFigures &figures, QString *error) const
{
    // An empty scan counts as success: nothing is painted, error stays untouched, and a file
    // already at the path is left as it was.
    return figures.scan.isEmpty() || ImageWriter::write(figures, error);
}

QImage ScanChartWriter::paint(const ReportFigures &figures) const
{
    return drawScanChart(figures);
}

} // namespace probe
