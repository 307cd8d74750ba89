#pragma once
#include <QWidget>

namespace kestu {

// The wizard's last page: where Kestu lives from now on.
class ReadyStep : public QWidget {
    Q_OBJECT
public:
    explicit ReadyStep(QWidget* parent = nullptr);
};

} // namespace kestu
