/*
 * Lays out a page of fixed size, with a header above a divider and a host widget for the sensor
 * report below. The constructor calls the maker at most once, and the report's callback leads
 * through quitAfterReportSent() to the quit service. Either service may be empty: the matching
 * step is then skipped.
 */
#include "dashboard/UnsupportedChipView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "dashboard/UnsupportedChipTexts.h"
#include "ui/Divider.h"
#include "ui/TextLabel.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"

UnsupportedChipView::UnsupportedChipView(const QString& chipName, Services services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
{
    setFixedSize(600, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(28, 24, 28, 12);
    header->setSpacing(12);
    header->addWidget(Symbols::applicationIcon(64, this), 0, Qt::AlignHCenter);
    QLabel* title =
        ui::textLabel(UnsupportedChipTexts::title(), Fonts::system(17, Fonts::bold), ui::TextStyle::primary(), this);
    title->setAlignment(Qt::AlignHCenter);
    header->addWidget(title);
    explanation_ =
        new ui::ParagraphLabel(UnsupportedChipTexts::explanation(chipName), Fonts::system(12),
                               ui::TextStyle::secondary(), UnsupportedChipTexts::explanationLineSpacing, this);
    explanation_->setAlignment(Qt::AlignHCenter);
    header->addWidget(explanation_);
    column->addLayout(header);
    column->addWidget(ui::divider(Qt::Horizontal, 1.0, this));

    reportHost_ = new QWidget(this);
    auto* host = new QVBoxLayout(reportHost_);
    host->setContentsMargins(0, 0, 0, 0);
    if (services_.makeSensorReport) {
        // The callback holds a bare pointer to this view, so it must not run after the view is
        // destroyed. Parenting the report to reportHost_ ends the report's life with the view's.
        host->addWidget(services_.makeSensorReport([this] { quitAfterReportSent(); }, reportHost_));
    }
    column->addWidget(reportHost_, 1);
}

void UnsupportedChipView::quitAfterReportSent()
{
    if (services_.quitAfter) {
        services_.quitAfter(std::chrono::milliseconds(UnsupportedChipTexts::quitDelayMilliseconds));
    }
}
