#pragma once
#include <QString>
#include <QWidget>

namespace kestu {

// A folder path on one line in the monospaced body font and the secondary colour, cut in the
// middle when it does not fit. Framed, it sits on a rounded field with 6 px of padding.
// Assistive technology reads it as static text under its accessible name, with the whole path as
// its text.
class PathLabel : public QWidget {
    Q_OBJECT
public:
    explicit PathLabel(bool framed, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // What fits in the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding() const { return m_framed ? 6 : 0; }

    bool m_framed;
    QString m_text;
};

} // namespace kestu
