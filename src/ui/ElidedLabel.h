#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace kestu {

// A plain-text label that wraps at words (inside a word longer than the line) and shows at
// most `maxLines` lines, the last one ending in an ellipsis when text is left over. QLabel
// has no line limit. Mouse events go to the parent.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The text colour; the palette's text colour until set.
    void setColor(const QColor& colour);
    // The lines as shown at `width` (the last one elided when cut).
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_maxLines;
    QString m_text;
    std::optional<QColor> m_colour;
};

} // namespace kestu
