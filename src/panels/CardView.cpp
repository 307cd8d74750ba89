/*
 * Shows one insight card as a widget: a header with icon, title, time and small buttons, a
 * formatted body below it, and a coloured glow that fades after the first show. The constructor
 * builds the children and the layout; setCard later brings new data, and both end in applyCard,
 * which moves the state of m_card into the header and asks for a repaint. paintEvent turns that
 * state, the palette and the kind of window into a CardLook, which is drawn from a cached template
 * where possible. The card lies shadowMargin pixels inside the widget, so painting, mouse handling
 * and the glow all work from that inner rectangle.
 */
#include "panels/CardView.h"

#include "model/StandardColors.h"
#include "panels/FormattedBodyView.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <vector>

namespace kestu {

namespace {

constexpr int kPadding = 12;
constexpr int kSpacing = 8;
constexpr int kHeaderSpacing = 6;
constexpr int kSourceIconSize = 14;
constexpr int kButtonIconSize = 11;
constexpr int kButtonSize = Theme::minimumClickTarget;
constexpr double kCornerRadius = 10; // LayoutConstants::cardCornerRadius
constexpr double kGlowOpacity = 0.15;

// "HH:mm" in the local time zone, as every card shows its time.
QString timeText(const QDateTime& timestamp)
{
    return timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QToolButton* symbolButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Without a focus policy, a click on the button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setSymbol(QToolButton* button, const QString& symbol, const QColor& tint, const QString& help)
{
    button->setIcon(Icons::icon(symbol, tint));
    // The button shows an icon and no text, so the same words serve as tooltip and as the name
    // that assistive technology reads.
    button->setToolTip(help);
    button->setAccessibleName(help);
}

// The new-card glow: the source colour over the whole card, fading out; takes no clicks.
class GlowLayer : public QWidget {
public:
    // Keeps a pointer to the card's opacity, not a copy. The card changes the value and then calls
    // update() here; the next paint reads it. The pointed-to value must therefore live as long as
    // this layer can paint.
    GlowLayer(CardView* card, QColor colour, const double* opacity)
        : QWidget(card)
        , m_colour(colour)
        , m_opacity(opacity)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (*m_opacity <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = m_colour;
        c.setAlphaF(float(*m_opacity));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        p.fillPath(path, c);
    }

private:
    QColor m_colour;
    const double* m_opacity;
};


// What a card draws under its contents: on a translucent window a soft shadow around it, a
// little lower than it, inside the widget's margin (one-pixel rings fading outwards, never
// under the card, which lets what lies below show through); its material, a tint, its edge.
struct CardLook {
    bool shadow = false;
    QColor material;
    QColor tint; // invalid: none
    QColor edge;
    bool operator==(const CardLook&) const = default;
};

void drawCardLook(QPainter& p, const QRectF& card, const CardLook& look)
{
    if (look.shadow) {
        // The rings go outwards from i = 1, and their alpha falls by 4 of 255 at each step, down
        // to 4 on the last one.
        QPen ring(Qt::black);
        ring.setCosmetic(true);
        p.setBrush(Qt::NoBrush);
        for (int i = 1; i < CardView::shadowMargin; ++i) {
            ring.setColor(QColor(0, 0, 0, 4 * (CardView::shadowMargin - i)));
            p.setPen(ring);
            // The half pixels centre the one-pixel line on pixel rows and columns. Top and bottom
            // both sit one pixel lower than an even outline would, so the last ring's bottom line
            // lies shadowMargin - 0.5 below the card, just within the widget's margin.
            p.drawRoundedRect(card.adjusted(-i + 0.5, -i + 1.5, i - 0.5, i + 0.5), kCornerRadius + i,
                              kCornerRadius + i);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // Material, tint and edge are laid over each other in this order; a translucent tint needs the
    // material already below it.
    p.fillPath(shape, look.material);
    if (look.tint.isValid())
        p.fillPath(shape, look.tint);
    QPen border(look.edge);
    border.setCosmetic(true);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    // Inset by half a pixel, the one-pixel edge falls wholly inside the card instead of straddling
    // its boundary.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

// How far the corners reach from the widget's edge: the shadow's arcs end within the corner
// radius of the card's edge, one pixel lower, plus a pixel of smoothing.
constexpr int kCornerSlice = CardView::shadowMargin + int(kCornerRadius) + 3;

// The look drawn on the smallest card with straight edges between its corners. There are a
// few looks (window kind, palette, tint), kept once drawn.
QImage lookTemplate(const CardLook& look)
{
    // Shared by the cards of the process and used without a lock, which relies on widgets painting
    // on the GUI thread. A look is found by comparing whole CardLook values, so a changed palette
    // colour simply gives a new entry.
    static std::vector<std::pair<CardLook, QImage>> drawn;
    for (const auto& [key, image] : drawn) {
        if (key == look)
            return image;
    }
    // Two corner slices plus a single pixel between them: that pixel is the row or column that
    // gets stretched.
    const int side = 2 * kCornerSlice + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is stored and returned; copying an
        // image that is still being painted on would force a deep copy.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const int m = CardView::shadowMargin;
        drawCardLook(p, QRectF(m, m, side - 2 * m, side - 2 * m), look);
    }
    // Bounds the cache to 16 looks by dropping the one drawn longest ago, however recently it was
    // used.
    if (drawn.size() >= 16)
        drawn.erase(drawn.begin());
    drawn.emplace_back(look, image);
    return image;
}

// The look of the card in a widget of `bounds`. Filling and stroking rounded paths along a
// tall card is slow (the shadow alone is five of them); everything is straight and even
// between the corners, so the look is put together from its template: the corners as they
// are, the middle row and column stretched. Where that would not be exact (a scaled painter,
// a card too small), it is drawn as paths.
void drawCardLook(QPainter& p, const QRect& bounds, const CardLook& look)
{
    // Here `bounds` is the whole widget, margin included, whereas the QRectF overload takes the
    // card itself.
    const int c = kCornerSlice;
    const bool unscaled = p.transform().type() <= QTransform::TxTranslate && p.device() &&
                          p.device()->devicePixelRatio() == 1;
    // The template holds one image pixel per logical pixel and its key has no scale, so it only
    // fits an unscaled painter at a ratio of 1. At exactly 2 * c + 1 the middle part is still one
    // pixel wide, the smallest size that the slices can fill.
    if (!unscaled || bounds.width() < 2 * c + 1 || bounds.height() < 2 * c + 1) {
        const int m = CardView::shadowMargin;
        drawCardLook(p, QRectF(bounds.adjusted(m, m, -m, -m)), look);
        return;
    }
    const QImage image = lookTemplate(look);
    const int side = image.width();
    // Columns and rows as (start, length) in the template and in the widget.
    const int from[3][2] = {{0, c}, {c, 1}, {c + 1, side - c - 1}};
    // QRect::right() is left + width - 1, hence the + 1. With c = 20 and a widget 300 wide from 0,
    // the parts are 0 to 19, 20 to 279 and 280 to 299: no gap, and no overlap that would blend
    // translucent pixels twice.
    const int toX[3][2] = {{bounds.left(), c}, {bounds.left() + c, bounds.width() - 2 * c}, {bounds.right() + 1 - c, c}};
    const int toY[3][2] = {{bounds.top(), c}, {bounds.top() + c, bounds.height() - 2 * c}, {bounds.bottom() + 1 - c, c}};
    p.save();
    // Smooth scaling could mix neighbouring pixels into the stretched row and column; plain
    // sampling repeats them exactly.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            p.drawImage(QRect(toX[column][0], toY[row][0], toX[column][1], toY[row][1]), image,
                        QRect(from[column][0], from[row][0], from[column][1], from[row][1]));
    }
    p.restore();
}

} // namespace

CardView::CardView(const InsightCard& card, std::function<void()> onDismiss, std::function<void()> onTogglePin,
                   QWidget* parent)
    : QWidget(parent)
    , m_card(card)
    , m_onDismiss(std::move(onDismiss))
    , m_onTogglePin(std::move(onTogglePin))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the parent's layout to ask heightForWidth, since the wrapped body makes the height
    // depend on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Taken once: the icon and the glow keep this source colour, while applyCard renews the title,
    // the time and the pin state.
    const QColor sourceColour = InsightCard::displayColor(card.source);
    m_icon = new QLabel(this);
    m_icon->setPixmap(Icons::pixmap(InsightCard::iconName(card.source), sourceColour, kSourceIconSize,
                                    devicePixelRatioF()));
    m_icon->setFixedSize(kSourceIconSize, kSourceIconSize);

