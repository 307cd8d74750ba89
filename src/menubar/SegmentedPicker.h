#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QButtonGroup;

namespace kestu {

// A row of joined toggle buttons of which at most one is on, each standing for a whole number.
// A value that is none of the choices shows no button on.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // (label, value) in display order.
    SegmentedPicker(const QList<QPair<QString, int>>& choices, int width, QWidget* parent = nullptr);

    // Shows the value without emitting `picked`.
    void setValue(std::int64_t value);
    // The value of the button that is on, or nothing.
    std::optional<int> value() const;

Q_SIGNALS:
    // The user pressed a button.
    void picked(int value);

private:
    QButtonGroup* m_group;
};

} // namespace kestu
