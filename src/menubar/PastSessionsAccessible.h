#pragma once
#include "menubar/PastSessionDelegate.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace kestu {

class PastSessionsList;

// What assistive tools read of the past-session list: a list whose items are its rows, each
// named by its title and selected as the popover's selection, and each holding three buttons
// named as their tooltips ("Rename", "Delete", "Open in File Manager") that press as a click on
// them does. The running session's Delete reads as disabled. The focus follows the keyboard
// along rows and buttons.
class PastSessionsAccessible : public QAccessibleWidget {
public:
    using Part = PastSessionDelegate::Part;

    explicit PastSessionsAccessible(PastSessionsList* list);
    ~PastSessionsAccessible() override;

    // Makes every PastSessionsList's interface one of these (once per process).
    static void install();
    // The list's interface; null only for a list whose interface was asked for while it was
    // being made.
    static PastSessionsAccessible* of(PastSessionsList* list);

    // The interface of a row (Part::select) or of one of its buttons.
    QAccessibleInterface* part(int row, Part part) const;
    // Forgets the rows' interfaces: the list was reloaded, tools ask afresh.
    void dropRows();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    PastSessionsList* list() const;

    mutable QHash<int, QAccessible::Id> m_rows;
};

} // namespace kestu
