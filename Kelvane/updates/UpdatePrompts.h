#pragma once

// The self-update module's windows: message boxes for "up to date", the
// offer of a new version (its notes as plain text), "installed" and
// failures, including a refused forged update.

#include <QWidget>

#include "updates/UpdateUserDriver.h"

class UpdatePrompts final : public UpdateUserDriver {
public:
    explicit UpdatePrompts(QWidget* parent = nullptr)
        : parent_(parent)
    {}

    // The window the prompts appear over.
    void setParent(QWidget* parent) { parent_ = parent; }

    void showUpToDate(const QString& installedLabel) override;
    void offerUpdate(const UpdateItem& item, const QString& installedLabel,
                     std::function<void(bool install)> reply) override;
    void showInstalled(const UpdateItem& item) override;
    void showFailure(const QString& message) override;

private:
    QWidget* parent_;
};
