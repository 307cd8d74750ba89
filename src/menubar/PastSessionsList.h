#pragma once
#include "menubar/PastSessionDelegate.h"

#include <QListView>
#include <QUrl>

namespace kestu {

class PastSessionsModel;

// The popover's list of past sessions: one row each, painted by PastSessionDelegate with its
// rename, delete and reveal buttons. A click presses the part of a row under the pointer, and the
// keyboard reaches the same: Up and Down (Home, End, Page Up, Page Down) move between rows, Left
// and Right or Tab and Shift+Tab along the current row's buttons (Tab leaves the list after the
// last one), Return or Space presses the focused part (the row itself toggles its selection), F2
// renames and Delete deletes the current row, and the Menu key (or Shift+F10) offers the row's
// three buttons in a menu. The running session's Delete is disabled: the keyboard passes it by
// and pressing it does nothing. The focus shows as a ring in the palette's highlight while it
// moves by keyboard. Assistive tools read each row with its three buttons
// (PastSessionsAccessible).
class PastSessionsList : public QListView {
    Q_OBJECT
public:
    using Part = PastSessionDelegate::Part;

    explicit PastSessionsList(PastSessionsModel& model, QWidget* parent = nullptr);

    PastSessionsModel& sessions() const { return m_model; }
    // The part of the current row the keyboard is on: Part::select for the row itself.
    Part focusedPart() const { return m_part; }
    // Whether a part of a row takes presses.
    bool isEnabled(int row, Part part) const;
    // Where a part of a row takes clicks, in the viewport's coordinates (see
    // PastSessionDelegate::target).
    QRect partRect(int row, Part part) const;
    // Presses a part of a row as a click on it does, and moves the keyboard there. A disabled
    // part does nothing.
    void press(int row, Part part);

Q_SIGNALS:
    void selectPressed(int row);
    void renamePressed(int row);
    void deletePressed(int row);
    void revealPressed(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // The parts of a row the keyboard stops on, in order: the row itself, then its enabled buttons.
    QList<Part> stops(int row) const;
    // Moves the keyboard `step` stops along the current row; false past either end.
    bool stepPart(int step);
    void setFocusedPart(Part part);
    void showButtonsMenu(int row, const QPoint& globalPosition);

    PastSessionsModel& m_model;
    Part m_part = Part::select;
    bool m_keyboardFocus = false;   // the focus came or moved by keyboard: it is drawn
    int m_rowBeforeReset = -1;
    QUrl m_folderBeforeReset;      // the session the keyboard was on before a reload
};

} // namespace kestu
