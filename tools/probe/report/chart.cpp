/*
 * Paints the samples of a report's runs as dots on millisecond axes, a key panel and a wheel panel
 * beside each block of row labels. The size of the image is worked out first, from the widest
 * label and the number of rows; then each column's rows are painted, its frames over them, and the
 * legend last. The panels share one painter and one axis maximum. The report's runs and their
 * computed figures are matched by index.
 */
#include "chart.h"

#include "textreport.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

namespace {

// One column up to this many rows; more are laid out in columns side by
// side, narrower, and from a few dozen rows on lower, so that a matrix of a
// hundred configurations is a picture for a screen and not a strip of
// 5000 px.
const int rowsInOneColumn = 40;
// Up to 24 rows are 34 px high; 25 to 40 rows still fit one wide column but are 22 px high; from
// 41 on the panels get narrower too.
const int rowsAtFullHeight = 24;
const int wideRowHeight = 34;
const int widePanelWidth = 520;
const int narrowRowHeight = 22;
const int narrowPanelWidth = 340;
const int panelGap = 40;
const int columnGap = 32;
const int margin = 16;
const int titleHeight = 56;
const int axisHeight = 40;
const int legendHeight = 30;

const QColor loadedColor(200, 80, 40);
const QColor twinColor(40, 110, 190);

// Rounds the longest latency of either measure up to a multiple of 10 ms: 143.2 gives 150.
// Starting at 10 keeps the axis from being zero long when there are no samples, as x() divides by
// it.
double axisMaximum(const Report &report)
{
    double maximum = 10;
    for (const RunResult &run : report.runs) {
        for (const QList<Sample> *samples : {&run.keySamples, &run.wheelSamples}) {
            for (const Sample &sample : *samples)
                maximum = std::max(maximum, sample.latencyMs);
        }
    }
    return std::ceil(maximum / 10.0) * 10.0;
}

// The smallest step that leaves at most ten intervals: for 150 ms, 10 would make 15 and 20 makes
// 7.5, so 20. Above 5000 ms it stays at 1000.
double tickStep(double maximum)
{
    for (double step : {2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0}) {
        if (maximum / step <= 10)
            return step;
    }
    return 1000.0;
}

// One panel of one measure. The area covers the rows alone: the title goes into the 24 px above it
// and the tick numbers and unit into the 36 px below, which titleHeight and axisHeight must leave
// free. The painter is borrowed and has to outlive the panel.
class PanelPainter
{
public:
    PanelPainter(QPainter &painter, const QRectF &area, double maximum, int rowHeight)
        : painter(painter), area(area), maximum(maximum), rowHeight(rowHeight)
    {
    }

    double x(double ms) const { return area.left() + ms / maximum * area.width(); }

