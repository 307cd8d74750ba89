/*
 * Paints the transcript rows and works out their heights. Heights come in two grades: sizeHint is
 * content with a cheap estimate for rows far from the end, while paint, thumbnailRect and
 * measurePending want the exact one from a real text layout. Both pass through metrics(), which
 * caches them by line id and rejects those made for another width. When paint finds that a row was
 * laid out with a wrong height, it emits heightsChanged so that the view can lay out again. Areas
 * still fading or pulsing gather in m_animating until the view collects them.
 */
#include "panels/TranscriptRowDelegate.h"

#include "model/StandardColors.h"
#include "model/TranscriptLine.h"
#include "panels/ThumbnailCache.h"
#include "panels/TranscriptListModel.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace kestu {

namespace {

constexpr int pinWidth = 12;
constexpr double pulsePeriodMs = 1200;

QFont textFont(bool italic)
{
    QFont font = Theme::font(Theme::TextStyle::callout);
    font.setItalic(italic);
    return font;
}

QFont timeFont() { return Theme::monospacedFont(Theme::TextStyle::caption); }

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

// Line breaks as the text layout understands them.
QString layoutText(const QString& text)
{
    QString out = text;
    // The pair must be replaced first; otherwise "a\r\nb" would get two separators and show an
    // empty line between a and b.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\n', QChar::LineSeparator);
    out.replace(u'\r', QChar::LineSeparator);
    return out;
}

bool isCardLine(const TranscriptLine& line) { return line.speaker == TranscriptLine::Speaker::card; }

const TranscriptListModel* transcriptModel(const QModelIndex& index)
{
    // Gives null for an index of another model or an invalid one; callers then do nothing.
    return qobject_cast<const TranscriptListModel*>(index.model());
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(ThumbnailCache& thumbnails, QObject* parent)
    : QAbstractItemDelegate(parent)
    , m_thumbnails(thumbnails)
{
    // One clock serves the fade and the pulse, so the bulbs of several unfinished cards pulse in
    // step.
    m_clock.start();
}

void TranscriptRowDelegate::setWidth(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    // Layouts are wrapped to the old width and carry no note of it, so they must go. Metrics store
    // their width and are turned down one by one in metrics().
    m_layouts.clear();
}

int TranscriptRowDelegate::textWidth(const TranscriptLine& line) const
{
    const int reserved = textLeft + (isCardLine(line) ? columnSpacing + pinWidth : 0);
    // Card lines give up room at the right for the pin mark. The floor of 20 keeps a very narrow
    // or not yet sized list from wrapping to zero or negative widths.
    return std::max(20, m_width - reserved);
}

QTextLayout* TranscriptRowDelegate::layout(const TranscriptLine& line) const
{
    if (QTextLayout* cached = m_layouts.object(line.id))
        return cached;
    auto* layout = new QTextLayout(layoutText(line.text), textFont(isCardLine(line)));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int width = textWidth(line);
    double y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition({0, y});
        y += row.height();
    }
    layout->endLayout();
    // The cache takes ownership and may delete the layout when later ones push it out, so callers
    // use the returned pointer at once and do not keep it.
    m_layouts.insert(line.id, layout);
    return layout;
}

TranscriptRowDelegate::Metrics TranscriptRowDelegate::measure(const TranscriptListModel& model, int row) const
{
    const TranscriptLine& line = model.line(row);
    Metrics m;
    m.width = m_width;
    m.exact = true;
    const QFontMetrics text(textFont(isCardLine(line)));
    // An empty line still gets the height of one line of text, and the time beside it must fit as
    // well.
    m.textHeight = std::max(text.height(), int(std::ceil(layout(line)->boundingRect().height())));
    m.textHeight = std::max(m.textHeight, QFontMetrics(timeFont()).height());
    m.height = m.textHeight;
    if (line.screenshotData) {
        const QSize picture = m_thumbnails.displaySize(line.id, *line.screenshotData);
        if (!picture.isEmpty())
            m.height += rowSpacing + picture.height();
    }
    // The gap below the row is part of its height; paint leaves it out of the selection fill.
    m.height += rowSpacing;
    return m;
}

TranscriptRowDelegate::Metrics TranscriptRowDelegate::estimate(const TranscriptListModel& model, int row) const
{
    const TranscriptLine& line = model.line(row);
    const QFontMetrics text(textFont(isCardLine(line)));
    const double perLine = std::max(1.0, double(textWidth(line)) / std::max(1, text.averageCharWidth()));
    int lines = 0;
    // Each paragraph takes at least one line, so blank ones count. With 300 px of width and 7 px
    // per character about 42.9 fit, and 100 characters make ceil(2.33) = 3 lines.
    for (const QStringView paragraph : QStringView(line.text).split(u'\n'))
        lines += std::max(1, int(std::ceil(paragraph.size() / perLine)));
    Metrics m;
    m.width = m_width;
    m.exact = false;
    m.textHeight = std::max(lines * text.lineSpacing(), QFontMetrics(timeFont()).height());
    m.height = m.textHeight + rowSpacing;
    if (line.screenshotData) {
        const QSize picture = m_thumbnails.displaySize(line.id, *line.screenshotData);
        if (!picture.isEmpty())
            m.height += rowSpacing + picture.height();
    }
    return m;
}

const TranscriptRowDelegate::Metrics& TranscriptRowDelegate::metrics(const TranscriptListModel& model, int row,
                                                                     bool exact) const
{
    const QUuid& id = model.line(row).id;
    auto found = m_metrics.find(id);
    // An exact entry serves both kinds of request, an estimate only a request that accepts one.
    if (found != m_metrics.end() && found->width == m_width && (found->exact || !exact))
        return *found;
    // The last rows are measured at once even when an estimate would do, because the list is
    // usually scrolled to its end, where a wrong height would be seen.
    const bool nearEnd = row >= model.rowCount() - exactTail;
    return *m_metrics.insert(id, exact || nearEnd ? measure(model, row) : estimate(model, row));
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const TranscriptListModel* model = transcriptModel(index);
    if (!model || m_width <= 0)
        return {0, 0};
    return {m_width, metrics(*model, index.row(), false).height};
}

bool TranscriptRowDelegate::measurePending(const TranscriptListModel& model, int budgetMs, bool* remaining)
{
    const QDeadlineTimer deadline(budgetMs);
    bool changed = false;
    *remaining = false;
    // Goes from the newest row upwards, since the end is what the user most likely looks at.
    for (int row = model.rowCount() - 1; row >= 0; --row) {
        auto found = m_metrics.constFind(model.line(row).id);
        if (found != m_metrics.constEnd() && found->width == m_width && found->exact)
            continue;
        // Tested before each row still to be measured, so a single long row can overrun the budget
        // but no further one is begun.
        if (deadline.hasExpired()) {
            *remaining = true;
            break;
        }
        // Must be read before metrics() replaces the entry. A height for another width, or none,
        // counts as -1 and so always reports a change.
        const int before = found != m_metrics.constEnd() && found->width == m_width ? found->height : -1;
        const QTextLayout* kept = m_layouts.object(model.line(row).id);
        const Metrics& now = metrics(model, row, true);
        if (!kept)
            m_layouts.remove(model.line(row).id); // measuring should not push visible rows out
        changed = changed || now.height != before;
    }
    return changed;
}

QRect TranscriptRowDelegate::thumbnailRect(const TranscriptListModel& model, int row) const
{
    const TranscriptLine& line = model.line(row);
    if (!line.screenshotData)
        return {};
    const QSize picture = m_thumbnails.displaySize(line.id, *line.screenshotData);
    if (picture.isEmpty())
        return {};
    // Relative to the row's top left corner. The exact height is asked for so that the rectangle
    // matches where paint puts the picture.
    return {thumbnailLeft, metrics(model, row, true).textHeight + rowSpacing, picture.width(), picture.height()};
}

QRect TranscriptRowDelegate::symbolRect() const
{
    const int lineHeight = QFontMetrics(textFont(false)).height();
    const int size = 11;
    // Centred on the first text line, not on the whole row: with a line height of 18 the 11 px
    // symbol starts at (18 - 11) / 2 = 3.
    return {timeWidth + columnSpacing + (symbolWidth - size) / 2, (lineHeight - size) / 2, size, size};
}

double TranscriptRowDelegate::appearance(const QUuid& id) const
{
    const qint64 now = m_clock.elapsed();
    auto found = m_firstShown.constFind(id);
    // The first paint of a line starts its fade at opacity 0. forget() leaves this entry alone, so
    // a line whose text changes does not fade in again.
    if (found == m_firstShown.constEnd())
        found = m_firstShown.insert(id, now);
    const double progress = double(now - *found) / fadeMs;
    if (progress >= 1)
        return 1;
    static const QEasingCurve easeIn(QEasingCurve::InQuad);
    // Quadratic easing: halfway through the fade the opacity is 0.25.
    return easeIn.valueForProgress(std::max(0.0, progress));
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TranscriptListModel* model = transcriptModel(index);
    if (!model)
        return;
    const int row = index.row();
    const TranscriptLine& line = model->line(row);
    const QUuid& id = line.id;

    const auto known = m_metrics.constFind(id);
    // Taken before metrics() overwrites an estimate with the exact height; -1 means there is no
    // height to compare with.
    const int laidOutHeight = known != m_metrics.constEnd() && known->width == m_width ? known->height : -1;
    // The reference points into m_metrics, so nothing until its last use below may add or remove
    // entries there. The view meets this by answering heightsChanged with a deferred relayout.
    const Metrics& m = metrics(*model, row, true);
    if (m.height != laidOutHeight && laidOutHeight >= 0)
        Q_EMIT const_cast<TranscriptRowDelegate*>(this)->heightsChanged();

    const QRect r = option.rect;
    painter->save();
    const double opacity = appearance(id);
    if (opacity < 1)
        m_animating += r;
    painter->setOpacity(opacity);
    painter->setRenderHint(QPainter::Antialiasing);

    const QColor text = Theme::primary(option.palette);
    if (option.state & QStyle::State_Selected) {
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlphaF(0.22f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        // The bottom is drawn up by rowSpacing - 1, so the fills of neighbouring selected rows
        // stay apart.
        painter->drawRoundedRect(QRectF(r).adjusted(-4, -1, 4, -rowSpacing + 1), 4, 4);
    }

    // Time.
    painter->setFont(timeFont());
    painter->setPen(Theme::tertiary(option.palette));
    // Uses the baseline of the text font, not of the time font, so that the time sits level with
    // the first line of text.
    painter->drawText(QPoint(r.x(), r.y() + QFontMetrics(textFont(false)).ascent()), model->timeText(row));

    // Speaker symbol; the bulb of a card still being made pulses.
    const bool card = isCardLine(line);
    const TranscriptListModel::CardLink link = card ? model->cardLink(row) : TranscriptListModel::CardLink::none;
    const QRect symbol = symbolRect().translated(r.topLeft());
    {
        painter->save();
        if (card && link == TranscriptListModel::CardLink::none) {
            const double phase = std::fmod(double(m_clock.elapsed()), pulsePeriodMs) / pulsePeriodMs;
            // The factor swings from 1 at the start of a period to 0.3 after 600 ms and back.
            // setOpacity replaces the old value, so the fade has to be multiplied in.
            painter->setOpacity(opacity * (0.65 + 0.35 * std::cos(phase * 2 * M_PI)));
            m_animating += symbol;
        }
        Icons::paint(*painter, symbol, TranscriptLine::icon(line.speaker), TranscriptLine::color(line.speaker));
        painter->restore();
    }

    // Text.
    QColor ink = text;
    if (card) {
        ink = link == TranscriptListModel::CardLink::none ? Theme::secondary(option.palette)
                                                          : withAlpha(TranscriptLine::color(line.speaker), 0.85);
    }
    painter->setPen(ink);
    layout(line)->draw(painter, QPointF(r.x() + textLeft, r.y()));

    // Pin mark of a linked card line.
    if (card && link != TranscriptListModel::CardLink::none) {
        const bool pinned = link == TranscriptListModel::CardLink::pinned;
        // QRect::right() is one less than the true edge, hence the + 1: a row at 0 with width 400
        // puts the pin at 400 - 12 = 388.
        const QRect pin(r.right() + 1 - pinWidth, symbol.y(), pinWidth - 1, symbol.height());
        Icons::paint(*painter, pin, pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"),
                     pinned ? StandardColors::teal() : Theme::tertiary(option.palette));
    }

    // Screenshot picture.
    if (line.screenshotData) {
        const QSize picture = m_thumbnails.displaySize(id, *line.screenshotData);
        if (!picture.isEmpty()) {
            const QRectF frame(r.x() + thumbnailLeft, r.y() + m.textHeight + rowSpacing, picture.width(),
                               picture.height());
            QPainterPath rounded;
            rounded.addRoundedRect(frame, 6, 6);
            const QPixmap pixmap = m_thumbnails.pixmap(id, *line.screenshotData);
            // Without a pixmap the outline below is still drawn, which holds the place of the
            // picture.
            if (!pixmap.isNull()) {
                painter->save();
                // The clip is confined to this save and restore, as it would otherwise cut off the
                // outer half of the outline.
                painter->setClipPath(rounded, Qt::IntersectClip);
                painter->drawPixmap(frame.toRect(), pixmap);
                painter->restore();
            }
            painter->setPen(QPen(withAlpha(StandardColors::purple(), 0.3), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(rounded);
        }
    }
    painter->restore();
}

bool TranscriptRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    const TranscriptListModel* model = transcriptModel(index);
    if (!model || event->type() != QEvent::ToolTip)
        return false;
    // The 11 px symbol is a small target, so 3 px more on each side count as a hit, 17 px in all.
    if (!symbolRect().translated(option.rect.topLeft()).adjusted(-3, -3, 3, 3).contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), TranscriptLine::displayLabel(model->line(index.row()).speaker), view);
    return true;
}

void TranscriptRowDelegate::forget(const QUuid& id, bool picture)
{
    m_metrics.remove(id);
    m_layouts.remove(id);
    // The picture belongs to the line and not to its text, so it is dropped only when the caller
    // says the line itself is going.
    if (picture)
        m_thumbnails.forget(id);
}

void TranscriptRowDelegate::forgetAll()
{
    m_metrics.clear();
    m_layouts.clear();
    m_thumbnails.clear();
}

QRegion TranscriptRowDelegate::takeAnimatingArea()
{
    QRegion area;
    // The swap leaves m_animating empty; rows still in motion add themselves again at the next
    // paint, and finished ones drop out.
    std::swap(area, m_animating);
    return area;
}

} // namespace kestu