    m_title = new ElidedLabel(2, this);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));

    m_time = new QLabel(this);
    m_time->setFont(Theme::font(Theme::TextStyle::caption2));
    QPalette timePalette = m_time->palette();
    timePalette.setColor(QPalette::WindowText, Theme::tertiary(palette()));
    m_time->setPalette(timePalette);

    m_copy = symbolButton(this);
    setSymbol(m_copy, QStringLiteral("doc.on.doc"), Theme::secondary(palette()), QStringLiteral("Copy card text"));
    connect(m_copy, &QToolButton::clicked, this, &CardView::copyBody);

    // An empty callback means no button at all; the code further down tests m_pin and m_dismiss
    // before using them.
    if (m_onTogglePin) {
        m_pin = symbolButton(this);
        connect(m_pin, &QToolButton::clicked, this, [this] {
            if (m_onTogglePin)
                m_onTogglePin();
        });
    }
    if (m_onDismiss) {
        m_dismiss = symbolButton(this);
        setSymbol(m_dismiss, QStringLiteral("xmark"), Theme::secondary(palette()), QStringLiteral("Dismiss card"));
        connect(m_dismiss, &QToolButton::clicked, this, [this] {
            if (m_onDismiss)
                m_onDismiss();
        });
    }

    auto* header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    header->addWidget(m_time, 0, Qt::AlignVCenter);
    header->addSpacing(-2);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    if (m_pin)
        header->addWidget(m_pin, 0, Qt::AlignVCenter);
    if (m_dismiss)
        header->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    m_body = new FormattedBodyView(card.body, this);

    auto* column = new QVBoxLayout(this);
    // The layout spans the whole widget, so the shadow's margin is added to keep the contents
    // kPadding inside the drawn card.
    const int margin = kPadding + shadowMargin;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(kSpacing);
    column->addLayout(header);
    column->addWidget(m_body);

    // The layer is a child outside the layout; resizeEvent gives it its geometry.
    m_glowLayer = new GlowLayer(this, sourceColour, &m_glow);
    m_glowLayer->raise();

    applyCard();
}

