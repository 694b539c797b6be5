#pragma once

// Removes widgets that a view rebuilds from its state. A rebuild often runs
// inside a signal of one of the widgets it replaces (the button that was
// clicked), so they are taken out of the tree and hidden at once and deleted
// only on a later turn of the event loop.

#include <QWidget>

namespace DiscardWidgets {

inline void discard(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Every direct child widget of the parent.
inline void discardChildren(QWidget* parent)
{
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        discard(child);
    }
}

}  // namespace DiscardWidgets