    // To be called after the panel's rows, since the shading of every second row would cover the
    // grid lines. The number of rows sets where the axis lies, so a shorter last column has its
    // axis right under its last row.
    void drawFrame(const QString &title, int rows)
    {
        painter.setPen(Qt::black);
        QFont bold = painter.font();
        bold.setBold(true);
        painter.save();
        painter.setFont(bold);
        painter.drawText(QRectF(area.left(), area.top() - 24, area.width(), 20),
                         Qt::AlignLeft | Qt::AlignBottom, title);
        painter.restore();

        const double step = tickStep(maximum);
        const double bottom = area.top() + rows * rowHeight;
        // The small allowance keeps a last tick that falls on the maximum from being lost to
        // rounding. With 150 ms in steps of 20 the last tick is at 140 and the axis runs on to its
        // end.
        for (int tick = 0; tick * step <= maximum + 1e-9; ++tick) {
            const double ms = tick * step;
            painter.setPen(QPen(QColor(220, 220, 220), 1));
            painter.drawLine(QPointF(x(ms), area.top()), QPointF(x(ms), bottom));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(x(ms) - 30, bottom + 4, 60, 16), Qt::AlignHCenter,
                             QString::number(ms, 'f', 0));
        }
        painter.drawText(QRectF(area.left(), bottom + 20, area.width(), 16), Qt::AlignHCenter,
                         QStringLiteral("ms"));
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QPointF(area.left(), bottom), QPointF(area.right(), bottom));
    }

    // Paints from back to front: shading, dots, p50 and p98, floor. A run without samples still
    // gets its shading, and its floor where one is known.
    void drawRow(int row, const QList<Sample> &samples, const QColor &color, const MeasureFigures &figures)
    {
        const double top = area.top() + row * rowHeight;
        const double middle = top + rowHeight / 2.0;
        if (row % 2 == 1)
            painter.fillRect(QRectF(area.left(), top, area.width(), rowHeight), QColor(246, 246, 246));

        QColor dot = color;
        dot.setAlpha(110);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        // As 7 and 11 have no common factor, eleven samples in a row take eleven different
        // offsets, from -5 to 5 steps of 2 px. That is at most 10 px in a 34 px row and about 6.5
        // px in a 22 px row, so the dots stay inside their row.
        for (int i = 0; i < samples.size(); ++i) {
            // A fixed spread by index keeps equal samples visible without
            // making the chart differ between two renderings of one report.
            const double offset = ((i * 7) % 11 - 5) * 2.0 * rowHeight / wideRowHeight;
            painter.drawEllipse(QPointF(x(samples.at(i).latencyMs), middle + offset), 2.5, 2.5);
        }

        const LatencySummary &summary = figures.latency;
        if (!summary.isEmpty()) {
            painter.setPen(QPen(Qt::black, 3));
            painter.drawLine(QPointF(x(summary.p50), top + 4), QPointF(x(summary.p50), top + rowHeight - 4));
            painter.setPen(QPen(QColor(170, 0, 0), 2));
            painter.drawLine(QPointF(x(summary.p98), top + 6), QPointF(x(summary.p98), top + rowHeight - 6));
        }
        // NaN means that there is no floor to show, and it has no place on the axis.
        if (!qIsNaN(figures.floorMs)) {
            painter.setPen(QPen(QColor(0, 130, 0), 2, Qt::DashLine));
            painter.drawLine(QPointF(x(figures.floorMs), top + 2), QPointF(x(figures.floorMs), top + rowHeight - 2));
        }
    }

private:
    QPainter &painter;
    QRectF area;
    double maximum;
    int rowHeight;
};

// How the rows go into columns: as few as hold them, each as full as the
// others.
struct ChartLayout
{
    // Both divisions round up: 100 rows give 3 columns of 34, 34 and 32. Without any rows both
    // counts are held at 1, so nothing is divided by zero and the image still has room for an
    // empty panel.
    explicit ChartLayout(int rows)
        : columns(std::max(1, (rows + rowsInOneColumn - 1) / rowsInOneColumn)),
          rowsPerColumn(std::max(1, (rows + columns - 1) / columns)),
          rowHeight(rows > rowsAtFullHeight ? narrowRowHeight : wideRowHeight),
          panelWidth(columns > 1 ? narrowPanelWidth : widePanelWidth)
    {
    }

    // Members are initialised in the order they are declared here, not in that of the
    // constructor's list. columns must stay before rowsPerColumn and panelWidth, which are
    // computed from it.
    int columns;
    int rowsPerColumn;
    int rowHeight;
    int panelWidth;
};

} // namespace