void CardView::setCard(const InsightCard& card)
{
    // Compared before m_card is overwritten. An update that leaves the body text alone, such as a
    // pin toggle, keeps the existing body view.
    const bool bodyChanged = card.body != m_card.body;
    m_card = card;
    if (bodyChanged) {
        // The cast relies on the constructor having installed a QVBoxLayout.
        auto* column = static_cast<QVBoxLayout*>(layout());
        auto* body = new FormattedBodyView(card.body, this);
        column->replaceWidget(m_body, body);
        delete m_body;
        m_body = body;
        // A newly created child is stacked above its siblings, so the glow has to be brought back
        // over the new body.
        m_glowLayer->raise();
    }
    applyCard();
}

void CardView::applyCard()
{
    m_title->setText(m_card.title);
    m_time->setText(timeText(m_card.timestamp));
    if (m_pin) {
        if (m_card.isPinned)
            setSymbol(m_pin, QStringLiteral("pin.fill"), StandardColors::teal(), QStringLiteral("Unpin card"));
        else
            setSymbol(m_pin, QStringLiteral("pin"), Theme::secondary(palette()), QStringLiteral("Pin card"));
    }
    // A pinned card offers no dismiss button; unpinning it brings the button back.
    if (m_dismiss)
        m_dismiss->setVisible(!m_card.isPinned);
    // The tint painted behind the children depends on the pin state and the source, which the
    // child widgets' own updates do not cover.
    update();
}

