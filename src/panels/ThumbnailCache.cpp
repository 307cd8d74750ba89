/*
 * Keeps one entry per id and moves it from sized through decoding to ready or failed. Both queries
 * go through entry(), which reads the picture's size on first use; pixmap() also starts the
 * decoding once, and decoded() tells when to ask again. Bytes passed later for a known id are
 * ignored until it is forgotten.
 */
#include "panels/ThumbnailCache.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace kestu {

ThumbnailCache::ThumbnailCache(QObject* parent)
    : QObject(parent)
{
}

ThumbnailCache::~ThumbnailCache() = default;

QSize ThumbnailCache::fitted(QSize size)
{
    if (size.isEmpty())
        return {};
    if (size.width() <= maximumSize.width() && size.height() <= maximumSize.height())
        return size;
    // 1920×1080 becomes 240×135. A strip of 4000×10 would scale to 240×0, so each side is raised
    // to at least 1.
    QSize scaled = size.scaled(maximumSize, Qt::KeepAspectRatio);
    return scaled.expandedTo({1, 1});
}

ThumbnailCache::Entry& ThumbnailCache::entry(const QUuid& id, const QByteArray& jpeg)
{
    auto found = m_entries.find(id);
    if (found != m_entries.end())
        return *found;
    QByteArray bytes = jpeg;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    Entry fresh;
    fresh.size = fitted(reader.size());
    fresh.state = fresh.size.isEmpty() ? State::failed : State::sized;
    return *m_entries.insert(id, fresh);
}

QSize ThumbnailCache::displaySize(const QUuid& id, const QByteArray& jpeg) { return entry(id, jpeg).size; }

QPixmap ThumbnailCache::pixmap(const QUuid& id, const QByteArray& jpeg)
{
    Entry& found = entry(id, jpeg);
    if (found.state == State::sized) {
        found.state = State::decoding;
        decode(id, jpeg, found.size);
    }
    return found.pixmap;
}

QCoro::Task<void> ThumbnailCache::decode(QUuid id, QByteArray jpeg, QSize size)
{
    const auto alive = m_lifetime.token();
    auto job = m_worker.run([jpeg, size] {
        QByteArray bytes = jpeg;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(size);
        return reader.read();
    });
    const QImage image = co_await job;
    if (!alive)
        co_return;
    // The entry may have been forgotten, or forgotten and measured anew, during the wait, so it is
    // looked up again and a result nobody is waiting for is dropped.
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->state != State::decoding)
        co_return;
    if (image.isNull()) {
        found->state = State::failed;
        found->size = {};
    } else {
        found->state = State::ready;
        found->pixmap = QPixmap::fromImage(image);
    }
    Q_EMIT decoded(id);
}

void ThumbnailCache::forget(const QUuid& id) { m_entries.remove(id); }

void ThumbnailCache::clear() { m_entries.clear(); }

} // namespace kestu
