#include "reports/ReportPDF.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QWidget>

#include "common/ChosenFile.h"
#include "reports/ReportChartView.h"
#include "reports/ReportTheme.h"

namespace ReportPDF {

Page draw(ReportChartType type, const ReportData& data, const std::optional<MacModelEntry>& catalogueRow, bool dark)
{
    return draw(ReportChartModel::build(type, data, catalogueRow), dark);
}

Page draw(const ReportChartModel& model, bool dark)
{
    auto content = std::make_shared<QWidget>();
    content->setAttribute(Qt::WA_DontShowOnScreen);
    content->setPalette(ReportTheme::palette(dark));
    content->setFixedSize(pageSize.toSize());
    auto* chart = new ReportChartView(model, content.get());
    chart->setGeometry(20, 20, static_cast<int>(pageSize.width()) - 40, static_cast<int>(pageSize.height()) - 40);
    // Lays the content out without putting a window on screen.
    content->show();
    return Page{std::move(content)};
}

namespace {

base::Error drawingFailed()
{
    return base::Error{"ReportPDF", 1, "the page could not be drawn"};
}

}  // namespace

std::optional<base::Error> write(const QString& path, const Page& page)
{
    auto* chart = page.content ? page.content->findChild<ReportChartView*>() : nullptr;
    if (chart == nullptr) {
        return drawingFailed();
    }
    // The document is made whole in memory first: only a finished document
    // goes to the disk, and the earlier file stays until it stands whole.
    QByteArray document;
    {
        QBuffer buffer(&document);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Kelvane"));
        // The device counts 96 units per inch, as widgets and the chart's
        // recorded drawing do; the painter is scaled so that one unit is one point.
        writer.setResolution(96);
        writer.setPageLayout(QPageLayout(QPageSize(pageSize, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&writer)) {
            return drawingFailed();
        }
        painter.scale(96.0 / 72.0, 96.0 / 72.0);
        painter.fillRect(QRectF(QPointF(0, 0), pageSize), page.content->palette().color(QPalette::Window));
        painter.translate(chart->pos());
        chart->paintVector(painter);
        if (!painter.end()) {
            return drawingFailed();
        }
    }
    return ChosenFile::write(path, document);
}

}  // namespace ReportPDF
