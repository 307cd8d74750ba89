#pragma once
#include <QWidget>

namespace kestu {

// The wizard's first page: what Kestu does, in five lines.
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(QWidget* parent = nullptr);
};

} // namespace kestu