QImage drawChart(const ReportFigures &figures)
{
    const Report &report = figures.report;
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, to fit the row heights and margins, which are in pixels as well.
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    int labelWidth = 0;
    for (const RunResult &run : report.runs)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(run.configuration.runLabel(report.repeats)));
    labelWidth += 12;

    const int rows = int(report.runs.size());
    const ChartLayout layout(rows);
    // A column is its labels, the key panel, a gap and the wheel panel. The positions in the loop
    // below add up the same parts, so a change here has to be made there too.
    const int columnWidth = labelWidth + 2 * layout.panelWidth + panelGap;
    const int width = margin + layout.columns * columnWidth + (layout.columns - 1) * columnGap + margin;
    const int height = titleHeight + layout.rowsPerColumn * layout.rowHeight + axisHeight + legendHeight + margin;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // With --jobs each run had a desktop of its own, and a compositor's
    // socket is a long path: a list of them would run off the title.
    const qsizetype desktops = report.display.split(QStringLiteral(", ")).size();
    // Splitting a text without the separator gives one part, so a single display is named as it
    // is, while three joined by commas read "3 desktops".
    const QString where = desktops == 1 ? QStringLiteral("display %1").arg(report.display)
                                        : QStringLiteral("%1 desktops").arg(desktops);
    painter.drawText(QRectF(margin, 4, width - 2 * margin, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Input to next paint of the dialog (%1 samples per row, %2)")
                         .arg(report.samplesPerMeasure)
                         .arg(where));

    // One axis for all columns, so that a dot's place reads the same in each.
    const double maximum = axisMaximum(report);
    const double panelTop = titleHeight;
    for (int column = 0; column < layout.columns; ++column) {
        const int first = column * layout.rowsPerColumn;
        // The last column takes what is left. Without runs the count is 0 and the one column is
        // still drawn, as an empty frame.
        const int count = std::min(layout.rowsPerColumn, rows - first);
        if (count <= 0 && rows > 0)
            break;
        const double labelLeft = margin + column * (columnWidth + columnGap);
        const double keyLeft = labelLeft + labelWidth;
        const double wheelLeft = keyLeft + layout.panelWidth + panelGap;
        const double panelHeight = count * layout.rowHeight;
        PanelPainter keyPanel(painter, QRectF(keyLeft, panelTop, layout.panelWidth, panelHeight), maximum,
                              layout.rowHeight);
        PanelPainter wheelPanel(painter, QRectF(wheelLeft, panelTop, layout.panelWidth, panelHeight), maximum,
                                layout.rowHeight);
        for (int row = 0; row < count; ++row) {
            const RunResult &run = report.runs.at(first + row);
            // Needs figures.runs to have one entry for each run of the report, in the same order.
            const RunFigures &measured = figures.runs.at(first + row);
            const QColor color = run.configuration.program == Program::Twin ? twinColor : loadedColor;
            keyPanel.drawRow(row, run.keySamples, color, measured.key);
            wheelPanel.drawRow(row, run.wheelSamples, color, measured.wheel);
            // A failed run keeps its row and the samples it has; only its label turns red and says
            // so.
            painter.setPen(run.succeeded() ? QColor(Qt::black) : QColor(170, 0, 0));
            painter.drawText(QRectF(labelLeft, panelTop + row * layout.rowHeight, labelWidth, layout.rowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             run.configuration.runLabel(report.repeats)
                                 + (run.succeeded() ? QString() : QStringLiteral(" (failed)")));
        }
        keyPanel.drawFrame(QStringLiteral("key press to paint"), count);
        wheelPanel.drawFrame(QStringLiteral("wheel step to paint"), count);
    }

    // Legend.
    const double legendTop = panelTop + layout.rowsPerColumn * layout.rowHeight + axisHeight;
    // Where the next legend item starts. The lambda holds it by reference and moves it on by the
    // width of each text, so the order of the calls is the order from left to right.
    double x = margin;
    const auto legendItem = [&](const QPen &pen, bool dot, const QString &text) {
        painter.setPen(pen);
        if (dot) {
            painter.setBrush(pen.color());
            painter.drawEllipse(QPointF(x + 6, legendTop + 10), 3, 3);
        } else {
            painter.drawLine(QPointF(x + 6, legendTop + 2), QPointF(x + 6, legendTop + 18));
        }
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x + 16, legendTop, metrics.horizontalAdvance(text) + 4, 20),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += 16 + metrics.horizontalAdvance(text) + 24;
    };
    legendItem(QPen(loadedColor, 1), true, QStringLiteral("sample, test bed"));
    legendItem(QPen(twinColor, 1), true, QStringLiteral("sample, unloaded twin"));
    legendItem(QPen(Qt::black, 3), false, QStringLiteral("p50"));
    legendItem(QPen(QColor(170, 0, 0), 2), false, QStringLiteral("p98"));
    legendItem(QPen(QColor(0, 130, 0), 2, Qt::DashLine), false,
               QStringLiteral("floor: ") + describeFloor(figures));
    // The painter must let go of the image before the image is handed out.
    painter.end();
    return image;
}

ChartWriter::ChartWriter(const QString &path, cli::Existing existing)
    : ImageWriter(QStringLiteral("chart"), path, existing)
{
}

QImage ChartWriter::paint(const ReportFigures &figures) const
{
    return drawChart(figures);
}

} // namespace probe