QRect CardView::cardRect() const
{
    return rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

int CardView::heightForWidth(int width) const
{
    // Takes and returns widget sizes: the layout's margins already include the shadow's.
    return layout()->totalHeightForWidth(width);
}

int CardView::estimatedCardHeight(const InsightCard& card, int cardWidth)
{
    // Estimates from font metrics alone, without building a widget. Both cardWidth and the result
    // leave out the shadow margin. A card 300 wide has 276 inside its padding; the lower limits
    // here and below keep narrow widths from giving zero or negative divisors.
    const int inner = std::max(40, cardWidth - 2 * kPadding);
    const QFontMetricsF titleMetrics(Theme::font(Theme::TextStyle::headline));
    const double titleWidth = std::max(20, inner - kSourceIconSize - 3 * kButtonSize - 30 - 5 * kHeaderSpacing);
    // One or two lines, matching the limit given to the title label; an empty title still counts
    // as one.
    const int titleLines = std::clamp(int(std::ceil(titleMetrics.horizontalAdvance(card.title) / titleWidth)), 1, 2);
    const double header = std::max<double>(kButtonSize, titleLines * titleMetrics.lineSpacing());

    const QFontMetricsF bodyMetrics(Theme::font(Theme::TextStyle::callout));
    // Characters per line by average width: 276 pixels at 6 pixels each give 46, so a line of 100
    // characters counts as 3. Markdown marks are counted as plain text, and a blank line takes one
    // line.
    const double perLine = std::max(1.0, inner / std::max(1.0, double(bodyMetrics.averageCharWidth())));
    double body = 0;
    for (QStringView line : QStringView(card.body).split(QLatin1Char('\n')))
        body += std::max(1.0, std::ceil(line.size() / perLine)) * bodyMetrics.lineSpacing() + 4;
    return int(std::ceil(2 * kPadding + header + kSpacing + body));
}

void CardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the card is covered, so the glow does not colour the shadow around it.
    m_glowLayer->setGeometry(cardRect());
}

void CardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_isNew)
        return;
    // First shown: the glow fades from 0.15 to nothing over two seconds, easing out.
    m_isNew = false;
    m_glowFade = new QVariantAnimation(this);
    m_glowFade->setStartValue(kGlowOpacity);
    m_glowFade->setEndValue(0.0);
    m_glowFade->setDuration(2000);
    // OutQuad drops fast and then slows: after one of the two seconds three quarters are done, and
    // the opacity is 0.0375.
    m_glowFade->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_glowFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_glow = value.toDouble();
        m_glowLayer->update();
    });
    connect(m_glowFade, &QVariantAnimation::finished, this, [this] {
        m_glow = 0;
        m_glowLayer->hide();
    });
    m_glowFade->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    CardLook look;
    // Read again at each paint: the window's translucency decides on the shadow and, below, on the
    // strength of the edge.
    look.shadow = window()->testAttribute(Qt::WA_TranslucentBackground);
    look.material = Theme::material(this);
    // An error outranks a pin, so a pinned error card stays red.
    if (m_card.source == InsightCard::Source::error)
        look.tint = StandardColors::red();
    else if (m_card.isPinned)
        look.tint = StandardColors::teal();
    if (look.tint.isValid())
        look.tint.setAlphaF(0.08f);
    look.edge = Theme::primary(palette());
    // Without a shadow to set the card off, the edge is drawn stronger.
    look.edge.setAlphaF(look.shadow ? 0.08f : 0.18f);
    drawCardLook(p, rect(), look);
}

void CardView::mousePressEvent(QMouseEvent* event)
{
    // A press in the shadow margin falls through to the base class, which ignores it and so lets
    // it reach the parent. Accepting a press on the card makes the following moves come here.
    if (event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint())) {
        m_drag.press(window(), event->globalPosition());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CardView::mouseMoveEvent(QMouseEvent* event)
{
    // Global positions are used because they do not shift when the widget itself moves. Moves that
    // the drag does not take go on to the base class.
    if (m_drag.move(event->globalPosition())) {
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CardView::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.release();
    QWidget::mouseReleaseEvent(event);
}

void CardView::copyBody()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    // Copies the body as written, with its Markdown marks, not the formatted text on screen.
    data->setText(m_card.body);
    // The clipboard takes ownership of the data, so it must not be deleted here.
    clipboard->setMimeData(data);
}

} // namespace kestu
