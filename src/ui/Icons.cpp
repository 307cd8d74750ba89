/*
 * Draws one-colour symbols from SVG resources as painted squares, pixmaps or icons. A name
 * resolves to a renderer and an optional slash, which are rendered into a square image and tinted
 * through its alpha. Direct painting and the icon engine both go through pixmap(), so they share
 * the images kept in QPixmapCache.
 */
#include "ui/Icons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace kestu::Icons {

namespace {

const QString kSlash = QStringLiteral(".slash");

// One renderer per listed symbol, made on first use (UI thread only); null when not listed.
QSvgRenderer* renderer(const QString& name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.constFind(name);
    if (it == renderers.constEnd()) {
        const QString path = QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
        std::shared_ptr<QSvgRenderer> r;
        if (QFile::exists(path)) {
            r = std::make_shared<QSvgRenderer>(path);
            if (!r->isValid())
                r.reset();
        }
        // A null renderer is stored too, so an unknown name costs one file lookup and no more.
        // Entries are never removed, which keeps the raw pointers handed out valid.
        it = renderers.insert(name, r);
    }
    return it->get();
}

// The drawing of a symbol: a listed file, or a listed base with a slash over it.
struct Source {
    QSvgRenderer* svg = nullptr;
    bool slash = false;
};

Source source(const QString& symbol)
{
    // The full name is tried first, so a listed "pin.slash" file wins over a slash drawn across
    // "pin".
    if (QSvgRenderer* svg = renderer(symbol))
        return {svg, false};
    if (symbol.endsWith(kSlash))
        return {renderer(symbol.chopped(kSlash.size())), true};
    return {};
}

// The symbol in `tint` on a transparent square image of `pixels` device pixels.
QImage render(const Source& src, const QColor& tint, int pixels)
{
    // Needs a non-null renderer and a positive size; pixmap() checks both before calling.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    src.svg->render(&p, QRectF(0, 0, pixels, pixels));
    if (src.slash) {
        // Cut a gap along the diagonal, then draw the slash inside it.
        const double stroke = std::max(1.0, pixels / 12.0);
        // At 24 pixels the stroke is 2 and the cleared band 6, leaving a gap of 2 on each side of
        // the slash. Below 12 pixels the stroke stays at 1.
        const QLineF line(pixels * 0.08, pixels * 0.08, pixels * 0.92, pixels * 0.92);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, stroke * 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(line);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(line);
    }
    // SourceIn keeps the alpha drawn so far and replaces its colour, so the SVG's own colours do
    // not matter. It must come after the slash, which is drawn in black and takes its tint here.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
    return image;
}

QRectF centredSquare(const QRectF& rect)
{
    const double side = std::min(rect.width(), rect.height());
    // A 30 by 20 rectangle at the origin gives a square of side 20 at x 5, y 0.
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, QColor tint) : m_symbol(std::move(symbol)), m_tint(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        Icons::paint(*painter, rect, m_symbol, tintFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        QPixmap square = Icons::pixmap(m_symbol, tintFor(mode), side);
        if (size.width() == size.height())
            return square;
        // A size that is not square gets transparent margins: in 40 by 24, the 24-pixel symbol
        // starts at x 8.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.drawPixmap((size.width() - side) / 2, (size.height() - side) / 2, square);
        return out;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        if (size.width() != size.height() || scale == 1.0)
            return pixmap(size, mode, state);
        // The size comes in device pixels while pixmap() takes logical ones: 32 at scale 2 asks
        // for 16, which is rendered at 32 pixels again.
        return Icons::pixmap(m_symbol, tintFor(mode), int(side / scale), scale);
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_tint); }
    QString key() const override { return QStringLiteral("kestu-symbol"); }
    bool isNull() override { return !has(m_symbol); }

private:
    QColor tintFor(QIcon::Mode mode) const
    {
        QColor c = m_tint;
        // Multiplying keeps a translucent tint in proportion: alpha 0.5 becomes 0.175.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.35f);
        return c;
    }

    QString m_symbol;
    QColor m_tint;
};

} // namespace

bool has(const QString& symbol)
{
    return source(symbol).svg != nullptr;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& tint)
{
    const QRectF square = centredSquare(rect);
    if (square.width() < 1)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounding up avoids enlarging a smaller image: a side of 15.2 at ratio 2 is rendered at 32
    // pixels, then scaled down into the square.
    const QPixmap pm = pixmap(symbol, tint, int(std::ceil(square.width())), dpr);
    if (!pm.isNull())
        painter.drawPixmap(square, pm, QRectF(pm.rect()));
}

QPixmap pixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio)
{
    const Source src = source(symbol);
    if (!src.svg || size <= 0)
        return {};
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    // The key holds device pixels, not the ratio, so 16 at ratio 2 and 32 at ratio 1 share one
    // image. The tint includes its alpha, which keeps disabled images apart.
    const QString key = QStringLiteral("kestu-symbol:%1:%2:%3").arg(symbol).arg(tint.rgba(), 8, 16).arg(pixels);
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        pm = QPixmap::fromImage(render(src, tint, pixels));
        QPixmapCache::insert(key, pm);
    }
    // Set on every call because the cached image may have been made for another ratio; this
    // changes only the local copy.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon icon(const QString& symbol, const QColor& tint)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, tint));
}

} // namespace kestu::Icons
