/*
 * Draws a path on one line, shortened in the middle to the current width, while layouts and
 * assistive technology work from the full text. setText() is the one place the text changes, and
 * it sets off the new layout, the repaint and the accessibility event. The accessible object keeps
 * no copy: it reads the label's text on each request. Its factory is registered once, when the
 * first label is built.
 */
#include "menubar/PathLabel.h"

#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace kestu {

namespace {

// What assistive technology reads of a path label: static text named by the label's accessible
// name, whose text is the whole path as displayed (also where the picture cuts it).
class PathLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PathLabelAccessible(PathLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a void*, so the cast to the text base has to happen here: with two base
        // classes that part of the object has an address of its own, and a plain `this` would
        // point at the wrong one.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return path();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface: read-only text without a caret or selections.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        // Offsets are clamped and a negative end means the end of the path. For "~/Documents" (11
        // characters), (2, -1) gives "Documents", and (8, 3) gives an empty string because the end
        // is raised to 8.
        const QString whole = path();
        startOffset = qBound(0, startOffset, int(whole.size()));
        endOffset = endOffset < 0 ? int(whole.size()) : qBound(startOffset, endOffset, int(whole.size()));
        return whole.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(path().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // One run of plain text.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QString path() const { return static_cast<const PathLabel*>(object())->text(); }
};

QAccessibleInterface* pathLabelAccessible(const QString& className, QObject* object)
{
    // The meta-object's class name includes the namespace, so this string must change along with
    // either name. The type check comes before the cast.
    if (className == QLatin1String("kestu::PathLabel") && object && object->isWidgetType())
        return new PathLabelAccessible(static_cast<PathLabel*>(object));
    return nullptr;
}

} // namespace

PathLabel::PathLabel(bool framed, QWidget* parent)
    : QWidget(parent)
    , m_framed(framed)
{
    // A static local runs its initialiser once, so further labels do not install the factory
    // again.
    static const bool registered = [] {
        QAccessible::installFactory(pathLabelAccessible);
        return true;
    }();
    Q_UNUSED(registered);
    setFont(Theme::monospacedFont(Theme::TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PathLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    // The event below needs both the old and the new text, so the old one is kept before it is
    // overwritten.
    const QString previous = m_text;
    m_text = text;
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, previous, m_text);
        QAccessible::updateAccessibility(&event);
    }
}

QString PathLabel::shownText() const
{
    // Uses the same padding as paintEvent(), so the cut text fits the drawn area: a framed label
    // 200 px wide leaves 188 px for text.
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width() - 2 * padding());
}

QSize PathLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text) + 2 * padding(), fontMetrics().height() + 2 * padding()};
}

QSize PathLabel::minimumSizeHint() const
{
    // The label may shrink to a few characters because the path is elided; the height stays that
    // of sizeHint().
    return {fontMetrics().horizontalAdvance(QStringLiteral("~/…")) + 2 * padding(), sizeHint().height()};
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_framed) {
        // A faint tint of the palette's text colour, so the field shows on light and dark
        // backgrounds.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08);
        QPainterPath field;
        field.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(field, fill);
    }
    painter.setPen(Theme::secondary());
    painter.drawText(rect().adjusted(padding(), padding(), -padding(), -padding()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownText());
}

} // namespace kestu
