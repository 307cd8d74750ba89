#include "panels/FormattedBodyView.h"

#include "panels/CardMarkdown.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>


namespace kestu {

namespace {

constexpr int kBlockSpacing = 4;
constexpr int kCodeInset = 8;
constexpr int kBulletGap = 6;
constexpr int kDefaultWidth = 292; // a card's body in the overlay

// What a line shows: a carriage return at its end is kept in the block but not drawn; one
// inside the line breaks it there.
QString drawable(QString text)
{
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

} // namespace

FormattedBodyView::FormattedBodyView(const QString& markdown, QWidget* parent)
    : QTextBrowser(parent)
    , m_markdown(markdown)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Lines wrap at the width the layout asks about (heightForWidth) or gives (resize), so the
    // text is laid out once per width, not again on every resize.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(kDefaultWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &FormattedBodyView::openLink);
    render();
}

void FormattedBodyView::render()
{
    // Filled apart from the view and handed over whole: laid out once, when it is set.
    auto* doc = new QTextDocument(this);
    doc->setDocumentMargin(0);
    doc->setUndoRedoEnabled(false);
    const QFont bodyFont = Theme::font(Theme::TextStyle::callout);
    const QFont codeFont = Theme::monospacedFont(Theme::TextStyle::caption);
    const QFont inlineCodeFont = Theme::monospacedFont(Theme::TextStyle::callout);
    doc->setDefaultFont(bodyFont);
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);

    const QColor primary = Theme::primary(palette());
    const QColor linkColour = palette().color(QPalette::Link);
    QTextCharFormat base;
    base.setFont(bodyFont);
    base.setForeground(primary);

    QTextCursor cursor(doc);
    bool firstBlock = true;
    auto startBlock = [&](QTextBlockFormat format, int extraTop = 0) {
        format.setTopMargin(firstBlock ? extraTop : kBlockSpacing + extraTop);
        if (firstBlock)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format, base);
        cursor.setBlockCharFormat(base);
        firstBlock = false;
    };
    auto insertRuns = [&](const QString& text) {
        for (const CardMarkdown::Run& run : CardMarkdown::parsedText(drawable(text))) {
            QTextCharFormat format = base;
            if (run.bold)
                format.setFontWeight(QFont::Bold);
            if (run.italic)
                format.setFontItalic(true);
            if (run.strike)
                format.setFontStrikeOut(true);
            if (run.code) {
                format.setFontFamilies(inlineCodeFont.families());
                format.setFontFixedPitch(true);
            }
            if (!run.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.link);
                format.setFontUnderline(true);
                format.setForeground(linkColour);
            }
            cursor.insertText(run.text, format);
        }
    };

    const QFontMetricsF metrics(bodyFont);
    const double bulletIndent = metrics.horizontalAdvance(QChar(0x2022)) + kBulletGap;
    m_codeBlocks.clear();
    for (const CardMarkdown::Block& block : CardMarkdown::blocks(m_markdown)) {
        switch (block.kind) {
        case CardMarkdown::Block::Kind::bullet: {
            QTextBlockFormat format;
            format.setLeftMargin(bulletIndent);
            format.setTextIndent(-bulletIndent);
            startBlock(format);
            QTextCharFormat marker = base;
            marker.setForeground(Theme::secondary(palette()));
            marker.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            marker.setFontLetterSpacing(kBulletGap);
            cursor.insertText(QString(QChar(0x2022)), marker);
            insertRuns(block.text);
            break;
        }
        case CardMarkdown::Block::Kind::prose:
            startBlock(QTextBlockFormat());
            insertRuns(block.text);
            break;
        case CardMarkdown::Block::Kind::empty: {
            QTextBlockFormat format;
            format.setLineHeight(kBlockSpacing, QTextBlockFormat::FixedHeight);
            startBlock(format);
            break;
        }
        case CardMarkdown::Block::Kind::codeBlock: {
            QTextCharFormat code;
            code.setFont(codeFont);
            code.setForeground(primary);
            const QStringList lines = block.text.split(QLatin1Char('\n'));
            int first = -1;
            for (qsizetype l = 0; l < lines.size(); ++l) {
                QTextBlockFormat format;
                format.setLeftMargin(kCodeInset);
                format.setRightMargin(kCodeInset);
                format.setNonBreakableLines(false);
                if (l == lines.size() - 1)
                    format.setBottomMargin(kCodeInset);
                if (l == 0) {
                    startBlock(format, kCodeInset);
                    first = cursor.blockNumber();
                } else {
                    format.setTopMargin(0);
                    cursor.insertBlock(format, code);
                }
                cursor.setBlockCharFormat(code);
                cursor.insertText(drawable(lines[l]), code);
            }
            m_codeBlocks.emplace_back(first, cursor.blockNumber());
            break;
        }
        }
    }
    // Laid out at the width the view wraps at, before the view takes it: handed over
    // unwrapped, it would be laid out once without wrapping and once more at the width.
    doc->setTextWidth(lineWrapColumnOrWidth());
    // The lines keep their shaped glyphs, so the view's own relayout at the same width and
    // the paint reuse them rather than shaping every line again.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // The first document belongs to the text control, which deletes it; later ones are ours.
    QTextDocument* previous = document();
    const bool ours = previous && previous->parent() == this;
    setDocument(doc);
    if (ours)
        delete previous;
    updateGeometry();
}

void FormattedBodyView::openLink(const QUrl& url)
{
    // Only http and https addresses are made links; check again before handing one out.
    if (CardMarkdown::isHttpAddress(url.toString()))
        QDesktopServices::openUrl(url);
}

int FormattedBodyView::heightForWidth(int width) const
{
    if (lineWrapColumnOrWidth() != width)
        const_cast<FormattedBodyView*>(this)->setLineWrapColumnOrWidth(width);
    return int(std::ceil(document()->size().height()));
}

QSize FormattedBodyView::sizeHint() const
{
    const int width = lineWrapColumnOrWidth();
    return QSize(width, heightForWidth(width));
}

QSize FormattedBodyView::minimumSizeHint() const
{
    return QSize(0, 0);
}

void FormattedBodyView::paintEvent(QPaintEvent* event)
{
    if (!m_codeBlocks.empty()) {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::primary(palette());
        fill.setAlphaF(0.06f);
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        const int scroll = verticalScrollBar()->value();
        for (auto [first, last] : m_codeBlocks) {
            const QTextBlock top = document()->findBlockByNumber(first);
            const QTextBlock bottom = document()->findBlockByNumber(last);
            const QRectF a = layout->blockBoundingRect(top);
            const QRectF b = layout->blockBoundingRect(bottom);
            // The block's rectangle starts below its top margin: the box reaches into the
            // margin by the inset, so the first line sits as far below its top as the last
            // above its bottom.
            const double y = a.top() - kCodeInset - scroll;
            const QRectF box(0, y, viewport()->width(), b.bottom() - scroll - y);
            QPainterPath path;
            path.addRoundedRect(box, 6, 6);
            p.fillPath(path, fill);
        }
    }
    QTextBrowser::paintEvent(event);
}

void FormattedBodyView::resizeEvent(QResizeEvent* event)
{
    if (event->size().width() != lineWrapColumnOrWidth())
        setLineWrapColumnOrWidth(event->size().width());
    QTextBrowser::resizeEvent(event);
}

void FormattedBodyView::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        render();
}

} // namespace kestu
