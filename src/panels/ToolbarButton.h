#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <optional>

namespace kestu {

// A small button whose label is a row of symbols and texts, each in its own colour (a title
// followed by a dimmer shortcut, say). Bordered buttons draw a rounded bezel, tinted when a
// tint is set; borderless ones draw only their label. A label of symbols alone sits centred in
// a button at least Theme::minimumClickTarget wide.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Part {
        enum class Kind { symbol, text };
        Kind kind;
        QString value;      // symbol name or text
        QColor colour;
        int size = 11;      // symbol side in pixels
        bool elide = false; // a text that gives way when the button is narrow
        QFont font;
    };

    explicit ToolbarButton(bool bordered, QWidget* parent = nullptr);

    static Part symbol(const QString& name, const QColor& colour, int size = 11);
    static Part text(const QString& text, const QColor& colour, const QFont& font, bool elide = false);

    void setParts(const QList<Part>& parts);
    const QList<Part>& parts() const { return m_parts; }
    // The label as plain text (texts only), as accessibility and tests read it.
    QString labelText() const;
    void setTint(std::optional<QColor> tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSymbolOnly() const;
    int labelWidth() const;   // the parts side by side
    int naturalWidth() const;

    bool m_bordered;
    std::optional<QColor> m_tint;
    QList<Part> m_parts;
};

} // namespace kestu
